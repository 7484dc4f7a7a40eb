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

TEST(LineReader, KeepsNoCopyOfWhatItHandedOut) {
  // A line handed out leaves only zeros where it was; what is not read yet
  // is kept. Also for a line long enough to make the buffer grow, and for
  // an oversized one.
  const std::string typed = "typed-by-the-user";
  const std::string reply = R"({"id":1000000,"result":{"action":"accept","content":{"value":")" + typed + R"("}}})";
  struct Case {
    std::string input;
    std::size_t lines;  // to read before looking
    std::size_t max_line;
  };
  const Case cases[] = {
      {"first\n" + reply + "\nnot-read-yet\n", 2, 1000},
      {std::string(100'000, 'p') + typed + "\n" + reply + "\nnot-read-yet\n", 2, 150'000},
      {reply + std::string(200, 'q') + "\nnot-read-yet\n", 1, 64},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::string_view rest = c.input;
      while (!rest.empty()) {
        const auto n = ::write(fds[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fds[1]);
    });
    {
      LineReader reader(fds[0], c.max_line);
      for (std::size_t i = 0; i < c.lines; ++i) ASSERT_EQ(reader.next().status, LineReader::Status::Line);
      EXPECT_EQ(reader.held().find(typed), std::string_view::npos);
      EXPECT_EQ(reader.held().find("first"), std::string_view::npos);
      // The rest is read on: the next line is still whole.
      auto next = reader.next();
      EXPECT_EQ(next.line, "not-read-yet");
    }
    writer.join();
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace tresk::mcp
