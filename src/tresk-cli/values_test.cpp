#include "values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "tresk/cli/grammar.hpp"
#include "tresk/cli/value_lists.hpp"

namespace tresk::cli::values {
namespace {

// Arguments of each shape the checks below read, as the program's tables hold
// them.
struct Sample {
  proto::SecretKind kind{};
  proto::PartyKind party{};
  proto::SecretTier tier{};
  CsvFlavorArg flavor{};
  std::filesystem::path dir;
  std::string name;
  std::uint32_t index = 0;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("sample", "")
        .args(opt("kind", &Sample::kind), opt("party", &Sample::party), opt("tier", &Sample::tier),
              opt("flavor", &Sample::flavor), opt("dir", &Sample::dir), pos("name", &Sample::name),
              pos("index", &Sample::index));
  }
};

const grammar::ArgSpec& arg(std::string_view id) {
  const grammar::CommandSpec& sample = grammar::spec_of<Sample>();
  return sample.args[sample.find_id(id).value()];
}

const grammar::ListRow& list(std::string_view id) { return *arg(id).list; }

TEST(Values, JaroSimilarity) {
  EXPECT_DOUBLE_EQ(jaro("login", "login"), 1.0);
  EXPECT_DOUBLE_EQ(jaro("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(jaro("abc", "xyz"), 0.0);
  EXPECT_DOUBLE_EQ(jaro("org", "organization"), 0.75);
  EXPECT_NEAR(jaro("free", "tee"), 0.7222, 1e-4);
  EXPECT_NEAR(jaro("test", "tee"), 0.7222, 1e-4);
  // The textbook pair, with one transposition.
  EXPECT_NEAR(jaro("MARTHA", "MARHTA"), 0.9444, 1e-4);
  // Characters, not bytes.
  EXPECT_DOUBLE_EQ(jaro("é", "é"), 1.0);
  EXPECT_DOUBLE_EQ(jaro("é", "e"), 0.0);
}

TEST(Values, SimilarEntryTips) {
  EXPECT_EQ(similar_entry(list("kind"), "api_key"), "api-key");
  EXPECT_EQ(similar_entry(list("kind"), "API-KEY"), std::nullopt);
  EXPECT_EQ(similar_entry(list("party"), "organization"), "org");
  // Equal scores: the later entry.
  EXPECT_EQ(similar_entry(list("tier"), "tee"), "test");
  EXPECT_EQ(similar_entry(list("flavor"), "csv"), std::nullopt);
}

TEST(Values, Integers) {
  EXPECT_EQ(read_u64("0"), 0u);
  EXPECT_EQ(read_u64("+7"), 7u);
  EXPECT_EQ(read_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_u64("18446744073709551616").error(), "number too large to fit in target type");
  EXPECT_EQ(read_u64("-1").error(), "invalid digit found in string");
  EXPECT_EQ(read_u64("1x").error(), "invalid digit found in string");
  EXPECT_EQ(read_u64("+").error(), "invalid digit found in string");
  EXPECT_EQ(read_u64(" 1").error(), "invalid digit found in string");
  EXPECT_EQ(read_u64("").error(), "cannot parse integer from empty string");
  EXPECT_EQ(read_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(read_i64("9223372036854775808").error(), "number too large to fit in target type");
  EXPECT_EQ(read_i64("-9223372036854775809").error(), "number too small to fit in target type");
  EXPECT_EQ(read_i64("-3"), -3);
  EXPECT_EQ(read_u32("4294967295"), 4294967295u);
  EXPECT_EQ(read_u32("4294967296").error(), "4294967296 is not in 0..=4294967295");
  EXPECT_EQ(read_u32("-1").error(), "-1 is not in 0..=4294967295");
  EXPECT_EQ(read_u32("99999999999999999999").error(), "number too large to fit in target type");
}

TEST(Values, RefusalsNameTheWordAndTheArgument) {
  const grammar::ArgSpec& kind = arg("kind");
  EXPECT_FALSE(refusal(kind, "login"));
  EXPECT_EQ(refusal(kind, "api_key").value(),
            "invalid value 'api_key' for '--kind <KIND>'\n"
            "  [possible values: api-key, password, token, env, ssh-key, cert, generic, login, database, cloud, "
            "credit-card, identity, wifi, secure-note]\n\n"
            "  tip: a similar value exists: 'api-key'");
  // Ill-formed bytes are shown as U+FFFD.
  EXPECT_TRUE(refusal(kind, "lo\xffgin").value().starts_with("invalid value 'lo\xEF\xBF\xBDgin' for '--kind <KIND>'"));

  const grammar::ArgSpec& text = arg("name");
  EXPECT_FALSE(refusal(text, ""));
  EXPECT_FALSE(refusal(text, "caf\xc3\xa9"));
  EXPECT_EQ(refusal(text, "caf\xe9").value(), "invalid UTF-8 was detected in the value of '<NAME>'");

  const grammar::ArgSpec& path = arg("dir");
  EXPECT_FALSE(refusal(path, "\xff"));
  EXPECT_EQ(refusal(path, "").value(), "a value is required for '--dir <DIR>' but none was supplied");

  const grammar::ArgSpec& index = arg("index");
  EXPECT_EQ(refusal(index, "4294967296").value(),
            "invalid value '4294967296' for '<INDEX>': 4294967296 is not in 0..=4294967295");
}

}  // namespace
}  // namespace tresk::cli::values
