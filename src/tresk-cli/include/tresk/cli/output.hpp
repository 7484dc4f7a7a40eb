#pragma once
// The tool's two streams: results as whole lines on standard output, notices
// and warnings on standard error. Each call writes its text and flushes, so
// that output and prompts interleave in order.
//
// Everything the tool prints goes through `write_text`, which escapes the
// control characters in it (line feeds and tabs stay): names, directories,
// reasons and error details come from the vault or from other processes, and
// must not be able to drive the terminal. The one exception is the value that
// `get` was asked for, written to the descriptor as it is.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tresk::cli {

// Writes `text` with its controls escaped and flushes; false when the write
// failed.
bool write_text(std::FILE* to, std::string_view text);

void out_line(std::string_view text);
void err_line(std::string_view text);

// One field inside a line (a name, a working directory, a reason): its line
// feeds and tabs are escaped as well, so that it cannot pose as a line of
// its own.
std::string one_line(std::string_view text);

// Text built for the terminal piece by piece: the tool's own words go in as
// they are, and text from outside (names, scopes, descriptions) only through
// `field`, escaped as `one_line` escapes it. It is safe as it stands, so
// `write_shown` writes it without a second pass over it.
class ShownText {
 public:
  // The tool's own words: a literal, never text from outside.
  struct Own {
    consteval Own(const char* literal) : text(literal) {}
    std::string_view text;
  };

  ShownText& own(Own words) {
    text_ += words.text;
    return *this;
  }
  // Control characters, line feeds and tabs escaped.
  ShownText& field(std::string_view text);
  // The same, then spaces up to `width` characters shown.
  ShownText& padded_field(std::string_view text, std::size_t width);
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Writes `text` as it stands and flushes; false when the write failed.
bool write_shown(std::FILE* to, const ShownText& text);

// Several lines that go out in one write, each escaped as out_line would.
class Lines {
 public:
  // The line `head` followed by `rest`.
  Lines& line(std::string_view head, std::string_view rest = {});
  bool write(std::FILE* to) const;

 private:
  std::string shown_;
};

}  // namespace tresk::cli
