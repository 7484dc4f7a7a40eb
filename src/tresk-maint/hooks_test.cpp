/*
 * Tests the settings edit as exact text and the generated wrappers as running scripts. The
 * HookSettings tests pass JSON to with_hooks, compare the result byte for byte and read it back
 * with registered_command. The HookWrappers fixture writes the wrappers and small replacement
 * programs into a temporary directory, then runs the commands through /bin/sh and checks output
 * and exit status. The expected JSON is built here by entry() with its own literal layout, so a
 * change of indentation in the code under test shows up as a failure.
 */
#include "tresk/maint/hooks.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tresk/base/fs.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/maint/install.hpp"

namespace tresk::maint::hooks {
namespace {

namespace fs = std::filesystem;
const fs::path kHooks = "/home/u/.tresk/hooks";

// The single quotes inside the JSON string are those hook_command puts around the path. This
// simple form fits only directories that need no escaping, so the test with an awkward home spells
// out its text instead.
std::string entry(std::string_view matcher, std::string_view file, std::string_view dir = "/home/u/.tresk/hooks") {
  std::string out = "{\n";
  if (!matcher.empty()) out += "        \"matcher\": \"" + std::string(matcher) + "\",\n";
  out += "        \"hooks\": [\n          {\n            \"type\": \"command\",\n            \"command\": \"'" +
         std::string(dir) + "/" + std::string(file) + "'\"\n          }\n        ]\n      }";
  return out;
}

const std::string kPre = entry("Bash", kPreBash);
const std::string kPost = entry("*", kPostTool);
const std::string kStart = entry("", kSessionStart);
// The three events in the order with_hooks adds them, indented as members of the hooks object.
// Cases that start without any hooks share this block.
const std::string kAllEvents = "\"PreToolUse\": [\n      " + kPre + "\n    ],\n    \"PostToolUse\": [\n      " + kPost +
                               "\n    ],\n    \"SessionStart\": [\n      " + kStart + "\n    ]";

TEST(HookSettings, MergeKeepsEverythingElse) {
  struct Case {
    std::string what;
    std::string before;
    std::string after;
  };
  // Written on one line, unlike our entries, so that any reformatting of the user's own hook would
  // make the comparison fail.
  const std::string theirs = "{\"matcher\": \"Edit\", \"hooks\": [{\"type\": \"command\", \"command\": \"lint\"}]}";
  const std::vector<Case> cases{
      {"no file", "", "{\n  \"hooks\": {\n    " + kAllEvents + "\n  }\n}\n"},
      {"empty object", "{}", "{\n  \"hooks\": {\n    " + kAllEvents + "\n  }\n}"},
      {"other settings", "{\n  \"model\": \"opus\"\n}\n",
       "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    " + kAllEvents + "\n  }\n}\n"},
      {"empty hooks", "{\"hooks\": {}, \"x\": 1}", "{\"hooks\": {\n    " + kAllEvents + "\n  }, \"x\": 1}"},
      {"other hooks in the same event and another",
       "{\"hooks\": {\"PreToolUse\": [" + theirs + "], \"Stop\": [ ]}}",
       "{\"hooks\": {\"PreToolUse\": [" + theirs + ",\n      " + kPre +
           "], \"Stop\": [ ],\n    \"PostToolUse\": [\n      " + kPost + "\n    ],\n    \"SessionStart\": [\n      " +
           kStart + "\n    ]}}"},
      {"an empty event list", "{\"hooks\": {\"PreToolUse\": []}}",
       "{\"hooks\": {\"PreToolUse\": [\n      " + kPre + "\n    ],\n    \"PostToolUse\": [\n      " + kPost +
           "\n    ],\n    \"SessionStart\": [\n      " + kStart + "\n    ]}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = with_hooks(c.before, kHooks);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.after);
    // The exact text is also read through the lookup, which checks that both sides agree on where
    // the command stands.
    for (const auto& w : kWrappers) {
      EXPECT_EQ(registered_command(*out, w.event, w.file).value(), hook_command(kHooks, w.file));
    }
    EXPECT_EQ(with_hooks(*out, kHooks).value(), *out);  // a second install adds nothing
  }
}

TEST(HookSettings, OursAlreadyThereIsUpdatedWhereItStands) {
  // An older HOME's command, inside a group the user also put a hook of
  // their own in, with a matcher they changed: only our command changes.
  const std::string before =
      "{\"hooks\":{\"PreToolUse\":[{\"matcher\":\"Bash|Zsh\",\"hooks\":[{\"type\":\"command\",\"command\":\"mine\"},"
      "{\"type\":\"command\",\"command\":\"/old/home/.tresk/hooks/vantrel-pre-bash.sh\",\"timeout\":5}]}]}}";
  auto out = with_hooks(before, kHooks);
  ASSERT_TRUE(out) << out.error();
  std::string expected = before;
  const std::string old_command = "\"/old/home/.tresk/hooks/vantrel-pre-bash.sh\"";
  expected.replace(expected.find(old_command), old_command.size(), "\"'/home/u/.tresk/hooks/vantrel-pre-bash.sh'\"");
  // The last two bytes of `before` close the hooks object and the root. Inserting in front of them
  // puts the two events that were absent after PreToolUse, inside the hooks object.
  expected.insert(expected.size() - 2, ",\n    \"PostToolUse\": [\n      " + kPost +
                                           "\n    ],\n    \"SessionStart\": [\n      " + kStart + "\n    ]");
  EXPECT_EQ(*out, expected);
  EXPECT_EQ(with_hooks(*out, kHooks).value(), *out);
  // The lookup returns the command as it is stored, with the old directory. It is found by file
  // name alone, and comparing it with the current path is left to the caller.
  EXPECT_EQ(registered_command(before, "PreToolUse", kPreBash).value(), "/old/home/.tresk/hooks/vantrel-pre-bash.sh");
  EXPECT_EQ(registered_command(before, "PostToolUse", kPostTool).value(), std::nullopt);
  EXPECT_EQ(registered_command("", "PreToolUse", kPreBash).value(), std::nullopt);
}

TEST(HookSettings, FilesItCannotReadAreLeftAlone) {
  // These cover a comment, a root that is not an object, hooks and event values of the wrong type,
  // a repeated key at two depths, a truncated text and a second value after the root. Each must
  // give an error rather than an edited text.
  for (std::string_view text : {"{\n  // mine\n  \"hooks\": {}\n}", "[]", "{\"hooks\": [\"vantrel-pre-bash.sh\"]}",
                                "{\"hooks\": {\"PreToolUse\": {}}}", "{\"hooks\": {}, \"hooks\": {}}",
                                "{\"hooks\": {\"PreToolUse\": [{\"hooks\": [{\"command\": \"a\", \"command\": \"b\"}]}]}}",
                                "{\"hooks\": {\"PreToolUse\": [", "{\"a\": 1} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(with_hooks(text, kHooks));
  }
  // Elements of a shape we do not know are someone else's, not an error.
  auto odd = with_hooks("{\"hooks\": {\"PreToolUse\": [1, {\"hooks\": \"x\"}, {\"hooks\": [null, {}]}]}}", kHooks);
  ASSERT_TRUE(odd) << odd.error();
  // The unknown elements keep their bytes and their place, and our entry follows them in the same
  // list.
  EXPECT_TRUE(odd->starts_with("{\"hooks\": {\"PreToolUse\": [1, {\"hooks\": \"x\"}, {\"hooks\": [null, {}]},\n      "));
}

TEST(HookSettings, AnAwkwardHomeStaysOneWordForTheShell) {
  const fs::path dir = "/home/o'neil \"x\" $HOME/.tresk/hooks";
  auto out = with_hooks("", dir);
  ASSERT_TRUE(out) << out.error();
  // Read back, the command has only the shell's quoting: each ' in the path closes the quotes,
  // adds an escaped quote and opens them again, while the double quotes and $HOME stay literal.
  EXPECT_EQ(registered_command(*out, "PreToolUse", kPreBash).value(),
            "'/home/o'\\''neil \"x\" $HOME/.tresk/hooks/vantrel-pre-bash.sh'");
  // In the file the same command carries JSON escaping on top, so the backslash and the double
  // quotes each gain a backslash.
  EXPECT_NE(out->find(R"("command": "'/home/o'\\''neil \"x\" $HOME/.tresk/hooks/vantrel-pre-bash.sh'")"),
            std::string::npos)
      << *out;
}

// The wrappers as Claude Code runs them: the registered command through sh,
// the record on standard input. The programs are stand-ins that show what
// they were given.
class HookWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quote, double quotes, spaces and dollar sign make a missing sh_word anywhere in the
    // wrappers break the run.
    root_ = tmp_.path() / "it's a \"home\" $x";
    bin_ = root_ / ".local/bin";
    hooks_ = root_ / ".tresk/hooks";
    fs::create_directories(bin_);
    fs::create_directories(hooks_);
    for (const auto& [name, text] : wrapper_scripts(bin_, hooks_)) put(hooks_ / name, text);
    // Prints its argument count before copying its input, so an unexpected argument shows as well
    // as a changed record.
    put(bin_ / "tresk-scrub", "#!/bin/sh\nprintf 'scrub %s|' \"$#\"\ncat\n");
    // Brackets around each argument show where words were split.
    put(bin_ / "tresk", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    put(bin_ / "tresk-exec", "#!/bin/sh\necho exec\n");
  }

  static void put(const fs::path& path, std::string_view text) {
    // The wrappers are started by path, so they need the execute bit; the pre-command script also
    // needs it to pass the wrapper's -x test.
    ASSERT_TRUE(base::fs::write_file_atomic(path, text, {.mode = 0755}));
  }

  struct Ran {
    int status = -1;
    std::string out;
  };
  // `prefix` goes before the command: variables, a cd.
  Ran run(std::string_view file, std::string_view input, const std::string& prefix = "") {
    put(tmp_.path() / "in", input);
    // The redirections use absolute paths, so a cd in `prefix` does not move the input or output
    // file.
    const std::string line = prefix + hook_command(hooks_, file) + " <" + install::sh_word((tmp_.path() / "in").string()) +
                             " >" + install::sh_word((tmp_.path() / "out").string());
    // std::system already runs a shell, so the line is quoted once more to reach the inner sh as a
    // single word. A run that does not exit normally is reported as -1.
    const int raw = std::system(("/bin/sh -c " + install::sh_word(line)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, base::fs::read_file(tmp_.path() / "out").value_or("")};
  }

  base::testing::TempDir tmp_;
  fs::path root_, bin_, hooks_;
};

TEST_F(HookWrappers, EachStartsItsProgramWithTheRecordUntouched) {
  // The $(id) and backticks would be replaced if a shell ever expanded the record.
  const std::string record = R"({"hook_event_name":"PostToolUse","tool_response":{"stdout":"it's $(id) `x`"}})";
  EXPECT_EQ(run(kPostTool, record).out, "scrub 0|" + record);

  // No pre-command hook script: the command may run, and nothing is said.
  auto open = run(kPreBash, R"({"tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.out, "");
  // With one, it gets the record and finds the installed tresk-exec first;
  // its answer and status are the hook's.
  put(hooks_ / std::string(kPreBashHook), "#!/bin/sh\ncat\ntresk-exec\nexit 2\n");
  auto asked = run(kPreBash, "{\"tool_input\":{\"command\":\"cat .env\"}}");
  EXPECT_EQ(asked.status, 2);
  EXPECT_EQ(asked.out, "{\"tool_input\":{\"command\":\"cat .env\"}}exec\n");
  // Without PATH, the wrapper's default must still find cat in the system directories and
  // tresk-exec in the installed one.
  auto no_path = run(kPreBash, "{}", "unset PATH; ");
  EXPECT_EQ(no_path.out, "{}exec\n");

  EXPECT_EQ(run(kSessionStart, "{}", "CLAUDE_PROJECT_DIR='/p/my project' ").out,
            "[manifest][--best-effort][--dir=/p/my project]");
  EXPECT_EQ(run(kSessionStart, "{}", "cd " + install::sh_word(root_.string()) + " && unset CLAUDE_PROJECT_DIR; ").out,
            "[manifest][--best-effort][--dir=" + root_.string() + "]");
  // A variable that is set but empty counts as absent, so the directory becomes the current one,
  // "/".
  EXPECT_EQ(run(kSessionStart, "{}", "cd / && CLAUDE_PROJECT_DIR= ").out, "[manifest][--best-effort][--dir=/]");
}

}  // namespace
}  // namespace tresk::maint::hooks
