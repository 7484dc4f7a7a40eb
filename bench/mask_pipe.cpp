// The reference of the exec stream bench: the masking library's own stream
// scan as a pipe filter. Reads the values (one per line) from the file named
// first, then copies standard input to standard output through one
// StreamScrubber, 64 KiB at a time.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tresk/mask/matcher.hpp"
#include "tresk/mask/pattern.hpp"
#include "tresk/mask/stream.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::vector<tresk::mask::Pattern> patterns;
  std::ifstream in(argv[1]);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    for (auto& p : tresk::mask::variants_for("V" + std::to_string(n++), line)) patterns.push_back(std::move(p));
  }
  auto matcher = tresk::mask::Matcher::build(patterns);
  if (!matcher) return 1;
  tresk::mask::StreamScrubber stream(*matcher);
  std::string out;
  std::vector<char> buf(64 * 1024);
  auto flush = [&] {
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t w = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (w <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
    out.clear();
    return true;
  };
  for (;;) {
    const ssize_t r = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (r < 0) return 1;
    if (r == 0) break;
    stream.feed(std::string_view(buf.data(), static_cast<std::size_t>(r)), out);
    if (!flush()) return 1;
  }
  stream.finish(out);
  return flush() ? 0 : 1;
}
