/*
 * Tests the breach check from the hash split up to real HTTPS requests. The pure functions come
 * first, with literal inputs. BreachCheckTest then runs the check on an unlocked vault with a
 * fetcher that answers from a table and logs its calls, which makes grouping, spacing, caching and
 * failures visible. HttpRangeFetcherTest sends requests to a loopback server and checks the
 * request and the error texts.
 */
#include "tresk/daemon/breach.hpp"

#include <chrono>
#include <algorithm>
#include <cctype>

#include "test_support.hpp"
#include "tresk/net/testing/https_server.hpp"

namespace tresk::daemon::health {
namespace {

using testing::bytes;
using Finding = proto::ipc::BreachFinding;

// "password": 5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8.
constexpr std::string_view kPasswordPrefix = "5BAA6";
// The remaining 35 of 40 digits; the leading five stay apart because they are all that is sent.
constexpr std::string_view kPasswordSuffix = "1EC41E8670B0E3FBB137F773CF1EC821A1D";

TEST(SplitSha1, GivesTheUpperCaseHexDigestAfterFiveDigits) {
  auto [prefix, suffix] = split_sha1(bytes("password"));
  EXPECT_EQ(prefix.view(), kPasswordPrefix);
  EXPECT_EQ(suffix.view(), kPasswordSuffix);
  auto [p2, s2] = split_sha1(bytes(""));  // da39a3ee5e6b4b0d3255bfef95601890afd80709
  EXPECT_EQ(p2.view(), "DA39A");
  EXPECT_EQ(s2.view(), "3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(ParseRange, ReadsSuffixCountLinesAndSkipsTheRest) {
  // One letter for each case. The second is lower case on purpose, since its key must come back in
  // upper case.
  const std::string a(35, 'A'), b(35, 'b'), c(35, 'C'), d(35, 'D'), e(35, 'E');
  const std::string text = a + ":12\r\n" +                     // CRLF
                           "  " + b + " : +7  \n" +            // spaces, a plus sign, lower case
                           c + ":0\n" +                         // padding
                           d + ":1\n" + d + ":3\n" +            // the later count wins
                           e + ":18446744073709551616\n" +      // does not fit 64 bits
                           std::string(34, 'F') + ":5\n" +      // too short
                           std::string(36, 'F') + ":5\n" +      // too long
                           std::string(34, 'F') + "G:5\n" +     // not hex
                           "no colon here\n" + a + ":-1\n" + a + ":\n" + a + ":1x\n\n\n";
  const ParsedRange parsed = parse_range(text);
  // The third key is missing because its count is zero, the fifth because its count overflows.
  const BreachCounts expected{{a, 12}, {std::string(35, 'B'), 7}, {d, 3}};
  EXPECT_EQ(parsed.counts, expected);
  // The padding line is a range line; the broken ones are not.
  EXPECT_EQ(parsed.range_lines, 5u);
  // The largest 64-bit count still fits, and a last line without a newline is read.
  EXPECT_EQ(parse_range(e + ":18446744073709551615").counts.at(e), 18446744073709551615ull);
}

TEST(ParseRange, PagesThatAreNotRangesHaveNoRangeLines) {
  // The last sample has a colon and a valid number; only its key shows that it is no range line.
  for (std::string_view text : {std::string_view(""), std::string_view("<html><body>Service unavailable</body></html>"),
                                std::string_view("\n\n  \n"), std::string_view("error: 12345")}) {
    EXPECT_EQ(parse_range(text).range_lines, 0u) << text;
  }
  // All padding: a valid answer that lists none of ours.
  EXPECT_EQ(parse_range(std::string(35, '0') + ":0\n").range_lines, 1u);
  // This pair is what separates "nothing found" from "no answer": one range line, no counts.
  EXPECT_TRUE(parse_range(std::string(35, '0') + ":0\n").counts.empty());
}

TEST(BreachServiceAddress, AcceptsOnlyHttpsBases) {
  struct Case {
    std::string_view text;
    std::optional<std::string> address;
  };
  // Outer blanks and trailing slashes go, while a port, a path and the letter case stay. A bare
  // scheme without a host is refused.
  const std::vector<Case> cases{
      {"https://api.pwnedpasswords.com", "https://api.pwnedpasswords.com"},
      {" https://127.0.0.1:8443/ ", "https://127.0.0.1:8443"},
      {"https://relay.example/breach//", "https://relay.example/breach"},
      {"HTTPS://Host.example", "HTTPS://Host.example"},
      {"http://api.pwnedpasswords.com", std::nullopt},
      {"api.pwnedpasswords.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://host.example/?x=1", std::nullopt},
      {"https://host.example/#frag", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(breach_service_address(k.text), k.address) << k.text;
}

// A fetcher that answers from a table and records each call.
class TableFetcher final : public RangeFetcher {
 public:
  // Maps a prefix to the text or error to return. A prefix without an entry gets one padding line,
  // a valid answer in which nothing is found.
  std::map<std::string, std::expected<std::string, std::string>> answers;
  struct Call {
    std::string prefix;
    // Both ends are kept, so that a pause can be measured from the end of one call to the start of
    // the next.
    std::chrono::steady_clock::time_point started, finished;
  };
  std::vector<Call> calls;

  asio::awaitable<std::expected<std::string, std::string>> fetch(std::string prefix) override {
    Call call{prefix, std::chrono::steady_clock::now(), {}};
    auto it = answers.find(prefix);
    std::expected<std::string, std::string> out =
        it == answers.end() ? std::expected<std::string, std::string>(std::string(35, '0') + ":0\n") : it->second;
    call.finished = std::chrono::steady_clock::now();
    calls.push_back(std::move(call));
    co_return out;
  }
};

// The copy is made while the temporary pair still exists; keeping only the view would leave it
// dangling.
std::string prefix_of(std::string_view value) { return std::string(split_sha1(bytes(value)).first.view()); }
std::string suffix_of(std::string_view value) { return std::string(split_sha1(bytes(value)).second.view()); }

class BreachCheckTest : public testing::StateTest {
 protected:
  void SetUp() override {
    // The vault must be unlocked before add and set_field can change it.
    unlock_new_vault();
    fetcher_ = std::make_shared<TableFetcher>();
    // With this fetcher in place the check builds no HTTPS client, so these tests need no network.
    state().set_breach_fetcher(fetcher_);
  }

  void add(std::string name, vault::SecretKind kind, std::string_view value) {
    // Mutable because the lambda moves its captured value into the vault, so it is good for one
    // call.
    auto op = [name, kind, value = bytes(value)](vault::Vault& v) mutable {
      return v.add(name, kind, std::nullopt, std::nullopt, std::move(value));
    };
    auto added = run(state().with_vault_mut(op));
    ASSERT_TRUE(added) << added.error().message();
  }
  void set_field(std::string name, std::string field, std::string_view value) {
    auto op = [name, field, value = bytes(value)](vault::Vault& v) mutable {
      // The kind is the same for any field name, so a test that sees one field picked and another
      // left out knows that the name decided.
      return v.set_field(name, field, vault::FieldKind::Password, std::nullopt, std::move(value));
    };
    auto set = run(state().with_vault_mut(op));
    ASSERT_TRUE(set) << set.error().message();
  }
  // Leaving out the names selects the whole vault.
  std::vector<BreachCandidate> candidates(std::optional<std::vector<std::string>> names = std::nullopt) {
    auto step = [names = std::move(names)](vault::Vault& v) { return breach_candidates(v, names); };
    return run(state().with_vault_mut(step)).value();
  }
  // Picks the candidates and runs the check to its end, as one call with no other work in between.
  BreachRun check(std::optional<std::vector<std::string>> names = std::nullopt) {
    auto found = candidates(std::move(names));
    return run(run_breach_check(state_, std::move(found)));
  }
  // The range text listing `value` `count` times, among padding.
  static std::string listing(std::string_view value, std::uint64_t count) {
    // The padding line makes this a valid range even when the count asked for is zero.
    return std::string(35, '0') + ":0\n" + suffix_of(value) + ":" + std::to_string(count) + "\n";
  }

  std::shared_ptr<TableFetcher> fetcher_;
};

TEST_F(BreachCheckTest, CandidatesArePasswordLikeValuesAndPasswordFields) {
  using K = vault::SecretKind;
  // Covers the ways in and out: a main value that counts, a field that counts, a field of the same
  // kind under another name that does not, and an entry whose main value is left out while its
  // field is taken.
  add("login", K::Login, "primary");
  set_field("login", "password", "field");
  set_field("login", "passcode", "not this");
  add("key", K::ApiKey, "an api key");
  set_field("key", "password", "key field");
  add("wifi", K::Wifi, "wifi pass");
  add("note", K::SecureNote, "body");

  using Row = std::tuple<std::string, std::optional<std::string>, std::string>;
  auto rows = [](const std::vector<BreachCandidate>& cs) {
    std::vector<Row> out;
    // Joins the two halves again and copies them out of the secret strings, so that whole digests
    // can be compared.
    for (const auto& c : cs) out.emplace_back(c.name, c.field, std::string(c.prefix.view()) + std::string(c.suffix.view()));
    return out;
  };
  auto digest = [](std::string_view v) { return prefix_of(v) + suffix_of(v); };
  // Written in tuple order, where an absent field sorts before a present one; the result is sorted
  // the same way.
  const std::vector<Row> all{{"key", "password", digest("key field")},
                             {"login", std::nullopt, digest("primary")},
                             {"login", "password", digest("field")},
                             {"wifi", std::nullopt, digest("wifi pass")}};
  auto sorted = rows(candidates());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all);

  // Names select exactly; unknown names are ignored; an empty list is none.
  const std::vector<Row> wifi_only{{"wifi", std::nullopt, digest("wifi pass")}};
  // "nope" does not exist and "WIFI" differs in case, so only one name selects anything.
  EXPECT_EQ(rows(candidates(std::vector<std::string>{"wifi", "nope", "WIFI"})), wifi_only);
  EXPECT_TRUE(candidates(std::vector<std::string>{}).empty());
  // A known name whose entry holds nothing password-like also gives an empty list.
  EXPECT_TRUE(candidates(std::vector<std::string>{"note"}).empty());
}

TEST_F(BreachCheckTest, FindingsCountEachSuffixAndComeSortedByNameThenField) {
  using K = vault::SecretKind;
  // This value is stored again below as a field of another entry, so two candidates share one
  // digest.
  add("zeta", K::Password, "breached-one");
  add("alpha", K::Login, "clean-one");
  set_field("alpha", "password", "breached-one");
  fetcher_->answers[prefix_of("breached-one")] = listing("breached-one", 42);
  // Lower-case digits match too.
  std::string lower = suffix_of("clean-one");
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  fetcher_->answers[prefix_of("clean-one")] = std::string(35, '0') + ":0\n" + lower + ":3\n";

  const BreachRun r = check();
  // The entry added last comes first by name, with its main value before its field.
  const std::vector<Finding> expected{{"alpha", std::nullopt, 3}, {"alpha", "password", 42}, {"zeta", std::nullopt, 42}};
  EXPECT_EQ(r.findings, expected);
  EXPECT_EQ(r.failed, 0u);
  // The two holders of one value share one fetch.
  EXPECT_EQ(r.network_calls, prefix_of("breached-one") == prefix_of("clean-one") ? 1u : 2u);
  EXPECT_EQ(fetcher_->calls.size(), r.network_calls);
}

TEST_F(BreachCheckTest, ZeroCountsAndAbsentSuffixesAreNotFindingsOfABreach) {
  add("padded", vault::SecretKind::Password, "padded-value");
  add("absent", vault::SecretKind::Password, "absent-value");
  // Only one of the two prefixes is given an answer; the other gets the table's padding line.
  fetcher_->answers[prefix_of("padded-value")] = listing("padded-value", 0);
  const BreachRun r = check();
  // Both values are reported, with count 0, because a lookup did take place.
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0], (Finding{"absent", std::nullopt, 0}));
  EXPECT_EQ(r.findings[1], (Finding{"padded", std::nullopt, 0}));
  EXPECT_EQ(r.failed, 0u);
}

TEST_F(BreachCheckTest, AFailedLookupFailsOnlyItsOwnCandidates) {
  add("a", vault::SecretKind::Password, "value-a");
  add("b", vault::SecretKind::Password, "value-b");
  // Holds the same value as the entry before it, so one failed lookup costs two candidates.
  add("b2", vault::SecretKind::Password, "value-b");
  add("c", vault::SecretKind::Password, "value-c");
  // If these shared a prefix, the first value would fail along with the second and the numbers
  // below would not hold.
  ASSERT_NE(prefix_of("value-a"), prefix_of("value-b"));
  fetcher_->answers[prefix_of("value-a")] = listing("value-a", 5);
  fetcher_->answers[prefix_of("value-b")] = std::unexpected(std::string("range lookup failed (HTTP 500)"));
  // A page with no range line is a failure too, not "none found".
  fetcher_->answers[prefix_of("value-c")] = std::string("<html>maintenance</html>");

  BreachRun r = check();
  EXPECT_EQ(r.findings, (std::vector<Finding>{{"a", std::nullopt, 5}}));
  // Two entries with the second value and one with the third are lost.
  EXPECT_EQ(r.failed, 3u);
  // Three distinct prefixes, each asked once, whether the lookup worked or not.
  EXPECT_EQ(r.network_calls, 3u);

  // Failures are not cached: the next run asks again for them only.
  fetcher_->calls.clear();
  fetcher_->answers[prefix_of("value-b")] = listing("value-b", 1);
  fetcher_->answers[prefix_of("value-c")] = listing("value-c", 0);
  r = check();
  EXPECT_EQ(r.failed, 0u);
  // The first value now comes from the cache and the other three from fresh answers.
  EXPECT_EQ(r.findings.size(), 4u);
  std::vector<std::string> asked;
  for (const auto& c : fetcher_->calls) asked.push_back(c.prefix);
  // The calls arrive in prefix order and the expected list in value order, so both are sorted
  // before they are compared.
  std::sort(asked.begin(), asked.end());
  std::vector<std::string> expected{prefix_of("value-b"), prefix_of("value-c")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(asked, expected);
}

TEST_F(BreachCheckTest, FetchesAreSpacedAndTheCacheLastsUntilTheVaultLocks) {
  // The table is empty, so each lookup gets the padding answer; only the number and the timing of
  // the calls matter here.
  for (std::string_view v : {"spaced-1", "spaced-2", "spaced-3"}) add(std::string(v), vault::SecretKind::Password, v);
  BreachRun r = check();
  EXPECT_EQ(r.network_calls, 3u);
  ASSERT_EQ(fetcher_->calls.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    // A lower bound only, so a slow machine cannot fail it.
    EXPECT_GE(fetcher_->calls[i].started - fetcher_->calls[i - 1].finished, kRangeFetchSpacing) << i;
  }
  // Asked in prefix order.
  EXPECT_TRUE(std::is_sorted(fetcher_->calls.begin(), fetcher_->calls.end(),
                             [](const auto& a, const auto& b) { return a.prefix < b.prefix; }));

  fetcher_->calls.clear();
  r = check();
  // Ranges in which nothing was found are cached like any other, so the second run needs no
  // lookup.
  EXPECT_EQ(r.network_calls, 0u);
  EXPECT_EQ(r.findings.size(), 3u);
  EXPECT_TRUE(fetcher_->calls.empty());

  // Locking must drop the cached ranges, since they tell which prefixes the vault's values have.
  // After unlocking, the same three prefixes are asked for again.
  run(state().lock());
  ASSERT_TRUE(run(state().unlock(testing::secret(testing::kPassphrase))));
  r = check();
  EXPECT_EQ(r.network_calls, 3u);
}

TEST_F(BreachCheckTest, NothingToCheckAsksNothing) {
  // A token's main value is not a password, so there is no candidate and no reason to go online.
  add("token", vault::SecretKind::Token, "not a password");
  const BreachRun r = check();
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.network_calls, 0u);
}

// The HTTPS fetcher against a loopback range service.
class HttpRangeFetcherTest : public testing::StateTest {
 protected:
  static void SetUpTestSuite() {
    // One server is started for the whole suite and kept in a static pointer, because the
    // suite-wide setup runs without a fixture object.
    server_ = new net::testing::HttpsServer();
    ASSERT_TRUE(server_->ok());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The request log outlives a single test, so it is emptied before each one to keep the count of
  // seen requests exact.
  void SetUp() override { server_->clear_requests(); }

  // Builds the client from the same options as the real check, so the time limit, size limit and
  // user agent under test are the ones in use. The extra CA file decides whether the server's
  // certificate is accepted.
  std::expected<std::string, std::string> fetch(std::string prefix, std::optional<std::filesystem::path> ca) {
    BreachService service{server_->base_url(), std::move(ca)};
    auto client = net::HttpsClient::create(HttpRangeFetcher::client_options(service));
    // A failed client setup comes back as text too, and so shows up in the caller's comparison.
    if (!client) return std::unexpected(client.error().message());
    HttpRangeFetcher fetcher(std::move(*client), service.base_url);
    return run(fetcher.fetch(std::move(prefix)));
  }

  static net::testing::HttpsServer* server_;
};

net::testing::HttpsServer* HttpRangeFetcherTest::server_ = nullptr;

TEST_F(HttpRangeFetcherTest, AsksForThePrefixWithPaddingAndItsUserAgent) {
  server_->put_file("range/ABCDE", std::string(35, 'F') + ":2\n");
  auto text = fetch("ABCDE", server_->ca_file());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, std::string(35, 'F') + ":2\n");
  const auto seen = server_->requests();
  // A single request: nothing is sent ahead of it or repeated.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/range/ABCDE");
  EXPECT_EQ(seen[0].header("add-padding"), "true");
  EXPECT_EQ(seen[0].header("user-agent"), "Vantrel/1.8.0");
}

TEST_F(HttpRangeFetcherTest, FailuresHaveTheirTexts) {
  // The status decides, so the body that comes with it is not parsed.
  server_->put_file("range/BAD00", "oops", 500);
  EXPECT_EQ(fetch("BAD00", server_->ca_file()), std::unexpected(std::string("range lookup failed (HTTP 500)")));
  // No file was put under this path, and the server answers 404.
  EXPECT_EQ(fetch("NONE0", server_->ca_file()), std::unexpected(std::string("range lookup failed (HTTP 404)")));
  server_->put_file("range/ABCDE", std::string(35, 'F') + ":2\n");
  // The file exists, but the client is given a different CA, so the connection fails before any
  // status arrives and counts as a network error.
  EXPECT_EQ(fetch("ABCDE", server_->other_ca_file()), std::unexpected(std::string("range lookup failed (network)")));
  // Invalid UTF-8 in the body is replaced, not refused.
  server_->put_file("range/UTF80", std::string(35, 'F') + ":2\n\xff\n");
  // The byte 0xFF becomes U+FFFD, three bytes in UTF-8, and the valid line before it is untouched.
  EXPECT_EQ(fetch("UTF80", server_->ca_file()), std::string(35, 'F') + ":2\n\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace tresk::daemon::health
