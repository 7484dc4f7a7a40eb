#pragma once
// Small text helpers shared by the readers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/base/json_document.hpp"
#include "tresk/import/error.hpp"

namespace tresk::import {

// The text on one line: every control character (C0, DEL, C1) becomes a
// space and the ends are trimmed. Names and labels from an export end up in
// terminal output, where a stray escape sequence must not act.
std::string one_line(std::string_view text);

// ASCII letters lower-cased, ends trimmed: how header cells and type names
// are matched.
std::string fold(std::string_view text);

// "1", "true", "yes", "y", "on" in any letter case.
bool is_truthy(std::string_view text);

// The 1-based line of the first byte that is not part of valid UTF-8, or
// absent when the whole text is valid.
std::optional<std::uint32_t> first_invalid_utf8_line(std::string_view text);

// Line numbers of byte offsets asked for in rising order, each counted on
// from the one before, so that naming every item of an export reads the
// text once. An offset before the last one counts again from the start.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::uint32_t line_at(std::uint32_t offset);

 private:
  std::string_view text_;
  std::uint32_t offset_ = 0;
  std::uint32_t line_ = 1;
};

// A JSON reader's error text without the strings it quotes: "invalid type:
// string \"hunter2\", expected a sequence" must not carry a value into an
// error message.
std::string redacted(std::string_view reader_message);

// The reader's error as an ImportError naming `path` (and `inner`, the
// member of an archive, when given), with its line and column.
ImportError json_error(const std::filesystem::path& path, const base::json::Error& e, std::string_view inner = {});

}  // namespace tresk::import
