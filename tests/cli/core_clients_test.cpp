// `tresk install --client` and `tresk doctor --client` on a temporary HOME:
// the installed set (tresk beside a stand-in tresk-mcp) wired into each
// client's file, the user's settings kept, and the check's failure modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.hpp"

namespace tresk::cli::e2e {
namespace {

// Starts the installed tresk through a shell inside a project directory and compares the client
// configuration files and printed text that result. A test usually prepares a client's file, runs
// install, then runs doctor to see the same file judged. All state lies on disk under home_ and
// carries over from one command to the next within a test, so the order of the steps matters.
class ClientWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.dir() / ".local/bin";
    fs::create_directories(bin_);
    fs::copy_file(TRESK_BIN, bin_ / "tresk");
    // This script is never asked to speak any protocol here; it has to exist beside tresk and be
    // executable.
    write_file(bin_ / "tresk-mcp", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin_ / "tresk-mcp", fs::perms::owner_all);
    project_ = home_.dir() / "proj";
    fs::create_directories(project_);
  }

  // The installed tresk, run from the project directory.
  Result tresk(const std::vector<std::string>& args) {
    // The arguments are wrapped in single quotes, so one that contains a single quote would break
    // the script. The list {"doctor", "--client", "codex"} ends the line as 'doctor' '--client'
    // 'codex'. With exec the shell is replaced, and the status returned is that of tresk.
    std::string script = "cd '" + project_.string() + "' && exec '" + (bin_ / "tresk").string() + "'";
    for (const auto& a : args) script += " '" + a + "'";
    return run(home_, {"-c", script}, {.program = "/bin/sh"});
  }

  TempHome home_;
  fs::path bin_;
  fs::path project_;
};

TEST_F(ClientWiring, CursorKeepsTheUsersOtherServers) {
  const fs::path file = home_.dir() / ".cursor/mcp.json";
  fs::create_directories(file.parent_path());
  // The one-line server entry and the unrelated "other" key are there to show that the installer
  // keeps the user's layout as well as the values.
  const std::string theirs = "{\n  \"mcpServers\": {\n    \"github\": {\"command\": \"gh-mcp\", \"env\": {\"T\": \"1\"}}\n  },\n"
                             "  \"other\": true\n}\n";
  write_file(file, theirs);
  Result r = tresk({"install", "--client", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wired Vantrel's MCP server into Cursor: " + file.string() + "\nWrote the Vantrel rules block to " +
                       (project_ / "AGENTS.md").string() + "\n");
  const std::string text = read_file(file);
  // The comparison is of the whole file: a comma after the github entry and the new entry are the
  // only additions.
  EXPECT_EQ(text, "{\n  \"mcpServers\": {\n    \"github\": {\"command\": \"gh-mcp\", \"env\": {\"T\": \"1\"}},\n"
                  "    \"vantrel\": {\n      \"command\": \"" + (bin_ / "tresk-mcp").string() +
                      "\",\n      \"args\": []\n    }\n  },\n  \"other\": true\n}\n");
  EXPECT_TRUE(has(read_file(project_ / "AGENTS.md"), "<!-- vantrel:rules:begin -->\n## Secrets (Vantrel)\n"));

  Result check = tresk({"doctor", "--client", "cursor"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "✓ Cursor: " + file.string() + " runs " + (bin_ / "tresk-mcp").string() + "\n");

  // A second install recognises its own entry, adds no duplicate and leaves the file byte for byte
  // the same.
  Result again = tresk({"install", "--client", "cursor", "--no-rules"});
  EXPECT_EQ(again.out, "Cursor already runs Vantrel's MCP server: " + file.string() + "\n");
  EXPECT_EQ(read_file(file), text);
}

TEST_F(ClientWiring, EachClientsOwnFile) {
  struct Case {
    std::string word, file, title;
  };
  const std::vector<Case> cases{{"codex", ".codex/config.toml", "Codex CLI"},
                                {"windsurf", ".codeium/windsurf/mcp_config.json", "Windsurf"},
                                {"gemini", ".gemini/settings.json", "Gemini CLI"}};
  // Only Codex starts with a file of its own. For the other two clients this test makes neither
  // file nor directory, so install has to create them.
  fs::create_directories(home_.dir() / ".codex");
  write_file(home_.dir() / ".codex/config.toml", "# mine\nmodel = \"o3\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Doctor must fail first, otherwise its success after the install would prove nothing.
    Result before = tresk({"doctor", "--client", c.word});
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(before.err, "error: client wiring check failed\n");
    Result r = tresk({"install", "--client", c.word, "--no-rules"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wired Vantrel's MCP server into " + c.title + ": " + (home_.dir() / c.file).string() + "\n");
    EXPECT_EQ(tresk({"doctor", "--client", c.word}).status, 0);
  }
  // The user's comment and model line stay on top, and the new table follows after a blank line.
  EXPECT_EQ(read_file(home_.dir() / ".codex/config.toml"),
            "# mine\nmodel = \"o3\"\n\n[mcp_servers.vantrel]\ncommand = \"" + (bin_ / "tresk-mcp").string() +
                "\"\nargs = []\n");
  // Checked before the generic install below, which runs without --no-rules.
  EXPECT_FALSE(fs::exists(project_ / "AGENTS.md"));

  Result generic = tresk({"install", "--client", "generic"});
  EXPECT_EQ(generic.status, 0);
  EXPECT_TRUE(has(generic.out, "\"vantrel\": {\n      \"command\": \"" + (bin_ / "tresk-mcp").string()));
  EXPECT_EQ(tresk({"doctor", "--client", "generic"}).status, 0);
}

TEST_F(ClientWiring, DoctorSaysWhatIsWrongAndHowToFixIt) {
  const fs::path file = home_.dir() / ".gemini/settings.json";
  fs::create_directories(file.parent_path());
  const std::string fix = " — run `tresk install --client gemini`\n";
  struct Case {
    std::string content, line;
  };
  // Empty content stands for no file at all. The unparsable case must stay last, because the
  // installer check after the loop works on the file it leaves behind.
  const std::vector<Case> cases{
      {"", "✗ Gemini CLI: " + file.string() + " does not exist" + fix},
      {"{\"theme\": 1}", "✗ Gemini CLI: " + file.string() + " has no \"vantrel\" server" + fix},
      {"{\"mcpServers\": {\"vantrel\": {\"command\": \"/nowhere/tresk-mcp\"}}}",
       "✗ Gemini CLI: " + file.string() + " runs /nowhere/tresk-mcp, which is not an executable file" + fix},
      {"{ // comment\n}", "✗ Gemini CLI: " + file.string() + " cannot be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(file);
    if (!c.content.empty()) write_file(file, c.content);
    Result r = tresk({"doctor", "--client", "gemini"});
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, since the "cannot be read" line goes on with a reason that is
    // not fixed here.
    EXPECT_TRUE(r.out.starts_with(c.line)) << r.out;
  }
  // The unreadable file is left as it was by the installer too.
  Result refused = tresk({"install", "--client", "gemini"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "; not changed")) << refused.err;
  EXPECT_EQ(read_file(file), "{ // comment\n}");

  // Without tresk-mcp beside tresk nothing is written.
  fs::remove(bin_ / "tresk-mcp");
  // The old settings file goes too, so that its absence at the end shows the installer wrote
  // nothing.
  fs::remove(file);
  Result missing = tresk({"install", "--client", "gemini"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(has(missing.err, "run `tresk install` first")) << missing.err;
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace tresk::cli::e2e
