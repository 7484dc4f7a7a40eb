/*
 * Decides which password manager export a file is and what each CSV header means in it. detect
 * looks at the first bytes, then the file extension, then the first visible character, and only
 * then reads a CSV header row and hands it to csv_dialect. That function picks the dialect by its
 * headers, partly through the same alias tables that column_of uses to map a header to a Column.
 * Headers must have gone through fold before they reach these tables.
 */
#include "tresk/import/format.hpp"

#include <algorithm>
#include <array>

#include "csv_columns.hpp"
#include "text.hpp"
#include "tresk/import/csv.hpp"

namespace tresk::import {
namespace {

struct Alias {
  std::string_view header;
  Column column;
};

// Several spellings may lead to one column, such as "url", "website" and "urls". The match is
// exact, so a new alias has to be written in the form fold produces.
constexpr std::array kOnePasswordCsv{
    Alias{"title", Column::Name},        Alias{"name", Column::Name},          Alias{"url", Column::Url},
    Alias{"website", Column::Url},       Alias{"urls", Column::Url},           Alias{"username", Column::Username},
    Alias{"password", Column::Password}, Alias{"otpauth", Column::Totp},       Alias{"one-time password", Column::Totp},
    Alias{"notes", Column::Notes},       Alias{"notesplain", Column::Notes},   Alias{"tags", Column::Tags},
    Alias{"favorite", Column::Favorite}, Alias{"favourite", Column::Favorite}, Alias{"archived", Column::Archived},
};

constexpr std::array kBitwardenCsv{
    Alias{"folder", Column::Folder},
    Alias{"collections", Column::Collections},
    Alias{"favorite", Column::Favorite},
    Alias{"type", Column::Type},
    Alias{"name", Column::Name},
    Alias{"notes", Column::Notes},
    Alias{"fields", Column::CustomFields},
    Alias{"reprompt", Column::Reprompt},
    Alias{"login_uri", Column::Url},
    Alias{"login_username", Column::Username},
    Alias{"login_password", Column::Password},
    Alias{"login_totp", Column::Totp},
};

constexpr std::array kBrowserCsv{
    Alias{"name", Column::Name},          Alias{"title", Column::Name},     Alias{"url", Column::Url},
    Alias{"origin", Column::Url},         Alias{"website", Column::Url},    Alias{"username", Column::Username},
    Alias{"user name", Column::Username}, Alias{"login", Column::Username}, Alias{"password", Column::Password},
    Alias{"note", Column::Notes},         Alias{"notes", Column::Notes},    Alias{"comment", Column::Notes},
    Alias{"comments", Column::Notes},     Alias{"otpauth", Column::Totp},   Alias{"totp", Column::Totp},
};

// A header that is not in the table gives Column::Unmapped and is not an error.
template <std::size_t N>
Column find(const std::array<Alias, N>& table, std::string_view header) {
  for (const Alias& a : table) {
    if (a.header == header) return a.column;
  }
  return Column::Unmapped;
}

bool has(const std::vector<std::string>& headers, std::string_view h) {
  return std::find(headers.begin(), headers.end(), h) != headers.end();
}

// Asks by meaning and not by spelling: "origin" and "website" both satisfy a search for
// Column::Url in the browser table.
bool has_column(const std::vector<std::string>& headers, Format f, Column c) {
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& h) { return column_of(f, h) == c; });
}

constexpr std::string_view kZipSignature = "PK\x03\x04";

}  // namespace

std::string_view format_name(Format f) {
  switch (f) {
    case Format::OnePux: return "1Password .1pux archive";
    case Format::OnePasswordCsv: return "1Password CSV";
    case Format::BitwardenJson: return "Bitwarden JSON";
    case Format::BitwardenCsv: return "Bitwarden CSV";
    case Format::BrowserCsv: return "browser CSV";
  }
  // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
  // warn when a new Format has no case.
  return "export";
}

Column column_of(Format format, std::string_view header) {
  switch (format) {
    case Format::OnePasswordCsv: return find(kOnePasswordCsv, header);
    case Format::BitwardenCsv: return find(kBitwardenCsv, header);
    case Format::BrowserCsv: return find(kBrowserCsv, header);
    // These formats have no header row, so no header maps to a column.
    case Format::OnePux:
    case Format::BitwardenJson: break;
  }
  return Column::Unmapped;
}

// Order matters between the last two tests. The headers "title,url,username,password,tags" also
// meet the browser rule, with a password, a URL and a name, so the 1Password test has to come
// first. Without "tags", "favorite" or "archived" the same row is a browser CSV. A row with no
// password column can still be one of the first two dialects, but not a browser one.
std::optional<Format> csv_dialect(const std::vector<std::string>& headers) {
  if (has(headers, "login_password") || has(headers, "login_username") || has(headers, "login_uri")) {
    return Format::BitwardenCsv;
  }
  // Safari's header is 1Password's without these three.
  if (has(headers, "title") && (has(headers, "favorite") || has(headers, "archived") || has(headers, "tags"))) {
    return Format::OnePasswordCsv;
  }
  if (has_column(headers, Format::BrowserCsv, Column::Password) &&
      (has_column(headers, Format::BrowserCsv, Column::Url) || has_column(headers, Format::BrowserCsv, Column::Name))) {
    return Format::BrowserCsv;
  }
  return std::nullopt;
}

std::expected<Format, ImportError> detect(const std::filesystem::path& path, std::string_view sample) {
  if (sample.starts_with(kZipSignature)) return Format::OnePux;
  // The extension decides even when the content does not start with the ZIP signature, so an empty
  // .1pux file is still reported as OnePux.
  if (fold(path.extension().string()) == ".1pux") return Format::OnePux;

  std::string_view rest = sample;
  // The mark is not in the blank set below, so left in place it would be taken for the first
  // character and hide a "{".
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  const std::size_t first = rest.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::unexpected(ImportError::unknown_format(path));
  // One brace is enough here; the JSON is not parsed, so this result says nothing about whether
  // the file is valid.
  if (rest[first] == '{') return Format::BitwardenJson;

  // Gets the whole sample and not rest, because CsvReader skips a leading byte order mark itself.
  CsvReader reader(sample);
  while (true) {
    auto record = reader.next();
    // A sample may end inside a quoted cell; the header row is whole or lost.
    if (!record || !*record) return std::unexpected(ImportError::unknown_format(path));
    // Blank records before the header are passed over. The first record with content settles the
    // answer, and later ones are not tried.
    if ((*record)->blank()) continue;
    std::vector<std::string> headers;
    for (const auto& cell : (*record)->fields) headers.push_back(fold(cell.view()));
    if (auto f = csv_dialect(headers)) return *f;
    return std::unexpected(ImportError::unknown_format(path));
  }
}

std::expected<Format, ImportError> detect(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> first_bytes) {
  // The view shares the span's bytes without a copy; reading them through a char pointer is
  // allowed by the aliasing rules.
  return detect(path, std::string_view(reinterpret_cast<const char*>(first_bytes.data()), first_bytes.size()));
}

}  // namespace tresk::import
