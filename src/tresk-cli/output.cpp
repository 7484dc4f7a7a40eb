/*
 * Text bound for a terminal has its control characters turned into visible escapes here, then goes
 * to the stream's descriptor past the stdio buffer. The free functions escape and write in one
 * step, while ShownText and Lines gather escaped text first and are written whole later. Line
 * breaks survive in whole texts and lines but are escaped inside single fields.
 */
#include "tresk/cli/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "tresk/base/io.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/base/terminal_text.hpp"

namespace tresk::cli {

using base::Breaks;
using base::escape_controls;

namespace {

// Straight to the descriptor after whatever the stream still holds: the
// text goes out at once either way, and the stream's first write would cost
// an fstat and a buffer for nothing.
bool write_through(std::FILE* to, std::string_view text) {
  if (std::fflush(to) != 0) return false;
  const int fd = ::fileno(to);
  // A stream with no descriptor cannot be bypassed, so its text goes through fwrite and a second
  // flush.
  if (fd < 0) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), to) != text.size()) return false;
    return std::fflush(to) == 0;
  }
  return base::write_all(fd, text).has_value();
}

}  // namespace

bool write_text(std::FILE* to, std::string_view text) {
  return write_through(to, escape_controls(text, Breaks::Keep));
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

ShownText& ShownText::field(std::string_view text) {
  base::append_escaped_controls(text_, text, Breaks::Escape);
  return *this;
}

ShownText& ShownText::padded_field(std::string_view text, std::size_t width) {
  const std::size_t start = text_.size();
  base::append_escaped_controls(text_, text, Breaks::Escape);
  // The pad is counted on the escaped cell: `a` and ESC show as five characters, so width 8 adds
  // three spaces. Count before appending, which may move text_ and leave this view dangling.
  const std::string_view cell = std::string_view(text_).substr(start);
  const std::size_t shown = base::char_count(cell);
  if (shown < width) text_.append(width - shown, ' ');
  return *this;
}

bool write_shown(std::FILE* to, const ShownText& text) { return write_through(to, text.view()); }

Lines& Lines::line(std::string_view head, std::string_view rest) {
  base::append_escaped_controls(shown_, head, Breaks::Keep);
  base::append_escaped_controls(shown_, rest, Breaks::Keep);
  shown_ += '\n';
  return *this;
}

bool Lines::write(std::FILE* to) const { return write_through(to, shown_); }

}  // namespace tresk::cli
