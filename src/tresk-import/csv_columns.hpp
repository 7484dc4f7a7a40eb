#pragma once
// The columns of the three CSV formats, by the header text that names them.
// One table serves both telling a dialect from its header row and reading
// the rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/import/format.hpp"

namespace tresk::import {

enum class Column : std::uint8_t {
  Name,
  Url,
  Username,
  Password,
  Totp,
  Notes,
  Tags,
  Favorite,
  Archived,
  Folder,
  Collections,  // Bitwarden's organisation exports: names joined by commas
  Type,
  CustomFields,  // Bitwarden's "fields": "name: value" lines
  Reprompt,
  Unmapped,  // kept in the notes under its header text
};
inline constexpr std::size_t kColumnCount = static_cast<std::size_t>(Column::Unmapped) + 1;

// The column a header cell names in `format`; `header` is folded (fold()).
Column column_of(Format format, std::string_view header);

// The CSV dialect of a folded header row, or absent.
std::optional<Format> csv_dialect(const std::vector<std::string>& headers);

}  // namespace tresk::import
