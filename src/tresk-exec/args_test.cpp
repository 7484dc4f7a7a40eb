/*
 * Checks the command-line parser through its results alone: the error text for bad input, the
 * options of a run, and the arguments of the query modes. A small helper puts a program name in
 * front of the words of a case, so the tables hold just what a user would type. Results come back
 * as a variant of modes inside an expected, which the tests unpack with std::get. That call throws
 * if the parser chose another mode, so it also checks which mode was picked.
 */
#include "tresk/exec/args.hpp"

#include <gtest/gtest.h>

namespace tresk::exec {
namespace {

// The parser expects the program name at index 0. The vector is taken by value because the
// insertion changes it.
std::expected<Mode, base::Error> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tresk-exec");
  return parse_args(args);
}

// Success becomes "<ok>", so a case that wrongly parses shows up as a readable text difference and
// error() is not called on a value.
std::string error_of(const std::expected<Mode, base::Error>& m) { return m ? "<ok>" : m.error().render_joined(); }

// Expected texts are compared whole, so any change of wording in the parser has to be made here
// too. With --json-path and no command, the missing --capture is reported rather than the usage
// text. The tab ids cover a lone sign, an empty string, a leading space that is not trimmed, and
// 9223372036854775808, one above the largest signed 64-bit value.
TEST(ExecArgs, ErrorsOfEveryMode) {
  const std::string usage(kUsage);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, usage},
      {{"--capture", "TOKEN"}, usage},
      {{"--"}, usage},
      {{"--env-from", "a", "--"}, usage},
      {{"--json-path", "a.b"}, "--json-path requires --capture <NAME>"},
      {{"--json-path", "a.b", "echo", "hi"}, "--json-path requires --capture <NAME>"},
      {{"--capture"}, "--capture requires a value"},
      {{"--env-from"}, "--env-from requires a value"},
      {{"--render"}, "--render requires a value"},
      {{"--json-path"}, "--json-path requires a value"},
      {{"--render", "nocolon", "cmd"}, "--render expects <template>:<dest>, got 'nocolon'"},
      {{"--taint-check"}, "--taint-check requires --path"},
      {{"--taint-check", "--path"}, "--path requires a value"},
      {{"--taint-check", "--path", "x", "y"}, "unknown --taint-check argument: y"},
      {{"--taint-check", "--names", "x"}, "unknown --taint-check argument: --names"},
      {{"--browser-taint-check"}, "--browser-taint-check requires a tab id or '-'"},
      {{"--browser-taint-check", "1", "2"}, "--browser-taint-check takes exactly one argument"},
      {{"--browser-taint-check", "+"}, "not a tab id: +: invalid digit found in string"},
      {{"--browser-taint-check", ""}, "not a tab id: : cannot parse integer from empty string"},
      {{"--browser-taint-check", " 7"}, "not a tab id:  7: invalid digit found in string"},
      {{"--browser-taint-check", "9223372036854775808"},
       "not a tab id: 9223372036854775808: number too large to fit in target type"},
      {{"--hook-preflight", "--names"}, "--names requires a value"},
      {{"--hook-preflight", "A"}, "unknown --hook-preflight argument: A"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse(c.args)), c.error) << ::testing::PrintToString(c.args);
  // This goes past the helper, which adds a program name and so cannot produce an empty argv.
  EXPECT_EQ(parse_args({}).error().message(), "argv is empty");
}

TEST(ExecArgs, ExecModeOptionsAndCommand) {
  // Repeated --env-from options add up in order, while a repeated --capture keeps the last name.
  // The first "--" ends the options and is dropped; the second comes after the program and stays
  // one of its arguments.
  auto m = parse({"--env-from", "a", "--render", "a:b:c", "--capture", "A", "--env-from", "b", "--capture", "B",
                  "--json-path", "x.y", "--", "cmd", "--", "--env-from"});
  ASSERT_TRUE(m) << error_of(m);
  const auto& o = std::get<ExecOptions>(*m);
  EXPECT_EQ(o.env_from, (std::vector<std::string>{"a", "b"}));
  // The split is at the last colon: "a:b:c" gives template "a:b" and destination "c", so a
  // template path may contain colons.
  EXPECT_EQ(o.renders, (std::vector<RenderOption>{{"a:b", "c"}}));
  EXPECT_EQ(o.capture, "B");
  EXPECT_EQ(o.json_path, "x.y");
  EXPECT_EQ(o.command, (std::vector<std::string>{"cmd", "--", "--env-from"}));

  // The first word that is no option is the program, an unknown option or a
  // mode flag included; words after it are never options.
  EXPECT_EQ(std::get<ExecOptions>(*parse({"--", "--env-from", "x"})).command,
            (std::vector<std::string>{"--env-from", "x"}));
  EXPECT_EQ(std::get<ExecOptions>(*parse({"--help"})).command, (std::vector<std::string>{"--help"}));
  EXPECT_EQ(std::get<ExecOptions>(*parse({"echo", "--taint-check"})).command,
            (std::vector<std::string>{"echo", "--taint-check"}));
  EXPECT_EQ(std::get<ExecOptions>(*parse({"--render", ":out", "cmd"})).renders,
            (std::vector<RenderOption>{{"", "out"}}));
  // Env-file paths and command words keep bytes that are not UTF-8.
  auto raw = parse({"--env-from", "f\xff", "x\xfe"});
  EXPECT_EQ(std::get<ExecOptions>(*raw).env_from[0], "f\xff");
  EXPECT_EQ(std::get<ExecOptions>(*raw).command[0], "x\xfe");
}

TEST(ExecArgs, QueryModes) {
  // A repeated --path replaces the earlier one.
  EXPECT_EQ(std::get<TaintCheckArgs>(*parse({"--taint-check", "--path", "x", "--path", "y"})).path, "y");
  const struct {
    std::string arg;
    // No value stands for "-", which keeps it apart from tab id 0.
    std::optional<std::int64_t> tab;
  } tabs[] = {{"-", std::nullopt},
              {"-5", -5},
              {"+7", 7},
              {"0", 0},
              {"9223372036854775807", INT64_MAX},
              {"-9223372036854775808", INT64_MIN}};
  for (const auto& t : tabs) {
    auto m = parse({"--browser-taint-check", t.arg});
    ASSERT_TRUE(m) << t.arg << ": " << error_of(m);
    EXPECT_EQ(std::get<BrowserTaintArgs>(*m).tab_id, t.tab) << t.arg;
  }
  // The list is split at commas, trimmed, and emptied of blank items, so " A , ,B.password," gives
  // two names. A second --names adds to the first, and the duplicate A is kept.
  auto names = parse({"--hook-preflight", "--names", " A , ,B.password,", "--names", "A"});
  EXPECT_EQ(std::get<PreflightArgs>(*names).names, (std::vector<std::string>{"A", "B.password", "A"}));
  EXPECT_TRUE(std::get<PreflightArgs>(*parse({"--hook-preflight"})).names.empty());
}

}  // namespace
}  // namespace tresk::exec
