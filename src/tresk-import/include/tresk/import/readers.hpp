#pragma once
// The readers of each export format and of the external tools' output. Each
// takes the whole text, already read, and returns the items in export order
// (names made unique, or for KEY=VALUE sources the last assignment kept), or
// an ImportError that names the file and the line. A reader sends nothing
// and keeps nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/import/error.hpp"
#include "tresk/import/format.hpp"
#include "tresk/import/item.hpp"

namespace tresk::import {

using Items = std::vector<ImportItem>;

// `.env`: KEY=VALUE lines (an `export ` prefix allowed), `#` comments, values
// bare (an inline comment after white space dropped), in single quotes
// (literal) or in double quotes (\n, \r, \t, \", \\ escapes); quoted values
// may span lines. Nothing is expanded. Each pair becomes an `env` secret.
std::expected<Items, ImportError> read_dotenv(std::string_view text, const std::filesystem::path& path);

// One of the three CSV formats (OnePasswordCsv, BitwardenCsv, BrowserCsv);
// the header row names the columns, matched without regard to case.
std::expected<Items, ImportError> read_csv_export(std::string_view text, Format format,
                                                  const std::filesystem::path& path);

// An unencrypted Bitwarden JSON export: logins, secure notes, cards,
// identities and SSH keys.
std::expected<Items, ImportError> read_bitwarden_json(std::string_view text, const std::filesystem::path& path);

// A 1Password `.1pux` archive: the items of every vault in its export.data.
std::expected<Items, ImportError> read_onepux(std::span<const std::uint8_t> archive, const std::filesystem::path& path);

// Any file format, by `format`.
std::expected<Items, ImportError> read_export(std::span<const std::uint8_t> bytes, Format format,
                                              const std::filesystem::path& path);

// One row of `op item list --format json`.
struct OpItemRef {
  std::string id;
  std::string title;
  std::string vault_id;  // empty when the row names none
};

// `op item list --format json`.
std::expected<std::vector<OpItemRef>, ImportError> read_op_item_list(std::string_view json);
// `op item get <id> --format json --reveal`: one item.
std::expected<ImportItem, ImportError> read_op_item(std::string_view json);
// `doppler secrets download --no-file --format json`: an object of names and
// values. Doppler's own DOPPLER_PROJECT, DOPPLER_CONFIG and
// DOPPLER_ENVIRONMENT entries describe the config, not a secret; they are
// left out.
std::expected<Items, ImportError> read_doppler_secrets(std::string_view json);

}  // namespace tresk::import
