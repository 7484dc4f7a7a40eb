/*
 * Runs the marker writer against a real temporary directory and compares the resulting text, then
 * checks the probes that read the marker and the registration files. The writer's tests share a
 * fixture that seeds the file, reads it back and lists its keys. Exact text matters here, because
 * spacing, member order and number spelling are part of what is promised.
 */
#include "server/install_marker.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"
#include "server/probes.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/json_document.hpp"

namespace tresk::daemon::server {
namespace {

using testing::ScopedEnv;

// Each test gets its own temporary directory and a fixed HOME, which makes the home and
// install_dir members predictable. The "state" directory below it does not exist until `write` or
// the code under test creates it.
class InstallMarkerTest : public ::testing::Test {
 protected:
  InstallMarkerTest() : home_("HOME", "/home/tester") {}

  std::filesystem::path dir() const { return tmp_.path() / "state"; }
  void write(std::string_view text) {
    std::filesystem::create_directories(dir());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the writer under test reads the file.
    std::ofstream(dir() / "install.json") << text;
  }
  // A file that cannot be read gives an empty string, so a search for an expected member then
  // fails as an ordinary expectation.
  std::string text() const { return base::fs::read_file(dir() / "install.json").value_or(""); }
  // Lists the top-level names in the order the parser yields them, so a comparison also checks
  // sorting. Text that does not parse, or is not an object, gives an empty list.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    const std::string t = text();
    auto doc = base::json::Document::parse(t);
    if (!doc || doc->root().type != base::json::Type::Object) return out;
    for (const auto& m : doc->children(doc->root())) out.emplace_back(m.key());
    return out;
  }

