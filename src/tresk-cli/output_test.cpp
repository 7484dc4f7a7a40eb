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
