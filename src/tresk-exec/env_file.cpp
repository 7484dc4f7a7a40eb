/*
 * Reads KEY=VALUE files into a list of names and secret values. The text parser works line by line
 * on a view and stops at the first bad line; the file parser reads the bytes, checks that they are
 * UTF-8 and adds the path to any error. File order and duplicate names are kept, so the caller
 * decides which entry wins.
 */
#include "tresk/exec/env_file.hpp"

#include <fmt/format.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::exec {
namespace {

// ASCII letters, digits and underscore, with no digit first. The comparisons are spelled out, so
// the locale has no influence.
bool is_env_name(std::string_view key) {
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// An error gives the line number but not the line's text, which might hold a value. Blank lines
// and comments count, so the number matches what an editor shows.
std::expected<std::vector<EnvEntry>, std::string> parse_env_text(std::string_view text) {
  std::vector<EnvEntry> out;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    ++number;
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A newline at the very end moves `start` to the end of the text and does not produce one more
    // line.
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    line = base::unicode::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The first equals sign divides the line, so "A=b=c" gives A the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(fmt::format("line {} is not KEY=VALUE", number));
    const std::string_view key = base::unicode::trim(line.substr(0, eq));
    if (!is_env_name(key)) return std::unexpected(fmt::format("line {}: invalid env var name", number));
    std::string_view value = base::unicode::trim(line.substr(eq + 1));
    // One outer pair of quotes is removed after trimming, so spaces inside them survive. There are
    // no escapes, and the size check keeps a single quote character as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out.push_back({std::string(key), base::SecretString(value)});
  }
  return out;
}

std::expected<std::vector<EnvEntry>, base::Error> parse_env_file(const std::string& path) {
  // The contents may be secret, so they are read into a secret buffer; `text` is a view into it
  // and must not outlive it.
  auto bytes = base::fs::read_file_secret(path);
  if (!bytes) {
    return std::unexpected(base::Error(fmt::format("reading --env-from {}", path))
                               .caused_by(bytes.error().code.message(), bytes.error().code));
  }
  const std::string_view text = base::as_view(*bytes);
  // Checked before parsing, because the trimming works on Unicode text.
  if (!base::unicode::is_valid_utf8(text))
    return std::unexpected(base::Error(fmt::format("reading --env-from {}", path)).caused_by("stream did not contain valid UTF-8"));
  auto entries = parse_env_text(text);
  if (!entries) return std::unexpected(base::Error(fmt::format("parsing {}", path)).caused_by(entries.error()));
  return std::move(*entries);
}

}  // namespace tresk::exec
