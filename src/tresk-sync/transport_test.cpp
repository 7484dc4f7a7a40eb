/*
 * Runs the sync transport against an HTTPS test server that the fixture owns, and checks both the
 * results handed back and the requests the server recorded. Each fixture test builds its transport
 * from the server's base URL and a CA file, so that one file decides whether the certificate is
 * accepted. The last test needs no server: it checks the URL rule directly, then through a
 * transport built on a refused URL.
 */
#include <gtest/gtest.h>

#include "tresk/net/testing/https_server.hpp"
#include "tresk/sync/transport.hpp"

namespace tresk::sync {
namespace {

constexpr std::string_view kRepo = "4f1c2a3b-5d6e-4f70-8a9b-0c1d2e3f4a5b";

class HttpTransportTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that did not come up.
  void SetUp() override { ASSERT_TRUE(server_.ok()); }
  std::unique_ptr<HttpTransport> transport(std::string base, std::optional<std::filesystem::path> ca) {
    return HttpTransport::create(std::move(base), base::SecretString("tok-1"), {.extra_ca_file = std::move(ca)});
  }
  net::testing::HttpsServer server_;
};

TEST_F(HttpTransportTest, ObjectsLiveUnderReposWithTheBearerToken) {
  // The base ends in a slash, yet the paths checked below hold a single one: "/dav/" must become
  // "/dav/repos/", not "/dav//repos/".
  auto t = transport(server_.base_url() + "/dav/", server_.ca_file());
  const std::string object = std::string(kRepo) + "/abc.record";
  server_.put_file("dav/repos/" + object, "sealed-bytes");

  auto got = t->get(object);
  ASSERT_TRUE(got) << got.error().message();
  // The outer result tells whether the exchange worked, the inner one whether the object exists; a
  // missing object is a success without a value.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(std::string(got->value().begin(), got->value().end()), "sealed-bytes");
  auto missing = t->get(std::string(kRepo) + "/none.record");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  const std::vector<std::uint8_t> body{1, 2, 3};
  EXPECT_TRUE(t->put(object, body));
  EXPECT_TRUE(t->remove(std::string(kRepo) + "/none.record"));  // already gone is fine

  const auto seen = server_.requests();
  // Fatal because the indexes below rely on it: two GETs, then the PUT at 2 and the DELETE at 3.
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("authorization"), "Bearer tok-1") << s.method;
    EXPECT_TRUE(s.path.starts_with("/dav/repos/" + std::string(kRepo) + "/")) << s.path;
  }
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body_length, 3u);
  EXPECT_EQ(seen[3].method, "DELETE");
}

TEST_F(HttpTransportTest, FailuresNameTheRelaysAnswerOrTheTransport) {
  auto t = transport(server_.base_url(), server_.ca_file());
  server_.put_file("repos/" + std::string(kRepo) + "/x.record", "no", 401);
  auto refused = t->get(std::string(kRepo) + "/x.record");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "relay answered 401 to GET " + std::string(kRepo) + "/x.record");

  // Not trusted: the certificate is checked.
  auto untrusted = transport(server_.base_url(), server_.other_ca_file())->get(std::string(kRepo) + "/x.record");
  // There is no status to quote here, so the error's kind is what sets this apart from the 401
  // above.
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), SyncError::Kind::Transport);

  // A redirect is not followed: the token goes to the relay only.
  auto redirected = transport(server_.base_url() + "/redirect?to=https://127.0.0.1:1/", server_.ca_file())
                        ->get(std::string(kRepo) + "/x.record");
  ASSERT_FALSE(redirected);
  // Had the redirect been followed, the error would come from port 1 and not name a 302.
  EXPECT_TRUE(redirected.error().message().starts_with("relay answered 302 to GET")) << redirected.error().message();
}

TEST(RelayUrl, HttpsOrPlainLoopbackOnly) {
  EXPECT_TRUE(relay_url_allowed("https://relay.example/dav"));
  EXPECT_TRUE(relay_url_allowed("http://127.0.0.1:8080/dav"));
  EXPECT_TRUE(relay_url_allowed("http://localhost/dav"));
  EXPECT_FALSE(relay_url_allowed("http://relay.example/dav"));
  EXPECT_FALSE(relay_url_allowed("ftp://relay.example/"));
  EXPECT_FALSE(relay_url_allowed("https://"));

  // Creating the transport reports nothing; the refusal appears at the first request.
  auto t = HttpTransport::create("http://relay.example/dav", base::SecretString("tok"));
  auto r = t->get(std::string(kRepo) + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "relay is not usable: the relay URL must be https:// (http:// only to this machine)");
}

}  // namespace
}  // namespace tresk::sync
