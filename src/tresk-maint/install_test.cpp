/*
 * Checks the generated texts as strings, with nothing installed or run. Unit command lines go
 * through unit_file and back through exec_start_words, while the script, baseline and layout are
 * compared with literal text.
 */
#include "tresk/maint/install.hpp"

#include <gtest/gtest.h>

namespace tresk::maint::install {
namespace {

TEST(InstallTexts, UnitCommandLineSurvivesAwkwardPaths) {
  // The last case mixes the rules: its program path only gets % doubled and stays unquoted, while
  // its socket needs $ doubled, the quotes and backslash escaped, and quotes around the whole
  // word.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/home/u/.local/bin/treskd", "/run/user/1000/tresk.sock"},
      {"/home/a b/.local/bin/treskd", "/home/a b/.tresk/tresk.sock"},
      {"/home/100%/bin/treskd", "/tmp/$HOME/\"q\"/s\\x.sock"},
  };
  for (const auto& [treskd, socket] : cases) {
    SCOPED_TRACE(treskd);
    const auto unit = unit_file(treskd, socket, 900);
    EXPECT_EQ(exec_start_words(unit),
              (std::vector<std::string>{treskd, "--foreground", "--socket", socket, "--idle-lock-secs", "900"}));
  }
  // A round trip would also pass if writer and reader shared a mistake, so the exact written forms
  // are pinned here.
  EXPECT_EQ(unit_word("/plain/path"), "/plain/path");
  EXPECT_EQ(unit_word("/a b"), "\"/a b\"");
  EXPECT_EQ(unit_word("50%"), "50%%");
  EXPECT_TRUE(unit_file("/t", "/s", 900).find("\nWantedBy=default.target\n") != std::string::npos);
}

TEST(InstallTexts, SessionScriptAndBaseline) {
  const auto script = session_script("/home/o'neil/.local/bin/tresk");
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_NE(script.find("TRESK='/home/o'\\''neil/.local/bin/tresk'\n"), std::string::npos);
  EXPECT_NE(script.find("grep -Eq '^state:[[:space:]]+locked'"), std::string::npos);
  EXPECT_EQ(baseline_json({{"tresk", "ab"}, {"treskd", "cd"}}),
            "{\n  \"version\": 1,\n  \"binaries\": {\n    \"tresk\": \"ab\",\n    \"treskd\": \"cd\"\n  }\n}\n");
  const auto l = layout_for("/home/u");
  EXPECT_EQ(l.unit, "/home/u/.config/systemd/user/treskd.service");
  EXPECT_EQ(l.bin, "/home/u/.local/bin");
}

}  // namespace
}  // namespace tresk::maint::install
