#pragma once
// An RFC 4180 CSV reader: comma-separated fields, double-quoted fields that
// may hold commas, line breaks and doubled quotes, records ended by CRLF, LF
// or a lone CR, and a leading UTF-8 byte order mark skipped.
//
// Two liberties that real exports need: a quote inside an unquoted field is
// kept as a character, and the last record may lack its line break. Anything
// after a closing quote other than a comma or a line break, and a quoted
// field that never closes, are errors with the line they are on.
//
// Fields are held in zeroing buffers: an export's cells are its values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::import {

struct CsvRecord {
  std::uint32_t line = 0;  // the line the record starts on, 1-based
  std::vector<base::SecretString> fields;

  // A line with nothing on it: one empty field.
  bool blank() const { return fields.size() == 1 && fields.front().empty(); }
};

struct CsvError {
  std::uint32_t line = 0;
  std::string message;  // never quotes the text
};

class CsvReader {
 public:
  // `text` must stay alive and unchanged while the reader is used.
  explicit CsvReader(std::string_view text);

  // The next record, or absent at the end of the text.
  std::expected<std::optional<CsvRecord>, CsvError> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
};

}  // namespace tresk::import
