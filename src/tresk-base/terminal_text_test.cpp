#include "tresk/base/terminal_text.hpp"

#include <gtest/gtest.h>

namespace tresk::base {
namespace {

TEST(EscapeControls, MakesTerminalControlsVisible) {
  struct Case {
    std::string_view text;
    std::string_view field;  // Breaks::Escape
    std::string_view block;  // Breaks::Keep
  };
  const Case cases[] = {
      {"plain name é €", "plain name é €", "plain name é €"},
      // OSC 52 would write the clipboard; BEL ends it.
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07", "\\x1b]52;c;aGk=\\x07"},
      // CR would let a name overwrite the start of its own line.
      {"ok\r\x1b[2Kfake", "ok\\r\\x1b[2Kfake", "ok\\r\\x1b[2Kfake"},
      {"a\nb\tc", "a\\nb\\tc", "a\nb\tc"},
      {std::string_view("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
      // C1 CSI (U+009B) is a control sequence introducer on many terminals.
      {"x\xc2\x9b" "2Jy", "x\\u{9b}2Jy", "x\\u{9b}2Jy"},
      // U+00A0 is past C1 and stays.
      {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
      // A lone C1 byte or a cut sequence is not text.
      {"\x9b" "31m\xe2\x82", "\\x9b31m\\xe2\\x82", "\\x9b31m\\xe2\\x82"},
      {"back\\slash", "back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.field) << c.field;
    EXPECT_EQ(escape_controls(c.text, Breaks::Keep), c.block) << c.block;
  }
}

// Printable runs are passed over several bytes at a time: a control or
// a byte outside ASCII is still found wherever it stands in a long run,
// and the bytes around it are kept.
TEST(EscapeControls, FindsEachControlAnywhereInALongRun) {
  struct Special {
    std::string_view bytes;
    std::string_view escaped;
  };
  const Special specials[] = {
      {std::string_view("\0", 1), "\\x00"}, {"\x1f", "\\x1f"}, {"\x7f", "\\x7f"}, {"\n", "\\n"},
      {"\x80", "\\x80"},                     {"\xff", "\\xff"}, {"\xc2\x9b", "\\u{9b}"}, {"\xc3\xa9", "\xc3\xa9"},
  };
  const std::string run = "~ !0123456789abcdefghijklmnopqrstuvwxyz}";
  for (const auto& sp : specials) {
    for (std::size_t at = 0; at <= run.size(); ++at) {
      const std::string text = run.substr(0, at) + std::string(sp.bytes) + run.substr(at);
      const std::string want = run.substr(0, at) + std::string(sp.escaped) + run.substr(at);
      EXPECT_EQ(escape_controls(text), want) << sp.escaped << " at " << at;
    }
  }
  EXPECT_EQ(escape_controls(run), run);
  std::string out = "kept\n";
  append_escaped_controls(out, "a\x1b" + run);
  EXPECT_EQ(out, "kept\na\\x1b" + run);
}

}  // namespace
}  // namespace tresk::base
