#include "tresk/proto/origin.hpp"

#include <gtest/gtest.h>

#include "tresk/base/json.hpp"

namespace tresk::proto {
namespace {

struct Parsed {
  std::string input;
  std::optional<std::string> text;  // serialize() of the result; none when refused
  bool address = false;
};

TEST(ParseOrigin, Table) {
  const Parsed cases[] = {
      {"HTTPS://Example.COM:443/login?x=1", "https://example.com"},
      {"  https://example.com  ", "https://example.com"},
      {"http://example.com:80", "http://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"https://user:p%40ss@10.0.0.5/path@evil.com", "https://10.0.0.5", true},
      {"https://a@b@host.example", "https://host.example"},
      {"https://host.example?q=@x", "https://host.example"},
      {"https://host.example#frag", "https://host.example"},
      {"https://host.example\\evil.com", "https://host.example"},
      {"https://example.com.", "https://example.com"},
      {"https://example.com..", std::nullopt},
      {"https://.example.com", std::nullopt},
      {"https://example.com:", "https://example.com"},
      {"https://example.com:99999", std::nullopt},
      {"https://example.com:123456", std::nullopt},
      {"https://example.com:+80", std::nullopt},
      {"https://example.com:8o", std::nullopt},
      {"https://example.com:0", "https://example.com:0"},
      {"http://example.com:00080", "http://example.com"},
      {"https://example.com:00443", "https://example.com"},
      {"https://example.com:08443", "https://example.com:8443"},
      {"ftp://example.com", std::nullopt},
      {"://example.com", std::nullopt},
      {"example.com", std::nullopt},
      {"https:/example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@", std::nullopt},
      {"https://[::1]:8443/", "https://[::1]:8443", true},
      {"https://[::1]x", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://[FE80::1]", "https://[fe80::1]", true},
      {"https://[::1]:443", "https://[::1]", true},
      {"https://[::1]:", "https://[::1]", true},
      {"https://[not-ipv6]", std::nullopt},
      {"https://[fe80::1%25eth0]", std::nullopt},
      {"https://[]", std::nullopt},
      {"https://m\xc3\xbcnchen.example", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://a..b", std::nullopt},
      {"https://under_score.example", "https://under_score.example"},
      {"https://1.2.3.4", "https://1.2.3.4", true},
      {"https://10.0.1", "https://10.0.1", true},
      {"https://12345", "https://12345", true},
      {"https://a1.example", "https://a1.example"},
      {"https://" + std::string(63, 'a') + ".com", "https://" + std::string(63, 'a') + ".com"},
      {"https://" + std::string(64, 'a') + ".com", std::nullopt},
      {"https://example.com:443:443", std::nullopt},
  };
  for (const Parsed& c : cases) {
    auto o = parse_origin(c.input);
    ASSERT_EQ(o.has_value(), c.text.has_value()) << c.input;
    if (!o) continue;
    EXPECT_EQ(o->serialize(), *c.text) << c.input;
    EXPECT_EQ(o->address, c.address) << c.input;
    auto again = parse_origin(o->serialize());
    ASSERT_TRUE(again) << c.input;
    EXPECT_EQ(*again, *o) << c.input;
  }
}

TEST(ParseOrigin, HostLengthLimit) {
  std::string host;
  while (host.size() < 253) host += host.empty() ? "a" : ".a";
  ASSERT_EQ(host.size(), 253u);
  EXPECT_TRUE(parse_origin("https://" + host));
  EXPECT_TRUE(parse_origin("https://" + host + "."));
  EXPECT_FALSE(parse_origin("https://" + host + "a"));
}

TEST(ParseOrigin, FieldsAndEquality) {
  auto a = parse_origin("http://example.com:80");
  auto b = parse_origin("http://EXAMPLE.com/");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->port);
  EXPECT_FALSE(a->https);
  EXPECT_EQ(a->scheme(), "http");
  auto v6 = parse_origin("https://[::1]:8443/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 8443);
}

TEST(ParseAuthority, UsesTheGivenScheme) {
  auto o = parse_authority(true, "example.com/path");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->serialize(), "https://example.com");
  auto h = parse_authority(false, "Example.com:443");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->serialize(), "http://example.com:443");
  EXPECT_FALSE(parse_authority(true, " example.com"));  // not base::trimmed
  EXPECT_FALSE(parse_authority(true, ""));
}

TEST(MatchKind, Table) {
  struct Case {
    std::string_view stored;
    std::string_view page;
    BrowserMatchKind want;
  };
  using enum BrowserMatchKind;
  const Case cases[] = {
      {"https://example.com", "https://login.example.com", Subdomain},
      {"https://example.com", "https://a.b.example.com", Subdomain},
      {"https://example.com", "https://example.com", Exact},
      {"https://example.com", "https://badexample.com", None},
      {"https://example.com", "http://login.example.com", None},
      {"http://example.com", "https://example.com", Exact},
      {"https://example.com", "http://example.com", None},
      {"https://localhost", "https://app.localhost", None},
      {"https://10.0.0.1", "https://x.10.0.0.1", None},
      {"https://10.0.0.1", "https://10.0.0.1", Exact},
      {"https://example.com:8443", "https://example.com", None},
      {"https://example.com", "https://example.com:8443", None},
      {"https://example.com:8443", "https://login.example.com:8443", Subdomain},
      {"https://login.example.com", "https://example.com", None},
      {"https://[::1]", "https://[::1]", Exact},
      {"https://example.com", "https://.example.com.", None},  // refused page anyway
  };
  for (const Case& c : cases) {
    auto s = parse_origin(c.stored);
    auto p = parse_origin(c.page);
    ASSERT_TRUE(s) << c.stored;
    if (!p) continue;
    EXPECT_EQ(match_kind(*p, *s), c.want) << c.stored << " vs page " << c.page;
    EXPECT_EQ(match_kind(*s, *s), Exact) << c.stored;
  }
}

TEST(MatchKind, WireSpellings) {
  EXPECT_EQ(base::json::to_json(BrowserMatchKind::Subdomain), "\"subdomain\"");
  auto r = base::json::from_json<BrowserMatchKind>("\"Exact\"");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unknown variant `Exact`, expected one of `exact`, `subdomain`, `none`");
}

}  // namespace
}  // namespace tresk::proto
