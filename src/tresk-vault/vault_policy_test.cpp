/*
 * Checks tag normalisation directly, and the metadata and release-policy setters through a vault
 * supplied by the fixture. The usual path is to add a secret, call a setter, reopen the vault and
 * read the result back, so that the checks see what was saved and not just what the setter
 * returned. The helpers set_to, keep and clear build the three forms of a change argument. Where a
 * test must show that a write did or did not happen, it compares whole records or sealed bodies
 * taken before and after.
 */
#include <gtest/gtest.h>

#include "tresk/proto/inventory.hpp"
#include "tresk/base/normalize.hpp"
#include "vault_fixture.hpp"

namespace tresk::vault::testing {
namespace {

using PolicyTest = VaultTest;
using Tags = std::vector<std::string>;

// The second call lists one reason for refusal per entry: an inner space, an empty tag, 33 bytes
// where 32 is the limit, a non-ASCII letter, and a forbidden sign.
TEST(NormalizeTagsTest, TrimsLowerCasesFiltersDeduplicatesAndSorts) {
  EXPECT_EQ(normalize_tags({"  Prod ", "prod", "PROD"}), Tags{"prod"});
  EXPECT_EQ(normalize_tags({"a b", "", std::string(33, 'a'), "\xc3\xa9", "x!"}), Tags{});
  // The expected list sits in extra parentheses because the preprocessor does not treat braces as
  // grouping and would split the macro's arguments at the commas.
  EXPECT_EQ(normalize_tags({"team_a-b", "x.y", "ci/cd", std::string(32, 'z')}),
            (Tags{"ci/cd", "team_a-b", "x.y", std::string(32, 'z')}));
  EXPECT_EQ(normalize_tags({"c", "b"}), (Tags{"b", "c"}));
}

// The tags descend, so input order and sorted order disagree. The first 32 distinct ones run from
// t100 to t69 (100 - 31); a limit applied after sorting would have kept t61 and dropped others.
TEST(NormalizeTagsTest, KeepsTheFirst32DistinctTagsInInputOrder) {
  Tags in;
  for (int i = 0; i < 40; ++i) in.push_back("t" + std::to_string(100 - i));  // t100 down to t61
  // Placed after five tags, well inside the limit. If it took a place, t69 would be pushed out and
  // the count below would fail.
  in.insert(in.begin() + 5, "T100");  // a duplicate does not count
  const Tags out = normalize_tags(in);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(out.front(), "t100");
  EXPECT_EQ(std::count(out.begin(), out.end(), "t69"), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), "t68"), 0);  // t68 .. t61 came too late
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
}

TEST_F(PolicyTest, EditBasicsTrimsCutsAndClears) {
  add("s");
  // The padding would show up in the result, or shorten it, if the cut came before the trim; the
  // expected text is 4096 letters and nothing else.
  const std::string long_purpose = "  " + std::string(5000, 'p') + " ";
  std::string long_scope;
  for (int i = 0; i < 2000; ++i) long_scope += "\xc3\xa9";  // 2000 characters, 4000 bytes
  auto m = v().edit_basics("s", set_to(long_purpose), set_to(long_scope));
  ASSERT_TRUE(m) << m.error().message();
  reopen();
  m = v().describe("s");
  EXPECT_EQ(m->purpose, std::string(4096, 'p'));
  ASSERT_TRUE(m->scope);
  EXPECT_EQ(m->scope->size(), 2048u);  // 1024 characters of two bytes

  // Whitespace alone clears the purpose, while keep leaves the scope standing. The next call swaps
  // the roles and clears the scope explicitly.
  ASSERT_TRUE(v().edit_basics("s", set_to(std::string(" \t\n")), keep<std::string>()));
  EXPECT_FALSE(v().describe("s")->purpose);
  EXPECT_TRUE(v().describe("s")->scope);
  ASSERT_TRUE(v().edit_basics("s", keep<std::string>(), clear<std::string>()));
  EXPECT_FALSE(v().describe("s")->scope);
}

