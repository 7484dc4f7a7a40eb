#include "tresk/mcp/line_reader.hpp"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace tresk::mcp {
namespace {

// Everything `input` yields as lines; oversized ones marked with "!".
std::vector<std::string> lines_of(const std::string& input, std::size_t max_line) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      // Small pieces, so lines cross reads.
      const auto n = ::write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 7));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], max_line);
  std::vector<std::string> out;
  for (;;) {
    auto r = reader.next();
    if (r.status != LineReader::Status::Line) break;
    out.push_back(r.oversized ? "!" + r.line.substr(0, 3) : r.line);
  }
  writer.join();
  ::close(fds[0]);
  return out;
}

TEST(LineReader, SplitsLinesAndDropsCarriageReturns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of("a\nbb\r\n\ncc", 64), (V{"a", "bb", "", "cc"}));
  EXPECT_EQ(lines_of("", 64), V{});
  EXPECT_EQ(lines_of("x\r\n", 64), V{"x"});
}

TEST(LineReader, SkipsTheRestOfAnOversizedLineAndGoesOn) {
  using V = std::vector<std::string>;
  const std::string big(200, 'z');
  EXPECT_EQ(lines_of("ok\n" + big + "\nnext\n", 64), (V{"ok", "!zzz", "next"}));
  // A line of exactly the bound is fine; one byte more is not.
  EXPECT_EQ(lines_of(std::string(64, 'a') + "\n" + std::string(65, 'b') + "\nc", 64),
            (V{std::string(64, 'a'), "!bbb", "c"}));
  EXPECT_EQ(lines_of(big, 64), V{"!zzz"});
}

}  // namespace
}  // namespace tresk::mcp
