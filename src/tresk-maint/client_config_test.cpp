/*
 * Pins down how one server entry is added to, read from and taken out of a client's settings,
 * first on plain strings and then on files. The string tests compare whole texts byte for byte, so
 * any reformatting of the user's own content fails them. with_server, server_command and
 * without_server are checked against each other: what the first writes, the second must read back
 * and the third must remove. The last test passes with_server to edit_file as a callback and
 * checks what happens on disk: modes, symlinks, refusals and error messages.
 */
#include "tresk/maint/client_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::maint::client_config {
namespace {

namespace fs = std::filesystem;
// Compared as text and never run, so the path need not exist on the machine running the tests.
const fs::path kCommand = "/home/u/.local/bin/tresk-mcp";

// Each row goes through an insert, a read back and a second insert, which must return the same
// text.
TEST(ClientConfig, JsonEditsKeepEverythingElse) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The entry's inner indentation is fixed at six spaces for members and four for the closing
  // brace. It does not adapt to the surrounding text, which is why the one-line inputs below get
  // the same multi-line entry.
  const std::string entry = "{\n      \"command\": \"/home/u/.local/bin/tresk-mcp\",\n      \"args\": []\n    }";
  // Only an empty input gains a final newline. "{}" had none and gets none, and the text after the
  // insertion point, such as ", \"x\": 1}", must come back untouched.
  const std::vector<Case> cases{
      {"", "{\n  \"mcpServers\": {\n    \"vantrel\": " + entry + "\n  }\n}\n"},
      {"{}", "{\n  \"mcpServers\": {\n    \"vantrel\": " + entry + "\n  }\n}"},
      {"{\n  \"theme\": \"dark\"\n}\n",
       "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"vantrel\": " + entry + "\n  }\n}\n"},
      {"{\"mcpServers\": {}, \"x\": 1}", "{\"mcpServers\": {\n    \"vantrel\": " + entry + "\n  }, \"x\": 1}"},
      {"{\"mcpServers\":{\"other\":{\"command\":\"o\",\"env\":{\"K\":\"v\"}}},\"x\":[1,2]}",
       "{\"mcpServers\":{\"other\":{\"command\":\"o\",\"env\":{\"K\":\"v\"}},\n    \"vantrel\": " + entry +
           "},\"x\":[1,2]}"},
      // An older entry of ours is replaced where it stands.
      {"{\"mcpServers\":{\"vantrel\":{\"command\":\"/old/tresk-mcp\"},\"z\":{}}}",
       "{\"mcpServers\":{\"vantrel\":" + entry + ",\"z\":{}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto out = with_server(Format::JsonMcpServers, c.before, kCommand);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.after);
    EXPECT_EQ(server_command(Format::JsonMcpServers, *out).value(), kCommand.string());
    EXPECT_EQ(with_server(Format::JsonMcpServers, *out, kCommand).value(), *out);  // a second run changes nothing
  }
  // Taking the entry out gives back the user's text where the entry was added
  // beside other servers.
  const std::string theirs = "{\"mcpServers\":{\"a\":{\"command\":\"a\"},\"b\":{\"command\":\"b\"}}}";
  // The entry is added after "b", so removing it must also take the comma that was put in front of
  // it.
  EXPECT_EQ(without_server(Format::JsonMcpServers, with_server(Format::JsonMcpServers, theirs, kCommand).value()).value(),
            theirs);
  // Here the entry comes first, so the comma after it has to go instead, together with its line.
  EXPECT_EQ(without_server(Format::JsonMcpServers,
                           "{\"mcpServers\": {\n  \"vantrel\": {\"command\": \"x\"},\n  \"a\": {}\n}}")
                .value(),
            "{\"mcpServers\": {\n  \"a\": {}\n}}");
  // Removing the only server leaves an empty mcpServers object rather than dropping the key.
  EXPECT_EQ(without_server(Format::JsonMcpServers, "{\"mcpServers\":{\"vantrel\":{}}}").value(), "{\"mcpServers\":{}}");
  // A readable file without our entry is a success holding nullopt, which keeps "not wired" apart
  // from "unreadable".
  EXPECT_EQ(server_command(Format::JsonMcpServers, theirs).value(), std::nullopt);
}

TEST(ClientConfig, JsonItCannotReadIsLeftAlone) {
  // In order: a comment, a top level that is not an object, a duplicate key, servers held in an
  // array, and a missing value. Each must give an error, not a best guess.
  for (std::string_view text : {"{\n  // mine\n  \"a\": 1\n}", "[1, 2]", "{\"mcpServers\": {}, \"mcpServers\": {}}",
                                "{\"mcpServers\": [\"vantrel\"]}", "{\"a\": }"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(with_server(Format::JsonMcpServers, text, kCommand));
  }
}

TEST(ClientConfig, TomlEditsKeepCommentsAndOtherTables) {
  const std::string section = "[mcp_servers.vantrel]\ncommand = \"/home/u/.local/bin/tresk-mcp\"\nargs = []\n";
  const std::string theirs =
      "# my codex settings\nmodel = \"o3\" # the good one\n\n[mcp_servers.other]\ncommand = \"other\"\n";
  auto added = with_server(Format::CodexToml, theirs, kCommand);
  ASSERT_TRUE(added) << added.error();
  // A blank line is put between the user's text and the new section. The removal below has to take
  // that line out too, or the text would grow with each round trip.
  EXPECT_EQ(*added, theirs + "\n" + section);
  EXPECT_EQ(server_command(Format::CodexToml, *added).value(), kCommand.string());
  EXPECT_EQ(without_server(Format::CodexToml, *added).value(), theirs);
  EXPECT_EQ(with_server(Format::CodexToml, "", kCommand).value(), section);

  // Replaced in place, with its sub-table, before the user's next table.
  const std::string old = "a = 1\n[mcp_servers.vantrel]\ncommand = \"/old\"\n[mcp_servers.vantrel.env]\nX = \"1\"\n"
                          "[profiles.fast]\nmodel = \"m\"\n";
  // The old env sub-table goes with its parent. If it stayed, X would still apply to the new
  // command.
  EXPECT_EQ(with_server(Format::CodexToml, old, kCommand).value(),
            "a = 1\n" + section + "\n[profiles.fast]\nmodel = \"m\"\n");

  // Forms it does not edit: ours written inline, a broken file.
  EXPECT_FALSE(with_server(Format::CodexToml, "mcp_servers = { vantrel = { command = \"x\" } }\n", kCommand));
  EXPECT_FALSE(with_server(Format::CodexToml, "model = \n", kCommand));
  // Broken TOML is an error when reading as well, not an answer of "no entry".
  EXPECT_FALSE(server_command(Format::CodexToml, "[[[\n"));
}

TEST(ClientConfig, WritesOnlyTheUsersOwnFiles) {
  base::testing::TempDir dir;
  const auto edit = [](std::string_view text) { return with_server(Format::JsonMcpServers, text, kCommand); };
  const auto file = dir / "nested/mcp.json";
  // The missing "nested" directory is created on the way. The bool in the result tells whether the
  // edit changed anything: true here, false for the repeat below.
  auto made = edit_file(file, edit);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(*made);
  // A new file is private to its owner, while real.json further down keeps the 0644 it already
  // had.
  EXPECT_EQ(base::testing::mode_of(file), 0600u);
  EXPECT_FALSE(edit_file(file, edit).value());  // already wired

  // A link to the user's own file is written through and stays a link.
  ASSERT_TRUE(base::fs::write_file_atomic(dir / "real.json", std::string_view("{\"a\": 1}"), {.mode = 0644}));
  fs::create_symlink(dir / "real.json", dir / "link.json");
  ASSERT_TRUE(edit_file(dir / "link.json", edit).value());
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(server_command(Format::JsonMcpServers, base::fs::read_file(dir / "real.json").value()).value(),
            kCommand.string());
  EXPECT_EQ(base::testing::mode_of(dir / "real.json"), 0644u);

  // A file it cannot read is named and left as it was.
  ASSERT_TRUE(base::fs::write_file_atomic(dir / "bad.json", std::string_view("{ // no\n}")));
  auto bad = edit_file(dir / "bad.json", edit);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().find("bad.json") != std::string::npos);
  EXPECT_EQ(base::fs::read_file(dir / "bad.json").value(), "{ // no\n}");

  // The link's target does not exist, so there is no file to write through to, and the edit is
  // refused rather than creating one.
  fs::create_symlink(dir / "missing.json", dir / "dangling.json");
  EXPECT_FALSE(edit_file(dir / "dangling.json", edit));
  // For root, /etc/passwd would be the caller's own file and the refusal could not be observed, so
  // the check needs an ordinary user.
  if (::geteuid() != 0 && fs::exists("/etc/passwd")) {
    // Another user's file (root's) behind a link.
    fs::create_symlink("/etc/passwd", dir / "theirs.json");
    auto refused = write_target(dir / "theirs.json");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().find("belongs to another user") != std::string::npos);
  }
}

}  // namespace
}  // namespace tresk::maint::client_config