// Comparing whole records is a strict test of "no write", since a re-seal changes the sealed body
// even when the content is the same. It relies on the fixture adding secrets as ApiKey.
TEST_F(PolicyTest, RetypeToTheSameKindWritesNothing) {
  add("k");
  const VaultRecord before = v().records()[0];
  auto same = v().retype("k", SecretKind::ApiKey);
  ASSERT_TRUE(same);
  EXPECT_EQ(v().records()[0], before);

  // An extra field goes in before the real change of kind, because retype takes the fields out of
  // the body and hands them on separately; the last checks show that field and value both survive.
  ASSERT_TRUE(v().set_field("k", "f", FieldKind::Text, std::nullopt, bytes("x")));
  auto changed = v().retype("k", SecretKind::Login);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->kind, SecretKind::Login);
  reopen();
  EXPECT_EQ(v().describe("k")->kind, SecretKind::Login);
  EXPECT_EQ(text_of(*v().get_field("k", "f")), "x");
  EXPECT_EQ(text_of(*v().get_value("k")), "v");
}

TEST_F(PolicyTest, UpdateMetadataRemovesThenAddsThenNormalisesTags) {
  add("t");
  // "bad tag" has a space in it, so it is dropped while the call still succeeds.
  ASSERT_TRUE(v().update_metadata("t", {"prod", "Web", "bad tag"}, {}, keep<std::string>(), keep<SecretEnv>(),
                                  keep<SecretTier>()));
  EXPECT_EQ(v().describe("t")->tags, (Tags{"prod", "web"}));

  // Removal is normalised; removing what is absent still re-seals.
  ASSERT_TRUE(v().update_metadata("t", {}, {" Prod"}, keep<std::string>(), keep<SecretEnv>(), keep<SecretTier>()));
  EXPECT_EQ(v().describe("t")->tags, Tags{"web"});
  const VaultRecord before = v().records()[0];
  ASSERT_TRUE(v().update_metadata("t", {}, {"zzz"}, keep<std::string>(), keep<SecretEnv>(), keep<SecretTier>()));
  EXPECT_NE(v().records()[0].sealed_body, before.sealed_body);

  // At the limit, stored tags win over added ones.
  Tags many;
  // Makes 31 tags, m10 to m40, which with the stored "web" fill the limit of 32 exactly.
  for (int i = 0; i < 31; ++i) many.push_back("m" + std::to_string(10 + i));
  ASSERT_TRUE(v().update_metadata("t", many, {}, keep<std::string>(), keep<SecretEnv>(), keep<SecretTier>()));
  // "aaa" would sort first, so its absence shows that the limit follows input order, stored tags
  // before added ones. The call succeeds all the same.
  ASSERT_TRUE(v().update_metadata("t", {"aaa"}, {}, keep<std::string>(), keep<SecretEnv>(), keep<SecretTier>()));
  reopen();
  const Tags tags = v().describe("t")->tags;
  EXPECT_EQ(tags.size(), 32u);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "aaa"), 0);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "web"), 1);
}

TEST_F(PolicyTest, UpdateMetadataNotesEnvAndTier) {
  add("n");
  ASSERT_TRUE(v().update_metadata("n", {}, {}, set_to(std::string(5000, 'x')), set_to(SecretEnv::Prod),
                                  set_to(SecretTier::Paid)));
  reopen();
  auto m = v().describe("n");
  EXPECT_EQ(m->notes, std::string(4096, 'x'));
  EXPECT_EQ(m->env, SecretEnv::Prod);
  EXPECT_EQ(m->tier, SecretTier::Paid);
  // Uses all three outcomes in one call: blank notes clear, env is kept, tier is cleared.
  ASSERT_TRUE(v().update_metadata("n", {}, {}, set_to(std::string("   ")), keep<SecretEnv>(), clear<SecretTier>()));
  m = v().describe("n");
  EXPECT_FALSE(m->notes);
  EXPECT_EQ(m->env, SecretEnv::Prod);
  EXPECT_FALSE(m->tier);
}

