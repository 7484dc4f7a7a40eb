#include "tresk/daemon/strength.hpp"

#include <cmath>

#include "test_support.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::health {
namespace {

using proto::ipc::StrengthBucket;
using testing::bytes;

Grade grade(std::string_view text) { return grade_value(bytes(text)); }

TEST(GradeValue, EntropyIsEffectiveLengthTimesPoolBits) {
  struct Case {
    std::string_view value;
    double effective_length;
    int pool;
  };
  const std::vector<Case> cases{
      {"aaaa", 1.75, 26},                       // repeats count a quarter
      {"abcd", 1.75, 26},                       // alphabetical run
      {"DCBA", 1.75, 26},                       // descending, upper case
      {"9876", 1.75, 10},                       // descending digits
      {"qwer", 1.75, 26},                       // along one keyboard row
      {"zx", 1.25, 26},                         // neighbours on the bottom row
      {"z2", 1.25, 36},                         // neighbours on the diagonal row
      {"!@", 2.0, 33},                          // shifted digits are not neighbours
      {"aB", 1.25, 52},                         // case is folded for the run test
      {"xQ7#", 4.0, 95},                        // every class, no steps
      {"\u00e9\u00e9", 1.25, 100},              // two equal non-ASCII characters
      {"k", 1.0, 26},
  };
  for (const auto& k : cases) {
    const Grade g = grade(k.value);
    EXPECT_NEAR(g.entropy, k.effective_length * std::log2(static_cast<double>(k.pool)), 1e-9) << k.value;
    EXPECT_EQ(g.entropy_bits, static_cast<std::uint32_t>(std::floor(g.entropy))) << k.value;
  }
  EXPECT_EQ(grade("aaaa").entropy_bits, 8u);
  EXPECT_EQ(grade("aaaa").bucket, StrengthBucket::Weak);
  EXPECT_EQ(grade("\u00e9\u00e9").length, 2u);
}

TEST(GradeValue, CommonWordsAreWeakWhateverTheirCase) {
  struct Case {
    std::string_view value;
    std::size_t suffix;  // characters after the word
  };
  const std::vector<Case> cases{
      {"password", 0},      {"PaSsWoRd", 0},    {"DRAGON", 0},      {"p@55w0rd", 0},  // look-alikes
      {"Pa55w0rd", 0},      {"contraseña", 0},  {"Password1234!", 5}, {"Dragon99", 2},
      {"P@ssw0rd!", 1},     {"hunter2", 0},
  };
  for (const auto& k : cases) {
    const Grade g = grade(k.value);
    EXPECT_EQ(g.bucket, StrengthBucket::Weak) << k.value;
    std::size_t n = 0;
    base::unicode::for_each_scalar(k.value, [&n](char32_t, std::string_view) { ++n; });
    EXPECT_EQ(g.length, n) << k.value;
    if (k.suffix == 0) {
      EXPECT_LE(g.entropy, kCommonWordBits) << k.value;
      EXPECT_LE(g.entropy_bits, 7u) << k.value;
    }
  }
  // A word, then four digits and a sign: capped at the word plus five
  // characters of the full pool.
  EXPECT_NEAR(grade("Password1234!").entropy, kCommonWordBits + 5 * std::log2(95.0), 1e-9);
  EXPECT_EQ(grade("Password1234!").entropy_bits, 40u);
  EXPECT_LE(grade("Dragon99").entropy, kCommonWordBits + 2 * std::log2(62.0));
}

TEST(GradeValue, WhatIsNotACommonWord) {
  // Only A-Z are folded: the upper-case Ñ keeps the word from matching.
  const Grade n_tilde = grade("CONTRASEÑA");
  EXPECT_GT(n_tilde.entropy_bits, 7u);
  // A word needs letters before its suffix: stripping leaves nothing here.
  EXPECT_NEAR(grade("123456!").entropy, 3.25 * std::log2(43.0), 1e-9);
  // A word inside other letters is not a word of the list.
  EXPECT_GT(grade("xpasswordx").entropy_bits, 7u);
  // Trailing letters are not stripped.
  EXPECT_GT(grade("dragonfly").entropy_bits, 7u);
}

TEST(GradeValue, BytesThatAreNotUtf8CountEightBitsEach) {
  const std::vector<std::uint8_t> raw(12, 0xff);
  const Grade g = grade_value(raw);
  EXPECT_EQ(g.entropy_bits, 96u);
  EXPECT_EQ(g.length, 12u);
  EXPECT_EQ(g.bucket, StrengthBucket::Strong);
  const std::vector<std::uint8_t> half{'a', 0xc3};
  EXPECT_EQ(grade_value(half).entropy_bits, 16u);
  EXPECT_EQ(grade_value(half).length, 2u);
}

TEST(GradeValue, BucketBoundaries) {
  struct Case {
    double entropy;
    StrengthBucket bucket;
  };
  const std::vector<Case> cases{
      {0, StrengthBucket::Weak},        {59.999, StrengthBucket::Weak},   {60, StrengthBucket::Fair},
      {89.999, StrengthBucket::Fair},   {90, StrengthBucket::Strong},     {1e12, StrengthBucket::Strong},
      {NAN, StrengthBucket::Weak},      {INFINITY, StrengthBucket::Weak},
  };
  for (const auto& k : cases) EXPECT_EQ(bucket_for(k.entropy), k.bucket) << k.entropy;
  // A value that is no common word takes the bucket of its entropy.
  for (std::string_view v : {"Xh#mQ$vL!pR&", "Xh#mQ$vL!pR&wT*hN^", "Xh#mQ$vL!pR&wT*hN^uB(cJ)zK"}) {
    const Grade g = grade(v);
    EXPECT_EQ(g.bucket, bucket_for(g.entropy)) << v;
  }
  EXPECT_EQ(grade("Xh#mQ$vL!pR&wT*hN^uB(cJ)zK").bucket, StrengthBucket::Strong);
}

TEST(ReuseFingerprint, DependsOnSaltAndValue) {
  const std::vector<std::uint8_t> salt_a(32, 1), salt_b(32, 2);
  EXPECT_EQ(reuse_fingerprint(salt_a, bytes("hunter2")), reuse_fingerprint(salt_a, bytes("hunter2")));
  EXPECT_NE(reuse_fingerprint(salt_a, bytes("hunter2")), reuse_fingerprint(salt_b, bytes("hunter2")));
  EXPECT_NE(reuse_fingerprint(salt_a, bytes("hunter2")), reuse_fingerprint(salt_a, bytes("hunter3")));
}

class StrengthReportTest : public testing::StateTest {
 protected:
  void SetUp() override { unlock_new_vault(); }