  testing::TempDir tmp_;
  ScopedEnv home_;
};

TEST_F(InstallMarkerTest, FreshMarkerHoldsTheSixMembersInKeyOrder) {
  // The directory does not exist yet.
  ASSERT_TRUE(write_install_marker(dir(), "keychain", false));
  EXPECT_EQ(keys(), (std::vector<std::string>{"biometric", "home", "install_dir", "installed_at", "installer_version",
                                              "unlock_mode"}));
  const std::string t = text();
  EXPECT_EQ(t.front(), '{');
  EXPECT_EQ(t.back(), '}');
  // Pins the two-space indent, the space after the colon and one member per line.
  EXPECT_NE(t.find("\n  \"biometric\": false,\n"), std::string::npos);
  EXPECT_NE(t.find("\"home\": \"/home/tester\""), std::string::npos);
  EXPECT_NE(t.find("\"install_dir\": \"/home/tester/.tresk/bin\""), std::string::npos);
  EXPECT_NE(t.find("\"installer_version\": \"1.8.0\""), std::string::npos);
  EXPECT_NE(t.find("\"unlock_mode\": \"keychain\""), std::string::npos);
  // The time itself depends on the clock, so only the closing Z of the timestamp is looked for.
  EXPECT_NE(t.find("Z\""), std::string::npos);
  // No temporary file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(InstallMarkerTest, KeepsTheInstallersMembersAndReplacesTheDaemonsOwn) {
  // The seeded home differs from HOME on purpose: seeing "/elsewhere" afterwards shows that the
  // present member won. The nested object has z before a, so the output must swap them.
  write(R"({"hooks_dir":"/opt/hooks","home":"/elsewhere","installed_at":"2020-01-01T00:00:00Z",)"
        R"("unlock_mode":"keychain","extra":{"z":1,"a":[1.50,null,"x\n"]}})");
  ASSERT_TRUE(write_install_marker(dir(), "no_keychain", true));
  const std::string t = text();
  EXPECT_NE(t.find("\"hooks_dir\": \"/opt/hooks\""), std::string::npos);
  EXPECT_NE(t.find("\"home\": \"/elsewhere\""), std::string::npos);
  // The new time is unknown, so the test checks that the old one is gone.
  EXPECT_EQ(t.find("2020-01-01"), std::string::npos);
  EXPECT_NE(t.find("\"unlock_mode\": \"no_keychain\""), std::string::npos);
  EXPECT_NE(t.find("\"biometric\": true"), std::string::npos);
  // Nested members are sorted too; numbers and escapes survive.
  EXPECT_NE(t.find("\"extra\": {\n    \"a\": [\n      1.50,\n      null,\n      \"x\\n\"\n    ],\n    \"z\": 1\n  }"),
            std::string::npos)
      << t;
  EXPECT_EQ(keys().front(), "biometric");
  // Reads the file back through the daemon's own reader, so writer and reader must agree on the
  // names and types of both members.
  auto content = marker_content(dir());
  EXPECT_EQ(content.unlock_mode, "no_keychain");
  EXPECT_EQ(content.biometric, true);
}

TEST_F(InstallMarkerTest, OtherJsonStaysAndBrokenJsonStartsAfresh) {
  write("[]");
  ASSERT_TRUE(write_install_marker(dir(), "keychain", false));
  EXPECT_EQ(text(), "[]");

  // The closing brace is missing, so parsing fails and hooks_dir is lost with the rest; the six
  // members are those of a fresh marker.
  write(R"({"hooks_dir":"/opt/hooks")");
  ASSERT_TRUE(write_install_marker(dir(), "keychain", false));
  EXPECT_EQ(keys().size(), 6u);
  EXPECT_EQ(text().find("hooks_dir"), std::string::npos);
}

TEST_F(InstallMarkerTest, AFailedWriteLeavesTheOldMarker) {
  write(R"({"unlock_mode":"keychain"})");
  // Fails the rename with EIO, the step that would have put the new text in place of the old.
  base::fs::testing::ScopedFault fault(base::fs::testing::Step::rename, EIO);
  EXPECT_FALSE(write_install_marker(dir(), "no_keychain", false));
  EXPECT_EQ(text(), R"({"unlock_mode":"keychain"})");
}

TEST(ProbesTest, RegistrationsNeedTheExactMarkers) {
  testing::TempDir home;
  // Without a home the answer is unknown, which is kept apart from false, the answer for a home
  // that lacks the files.
  EXPECT_EQ(mcp_registered(std::nullopt), std::nullopt);
  EXPECT_EQ(hooks_registered(std::nullopt), std::nullopt);
  EXPECT_EQ(mcp_registered(home.path()), false);
  EXPECT_EQ(hooks_registered(home.path()), false);

  // The longer name must not match, while the exact quoted name counts even as a plain value
  // outside mcpServers.
  const std::pair<std::string, bool> claude[] = {
      {R"({"mcpServers":{"vantrelx":{}}})", false},
      {R"({"projects":{"notes":"vantrel"}})", true},
      {"\"vantrel\" \xff", false},  // not UTF-8
  };
  for (const auto& [text, expected] : claude) {
    std::ofstream(home.path() / ".claude.json") << text;
    EXPECT_EQ(mcp_registered(home.path()), expected) << text;
  }
  std::filesystem::create_directories(home.path() / ".claude");
  // The content is a bare command line and not JSON, yet it counts, so the probe depends on the
  // script's name in the text.
  std::ofstream(home.path() / ".claude" / "settings.json") << "bash ~/.tresk/hooks/vantrel-pre-bash.sh";
  EXPECT_EQ(hooks_registered(home.path()), true);
}

TEST(ProbesTest, MarkerPresenceAndDirectory) {
  testing::TempDir dir;
  // A bare file name has no directory part, so there is no place to look for a marker.
  EXPECT_EQ(marker_dir("vault.tresk"), std::nullopt);
  EXPECT_EQ(marker_dir("/a/b/vault.tresk"), std::filesystem::path("/a/b"));
  EXPECT_EQ(marker_present(std::nullopt), std::nullopt);
  EXPECT_EQ(marker_present(dir.path()), false);
  EXPECT_EQ(marker_content(dir.path()).unlock_mode, "unknown");
  // A string where a boolean belongs reads as no value, while the file still counts as present.
  std::ofstream(dir.path() / "install.json") << R"({"biometric":"yes"})";
  EXPECT_EQ(marker_present(dir.path()), true);
  EXPECT_EQ(marker_content(dir.path()).biometric, std::nullopt);
}

}  // namespace
}  // namespace tresk::daemon::server
