/*
 * Cleans text taken from an export and words the errors raised while reading one. one_line and
 * fold both trim the ends, and is_truthy compares what fold returns. LineCounter alone keeps state
 * between calls: the last offset and its line. json_error passes the reader's message through
 * redacted before it goes into an ImportError.
 */
#include "text.hpp"

#include <fmt/format.h>

#include <cstring>

#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::import {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view raw) {
    // The test is on the decoded scalar, since a C1 control takes two bytes in UTF-8. Runs are not
    // collapsed: "a\r\nb" becomes "a", two spaces, "b".
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
      out.push_back(' ');
    } else {
      out.append(raw);
    }
  });
  return std::string(base::trimmed(out));
}

std::string fold(std::string_view text) {
  std::string out(base::trimmed(text));
  for (char& c : out) {
    // Bytes of a multi-byte UTF-8 sequence lie outside A to Z, so "Ü" passes unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_truthy(std::string_view text) {
  const std::string t = fold(text);
  return t == "1" || t == "true" || t == "yes" || t == "y" || t == "on";
}

std::optional<std::uint32_t> first_invalid_utf8_line(std::string_view text) {
  if (base::unicode::is_valid_utf8(text)) return std::nullopt;
  std::uint32_t line = 1;
  std::optional<std::uint32_t> found;
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view raw) {
    // An ill-formed subpart comes as U+FFFD without U+FFFD's own bytes.
    if (!found && c == 0xFFFD && raw != "\xEF\xBF\xBD") found = line;
    if (c == '\n') ++line;
  });
  return found.value_or(line);
}

std::uint32_t LineCounter::line_at(std::uint32_t offset) {
  // The cast cannot truncate: the size is below a 32-bit offset here.
  if (offset > text_.size()) offset = static_cast<std::uint32_t>(text_.size());
  if (offset < offset_) {
    offset_ = 0;
    line_ = 1;
  }
  const char* at = text_.data() + offset_;
  const char* const stop = text_.data() + offset;
  while (at < stop) {
    const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(stop - at));
    if (nl == nullptr) break;
    ++line_;
    at = static_cast<const char*>(nl) + 1;
  }
  offset_ = offset;
  return line_;
}

std::string redacted(std::string_view message) {
  // The reader quotes a value it found as `string "..."` (backslash escapes
  // inside), "integer `5`" or "floating point `1.5`"; a PIN may be any of
  // them. Nothing else it writes holds input text, except the backticked
  // spelling of an unknown variant.
  struct Quote {
    std::string_view opener;
    char closer;
    std::string_view replacement;
  };
  static constexpr Quote kQuotes[] = {{"string \"", '"', "a string"},
                                      {"integer `", '`', "an integer"},
                                      {"floating point `", '`', "a number"},
                                      {"unknown variant `", '`', "unknown variant"}};
  std::string out(message);
  for (const Quote& q : kQuotes) {
    std::size_t pos = 0;
    while ((pos = out.find(q.opener, pos)) != std::string::npos) {
      std::size_t i = pos + q.opener.size();
      while (i < out.size() && out[i] != q.closer) i += out[i] == '\\' ? 2 : 1;
      // A quote with no closer is replaced through the end of the text; the clamp is needed
      // because i can stand past the end after a trailing backslash.
      out.replace(pos, std::min(i + 1, out.size()) - pos, q.replacement);
      // Resumes after the replacement, so text already put in is not searched again.
      pos += q.replacement.size();
    }
  }
  return out;
}

ImportError json_error(const std::filesystem::path& path, const base::json::Error& e, std::string_view inner) {
  std::string where = inner.empty() ? std::string() : fmt::format("{}: ", inner);
  return ImportError::malformed(path, fmt::format("{}not a valid export: {} at line {} column {}", where,
                                                  redacted(e.message), e.pos.line, e.pos.column));
}

}  // namespace tresk::import
