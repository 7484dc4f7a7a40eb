#include "text.hpp"

#include <fmt/format.h>

#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::import {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view raw) {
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

std::string redacted(std::string_view message) {
  // The reader quotes a found string as `string "..."` with backslash
  // escapes inside; nothing else it writes holds input text, except the
  // backticked spelling of an unknown variant.
  std::string out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t at = message.find("string \"", pos);
    if (at == std::string_view::npos) {
      out.append(message.substr(pos));
      break;
    }
    out.append(message.substr(pos, at - pos));
    out.append("a string");
    std::size_t i = at + 8;
    while (i < message.size() && message[i] != '"') i += message[i] == '\\' ? 2 : 1;
    pos = std::min(i + 1, message.size());
  }
  if (const auto v = out.find("unknown variant `"); v != std::string::npos) {
    const auto close = out.find('`', v + 17);
    if (close != std::string::npos) out.replace(v, close - v + 1, "unknown variant");
  }
  return out;
}

ImportError json_error(const std::filesystem::path& path, const base::json::Error& e, std::string_view inner) {
  std::string where = inner.empty() ? std::string() : fmt::format("{}: ", inner);
  return ImportError::malformed(
      path, fmt::format("{}not a valid export: {} at line {} column {}", where, redacted(e.message), e.pos.line,
                        e.pos.column));
}

}  // namespace tresk::import
