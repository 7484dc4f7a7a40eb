// The tool's output: what reaches the descriptor, escaped, in order with
// anything the stream still held.
#include "tresk/cli/output.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tresk/base/terminal_text.hpp"

namespace tresk::cli {
namespace {

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

// A padded cell is filled to its width in characters shown: ASCII by its
// bytes, escapes counted as the characters they show, wide and combining
// text by scalar, and a cell at or over the width gets no padding.
TEST(Output, PaddedFieldFillsToTheCharactersShown) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      {"abc", "abc     "},
      {"", "        "},
      {"abcdefgh", "abcdefgh"},
      {"abcdefghij", "abcdefghij"},
      {"a\x1b", "a\\x1b   "},                                    // the escape shows four characters
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87      "},  // two CJK characters
      {"e\xcc\x81", "e\xcc\x81      "},                          // a combining accent is a scalar
      {"caf\xc3\xa9", "caf\xc3\xa9    "},
      {"bad \xc3", "bad \\xc3"},                                 // ill-formed: shown escaped, 8 wide
  };
  for (const Case& c : cases) {
    ShownText out;
    out.own("|").padded_field(c.text, 8).own("|");
    EXPECT_EQ(out.view(), "|" + std::string(c.shown) + "|") << c.text;
  }
}

TEST(Output, TextFollowsWhatTheStreamHeldAndIsEscaped) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("held ", f);  // still in the stream's buffer
  ASSERT_TRUE(write_text(f, "a\tb\x1b[2J\n"));
  std::fputs("after\n", f);
  std::fflush(f);
  EXPECT_EQ(contents(f), "held a\tb\\x1b[2J\nafter\n");
  std::fclose(f);
}

// Lines written at once read as the same lines written one by one.
TEST(Output, LinesGoOutInOneWriteAsSeparateLinesWould) {
  const struct {
    std::string_view head, rest;
  } lines[] = {
      {"socket:     ", "/tmp/x\x1b]0;t\a.sock"},
      {"vault:      ", "caf\xc3\xa9 \xc3"},
      {"state:      ", "a\nb\tc\r"},
      {"", ""},
  };
  Lines out;
  std::string expected;
  for (const auto& l : lines) {
    out.line(l.head, l.rest);
    expected += base::escape_controls(std::string(l.head) + std::string(l.rest) + "\n", base::Breaks::Keep);
  }
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(out.write(f));
  EXPECT_EQ(contents(f), expected);
  std::fclose(f);
}

}  // namespace
}  // namespace tresk::cli