// The first two checks pin down what a new secret starts with: approval Always and revealing not
// forbidden.
TEST_F(PolicyTest, ReleasePolicyGettersAndSetters) {
  add("p");
  EXPECT_EQ(*v().get_approval("p"), ApprovalMode::Always);
  EXPECT_FALSE(*v().get_never_reveal("p"));
  ASSERT_TRUE(v().set_approval("p", ApprovalMode::Never));
  ASSERT_TRUE(v().set_never_reveal("p", true));
  // A relative path and a repeated one are included on purpose, since the setter must neither
  // refuse nor tidy them.
  const Tags paths{"/srv/app", "relative", "/srv/app"};
  ASSERT_TRUE(v().set_allowed_paths("p", paths));
  reopen();
  EXPECT_EQ(*v().get_approval("p"), ApprovalMode::Never);
  EXPECT_TRUE(*v().get_never_reveal("p"));
  EXPECT_EQ(*v().get_allowed_paths("p"), paths);  // unchanged, duplicates and all
  ASSERT_TRUE(v().set_allowed_paths("p", {}));
  EXPECT_TRUE(v().get_allowed_paths("p")->empty());
  EXPECT_EQ(v().get_approval("q").error().message(), "secret not found: q");
}

// The cases run in order against one secret, and the refused ones come last. That order matters:
// the check after the reopen expects the value of the last accepted case, the one with fractional
// seconds.
TEST_F(PolicyTest, ExpiryAcceptsDatesAndDateTimesAndNamesWhatItRefuses) {
  add("x");
  struct Case {
    std::string input;
    std::optional<std::string> stored;  // absent: refused
  };
  const Case cases[] = {
      {"2031-05-17", "2031-05-17T00:00:00Z"},
      {" 2031-5-017 ", "2031-05-17T00:00:00Z"},  // ten bytes after trimming
      {"2031-05-17T10:00:00+02:00", "2031-05-17T08:00:00Z"},
      {"2031-05-17T10:00:00.250Z", "2031-05-17T10:00:00.25Z"},
      {"2031-02-30", std::nullopt},
      {"tomorrow", std::nullopt},
      {"9999-12-31T23:00:00-02:00", std::nullopt},  // year 10000 in UTC
  };
  for (const auto& c : cases) {
    auto r = v().set_expiry_pinned("x", set_to(c.input), std::nullopt);
    if (c.stored) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_EQ(r->expires_at, c.stored) << c.input;
    } else {
      // The message quotes the input after trimming, so the expected text is built from the
      // trimmed form.
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message(),
                "invalid input: expires_at: not a date: \"" + std::string(base::trimmed(c.input)) + "\"");
    }
  }
  // A quote, a backslash and a tab in the input must each come out escaped, which keeps the
  // message readable on one line.
  auto quoted = v().set_expiry_pinned("x", set_to(std::string("a\"b\\c\td")), std::nullopt);
  EXPECT_EQ(quoted.error().message(), R"(invalid input: expires_at: not a date: "a\"b\\c\td")");
  // A refused expiry changes nothing; the last accepted one stays.
  reopen();
  EXPECT_EQ(v().describe("x")->expires_at, "2031-05-17T10:00:00.25Z");
  // An unknown secret is NotFound even with a bad date.
  EXPECT_EQ(v().set_expiry_pinned("nope", set_to(std::string("bad")), true).error().kind(),
            VaultError::Kind::NotFound);
}

// Setting the pin with keep must not disturb the date stored by the call before it. The last call
// then changes both at once.
TEST_F(PolicyTest, PinAloneLeavesExpiryAndClearRemovesIt) {
  add("x");
  ASSERT_TRUE(v().set_expiry_pinned("x", set_to(std::string("2031-05-17")), std::nullopt));
  ASSERT_TRUE(v().set_expiry_pinned("x", keep<std::string>(), true));
  reopen();
  EXPECT_EQ(v().describe("x")->expires_at, "2031-05-17T00:00:00Z");
  EXPECT_TRUE(v().describe("x")->pinned);
  ASSERT_TRUE(v().set_expiry_pinned("x", clear<std::string>(), false));
  EXPECT_FALSE(v().describe("x")->expires_at);
  EXPECT_FALSE(v().describe("x")->pinned);
}

