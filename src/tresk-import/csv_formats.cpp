// The three CSV formats: 1Password, Bitwarden and the browsers' password
// exports. Each row is a login (or, in Bitwarden's, a secure note); columns
// the vault has no place for go into the notes under their header text.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "csv_columns.hpp"
#include "text.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/import/csv.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;

struct Header {
  std::vector<Column> columns;
  std::vector<std::string> texts;  // as written, for note labels
  std::uint32_t line = 0;

  bool has(Column c) const { return std::find(columns.begin(), columns.end(), c) != columns.end(); }
};

// Splits at any of `separators`, trimming each part and dropping empty ones.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, pos), text.size());
    const std::string_view part = base::trimmed(text.substr(pos, end - pos));
    if (!part.empty()) parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

std::optional<std::string> missing_column(const Header& h, Format format) {
  switch (format) {
    case Format::BitwardenCsv:
      if (!h.has(Column::Name)) return "the header row has no \"name\" column";
      if (!h.has(Column::Password)) return "the header row has no \"login_password\" column";
      return std::nullopt;
    case Format::OnePasswordCsv:
    case Format::BrowserCsv:
      if (!h.has(Column::Password)) return "the header row has no \"password\" column";
      if (!h.has(Column::Name) && !h.has(Column::Url)) return "the header row has no name, title or URL column";
      return std::nullopt;
    case Format::OnePux:
    case Format::BitwardenJson: break;
  }
  return "not a CSV format";
}

ImportItem map_row(const Header& header, const CsvRecord& row, Format format) {
  // The first non-empty cell of a column (an export may carry both "name"
  // and "title"), found in one pass over the row.
  std::array<std::optional<std::size_t>, kColumnCount> first;
  for (std::size_t i = 0; i < header.columns.size(); ++i) {
    auto& at = first[static_cast<std::size_t>(header.columns[i])];
    if (!at && !base::trimmed(row.fields[i].view()).empty()) at = i;
  }
  auto cell = [&](Column c) -> std::string_view {
    const auto& at = first[static_cast<std::size_t>(c)];
    return at ? row.fields[*at].view() : std::string_view();
  };

  std::vector<std::string_view> urls;
  if (format == Format::BitwardenCsv) {
    urls = split(cell(Column::Url), ",");
  } else if (const auto u = base::trimmed(cell(Column::Url)); !u.empty()) {
    urls.push_back(u);
  }
  std::string name(base::trimmed(cell(Column::Name)));
  // Firefox names nothing; a login is known by its site.
  if (name.empty() && !urls.empty()) name = url_host(urls.front());

  const bool note = format == Format::BitwardenCsv && fold(cell(Column::Type)) == "note";
  ItemBuilder b(fmt::format("line {}", row.line), name, note ? SecretKind::SecureNote : SecretKind::Login);
  if (note) {
    b.set_value(base::SecretString(cell(Column::Notes)));
    b.add_field("password", FieldKind::Password, "Password", cell(Column::Password));
  } else {
    b.set_value(base::SecretString(cell(Column::Password)));
    b.add_notes_text(cell(Column::Notes));
  }
  b.add_field("username", FieldKind::Text, std::nullopt, cell(Column::Username));
  if (!urls.empty()) b.add_field("url", FieldKind::Url, std::nullopt, urls.front());
  b.add_field("otp", FieldKind::Totp, std::nullopt, cell(Column::Totp));
  for (std::size_t i = 1; i < urls.size(); ++i) b.add_note("URL", urls[i]);

  for (std::size_t i = 0; i < header.columns.size(); ++i) {
    const std::string_view value = row.fields[i].view();
    if (base::trimmed(value).empty()) continue;
    switch (header.columns[i]) {
      case Column::Tags:
        for (std::string_view t : split(value, ",;")) b.add_tag(t);
        break;
      case Column::Favorite:
        if (is_truthy(value)) b.set_pinned(true);
        break;
      case Column::Archived:
        if (is_truthy(value)) b.add_tag("archived");
        break;
      case Column::Folder: b.add_tag_or_note("Folder", value); break;
      case Column::Collections:
        // Bitwarden joins an item's collections with commas.
        for (std::string_view c : split(value, ",")) b.add_tag_or_note("Collection", c);
        break;
      case Column::CustomFields:
        // Bitwarden writes custom fields as "name: value" lines.
        for (std::string_view line : split(value, "\r\n")) {
          const std::size_t colon = line.find(": ");
          if (colon == std::string_view::npos) {
            b.add_note("Field", line);
          } else {
            b.add_note(line.substr(0, colon), line.substr(colon + 2));
          }
        }
        break;
      case Column::Reprompt:
        if (base::trimmed(value) != "0") b.add_note(header.texts[i], value);
        break;
      case Column::Unmapped: b.add_note(header.texts[i], value); break;
      case Column::Name:
      case Column::Url:
      case Column::Username:
      case Column::Password:
      case Column::Totp:
      case Column::Notes:
      case Column::Type:
        // Mapped above; a second column of the same meaning keeps its cell.
        if (value != cell(header.columns[i])) b.add_note(header.texts[i], value);
        break;
    }
  }
  return std::move(b).finish();
}

}  // namespace

std::expected<Items, ImportError> read_csv_export(std::string_view text, Format format,
                                                  const std::filesystem::path& path) {
  if (auto bad = first_invalid_utf8_line(text)) {
    return std::unexpected(ImportError::malformed(path, *bad, "not UTF-8 text (export the file again as UTF-8)"));
  }
  CsvReader reader(text);
  auto next = [&]() -> std::expected<std::optional<CsvRecord>, ImportError> {
    while (true) {
      auto r = reader.next();
      if (!r) return std::unexpected(ImportError::malformed(path, r.error().line, r.error().message));
      if (!*r || !(*r)->blank()) return std::move(*r);
    }
  };

  auto first = next();
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return std::unexpected(ImportError::malformed(path, "the file is empty; a header row was expected"));
  Header header;
  header.line = (*first)->line;
  for (const auto& c : (*first)->fields) {
    header.texts.push_back(one_line(c.view()));
    header.columns.push_back(column_of(format, fold(c.view())));
  }
  if (auto missing = missing_column(header, format)) {
    return std::unexpected(ImportError::malformed(
        path, header.line, fmt::format("{}; is this a {} export?", *missing, format_name(format))));
  }

  Items items;
  while (true) {
    auto row = next();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    if ((*row)->fields.size() != header.columns.size()) {
      return std::unexpected(ImportError::malformed(
          path, (*row)->line,
          fmt::format("{} fields, but the header row has {}", (*row)->fields.size(), header.columns.size())));
    }
    items.push_back(map_row(header, **row, format));
  }
  rename_duplicates(items);
  return items;
}

}  // namespace tresk::import
