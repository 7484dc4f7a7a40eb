#include "tresk/import/csv.hpp"

namespace tresk::import {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.starts_with(kBom)) pos_ = kBom.size();
}

std::expected<std::optional<CsvRecord>, CsvError> CsvReader::next() {
  if (pos_ >= text_.size()) return std::optional<CsvRecord>();
  CsvRecord record;
  record.line = line_;
  const std::size_t n = text_.size();

  // A line break at `pos_`: CRLF, LF or a lone CR. Consumes it.
  auto take_break = [&]() -> bool {
    if (text_[pos_] == '\r') {
      ++pos_;
      if (pos_ < n && text_[pos_] == '\n') ++pos_;
      ++line_;
      return true;
    }
    if (text_[pos_] == '\n') {
      ++pos_;
      ++line_;
      return true;
    }
    return false;
  };

  while (true) {
    base::SecretString field;
    if (pos_ < n && text_[pos_] == '"') {
      const std::uint32_t opened_on = line_;
      ++pos_;
      while (true) {
        const std::size_t quote = text_.find('"', pos_);
        if (quote == std::string_view::npos) {
          return std::unexpected(CsvError{opened_on, "a quoted field is not closed"});
        }
        const std::string_view chunk = text_.substr(pos_, quote - pos_);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          // Line breaks inside a field still count as lines of the file.
          if (chunk[i] == '\n' || (chunk[i] == '\r' && (i + 1 == chunk.size() || chunk[i + 1] != '\n'))) ++line_;
        }
        field.append(chunk);
        pos_ = quote + 1;
        if (pos_ < n && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
      if (pos_ < n && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') {
        return std::unexpected(CsvError{line_, "text after the closing quote of a field"});
      }
    } else {
      const std::size_t end = text_.find_first_of(",\r\n", pos_);
      const std::size_t stop = end == std::string_view::npos ? n : end;
      field.append(text_.substr(pos_, stop - pos_));
      pos_ = stop;
    }
    record.fields.push_back(std::move(field));
    if (pos_ >= n) break;
    if (text_[pos_] == ',') {
      ++pos_;  // a comma at the very end leaves one more, empty field
      continue;
    }
    take_break();
    break;
  }
  return std::optional<CsvRecord>(std::move(record));
}

}  // namespace tresk::import