// Reads the stored body as well as the described metadata, because the start of the rotation clock
// is checked against the creation time. That start must survive a second change of interval.
TEST_F(PolicyTest, RotationClampsAndStartsItsClockAtCreation) {
  add("r");
  const std::string created = v().describe("r")->created_at;
  ASSERT_TRUE(v().set_rotation("r", 0, false));
  reopen();
  VaultSecretBody b = stored_body("r");
  EXPECT_EQ(b.rotation_interval_days, 1u);
  EXPECT_EQ(b.rotation_last_rotated_at, created);
  auto m = v().set_rotation("r", 10000, false);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->rotation);
  EXPECT_EQ(m->rotation->interval_days, 3650u);
  EXPECT_EQ(stored_body("r").rotation_last_rotated_at, created);

  ASSERT_TRUE(v().set_rotation("r", std::nullopt, false));  // keeps both
  EXPECT_EQ(stored_body("r").rotation_interval_days, 3650u);
  // An interval of 30 is passed together with the clear flag to show which one is obeyed; both
  // rotation fields must end up empty.
  ASSERT_TRUE(v().set_rotation("r", 30, true));  // clear wins over the interval
  b = stored_body("r");
  EXPECT_FALSE(b.rotation_interval_days);
  EXPECT_FALSE(b.rotation_last_rotated_at);
  EXPECT_FALSE(v().describe("r")->rotation);
}

// The good patch also shows that the provider is trimmed and lower-cased during the merge, "
// GitHub " becoming "github".
TEST_F(PolicyTest, InventoryPatchIsMergedOrRefusedWithItsText) {
  add("i");
  proto::InventoryPatch patch;
  patch.provider = "  GitHub ";
  patch.owner = "ops";
  auto m = v().set_inventory("i", patch);
  ASSERT_TRUE(m) << m.error().message();
  reopen();
  EXPECT_EQ(v().describe("i")->inventory.provider, "github");
  EXPECT_EQ(v().describe("i")->inventory.owner, "ops");

  proto::InventoryPatch bad;
  bad.dashboard_url = "ftp://nope";
  // Taken after the good patch, so the final comparison proves that the refused one did not even
  // re-seal the record.
  const VaultRecord before = v().records()[0];
  auto refused = v().set_inventory("i", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), VaultError::Kind::InvalidInput);
  EXPECT_TRUE(refused.error().message().starts_with("invalid input: ")) << refused.error().message();
  EXPECT_EQ(v().records()[0], before);
}

// The secret is first given a second value and an extra field, so the comparisons cover a body
// with more in it than a new one. An equal last_used_at shows that changing policy does not count
// as use, and the single record shows that re-sealing replaces and does not append.
TEST_F(PolicyTest, SettersChangeNothingElse) {
  add("c", "value");
  ASSERT_TRUE(v().update("c", bytes("value2")));
  ASSERT_TRUE(v().set_field("c", "f", FieldKind::Note, std::nullopt, bytes("n")));
  const VaultSecretBody before = stored_body("c");
  ASSERT_TRUE(v().set_approval("c", ApprovalMode::Ask));
  ASSERT_TRUE(v().edit_basics("c", set_to(std::string("p")), keep<std::string>()));
  const VaultSecretBody after = stored_body("c");
  EXPECT_EQ(after.value, before.value);
  EXPECT_EQ(after.history, before.history);
  EXPECT_EQ(after.fields, before.fields);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.last_used_at, before.last_used_at);
  EXPECT_EQ(v().records().size(), 1u);
}

}  // namespace
}  // namespace tresk::vault::testing
