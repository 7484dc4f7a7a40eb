#include "tresk/cli/output.hpp"

#include "tresk/base/terminal_text.hpp"

namespace tresk::cli {

using base::Breaks;
using base::escape_controls;

bool write_text(std::FILE* to, std::string_view text) {
  const std::string shown = escape_controls(text, Breaks::Keep);
  if (!shown.empty() && std::fwrite(shown.data(), 1, shown.size(), to) != shown.size()) return false;
  return std::fflush(to) == 0;
}

void out_line(std::string_view text) {
  std::string whole(text);
  whole.push_back('\n');
  write_text(stdout, whole);
}

void err_line(std::string_view text) {
  std::string whole(text);
  whole.push_back('\n');
  write_text(stderr, whole);
}

std::string one_line(std::string_view text) { return escape_controls(text, Breaks::Escape); }

}  // namespace tresk::cli