  void add(std::string name, vault::SecretKind kind, std::string_view value) {
    auto op = [name, kind, value = bytes(value)](vault::Vault& v) mutable {
      return v.add(name, kind, std::nullopt, std::nullopt, std::move(value));
    };
    auto added = run(state().with_vault_mut(op));
    ASSERT_TRUE(added) << added.error().message();
  }
  void set_field(std::string name, std::string field, std::string_view value) {
    auto op = [name, field, value = bytes(value)](vault::Vault& v) mutable {
      return v.set_field(name, field, vault::FieldKind::Password, std::nullopt, std::move(value));
    };
    auto set = run(state().with_vault_mut(op));
    ASSERT_TRUE(set) << set.error().message();
  }
  std::vector<proto::ipc::StrengthEntry> report() {
    auto step = [](vault::Vault& v, std::span<const std::uint8_t> salt) { return strength_report(v, salt); };
    auto entries = run(state().with_vault_and_strength_salt(step));
    EXPECT_TRUE(entries);
    return entries.value_or(std::vector<proto::ipc::StrengthEntry>{});
  }

  using Row = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
  static std::vector<Row> groups(const std::vector<proto::ipc::StrengthEntry>& entries) {
    std::vector<Row> out;
    for (const auto& e : entries) out.emplace_back(e.name, e.field, e.reuse_group);
    return out;
  }
};

TEST_F(StrengthReportTest, GradesPasswordLikeValuesAndGroupsTheReusedOnes) {
  using K = vault::SecretKind;
  add("a-login", K::Login, "shared-one");
  add("b-token", K::ApiKey, "not graded");  // an API key's value is not a password
  add("c-wifi", K::Wifi, "lonely value");
  add("d-db", K::Database, "shared-two");
  add("e-pass", K::Password, "shared-one");
  add("f-note", K::SecureNote, "body");
  set_field("f-note", "password", "shared-two");  // any kind's password field counts
  set_field("b-token", "passphrase", "shared-one");  // only the field named password
  add("g-login", K::Login, "same-inside");
  set_field("g-login", "password", "same-inside");

  const auto entries = report();
  const std::vector<Row> expected{
      {"a-login", std::nullopt, "r1"},      {"c-wifi", std::nullopt, std::nullopt},
      {"d-db", std::nullopt, "r2"},         {"e-pass", std::nullopt, "r1"},
      {"f-note", "password", "r2"},         {"g-login", std::nullopt, "r3"},
      {"g-login", "password", "r3"},
  };
  EXPECT_EQ(groups(entries), expected);
  EXPECT_EQ(entries[1].length, 12u);  // "lonely value"
  EXPECT_EQ(entries[1].entropy_bits, grade("lonely value").entropy_bits);
  EXPECT_EQ(entries[1].bucket, grade("lonely value").bucket);
}

TEST_F(StrengthReportTest, GroupsHoldWhileUnlockedAndTheSaltChangesWithTheNextUnlock) {
  add("one", vault::SecretKind::Password, "same");
  add("two", vault::SecretKind::Password, "same");
  add("three", vault::SecretKind::Password, "other");
  const auto first = report();
  EXPECT_EQ(groups(report()), groups(first));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].reuse_group, "r1");
  EXPECT_EQ(first[2].reuse_group, std::nullopt);

  // The salt itself is what changes across a lock: two salts drawn by two
  // unlocks fingerprint the same value differently.
  auto salt_of = [this] {
    auto step = [](vault::Vault&, std::span<const std::uint8_t> salt) {
      return std::vector<std::uint8_t>(salt.begin(), salt.end());
    };
    return run(state().with_vault_and_strength_salt(step)).value();
  };
  const auto before = salt_of();
  EXPECT_EQ(salt_of(), before);
  run(state().lock());
  auto again = run(state().unlock(testing::secret(testing::kPassphrase)));
  ASSERT_TRUE(again);
  const auto after = salt_of();
  EXPECT_EQ(after.size(), 32u);
  EXPECT_NE(after, before);
  EXPECT_EQ(groups(report()), groups(first));
}

TEST_F(StrengthReportTest, AnEmptyVaultGivesNoEntries) { EXPECT_TRUE(report().empty()); }

}  // namespace
}  // namespace tresk::daemon::health
