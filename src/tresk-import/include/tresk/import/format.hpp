#pragma once
// The export formats a file import reads, and telling them apart by content.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "tresk/import/error.hpp"

namespace tresk::import {

enum class Format : std::uint8_t {
  OnePux,          // 1Password 8 `.1pux` archive (a ZIP holding export.data)
  OnePasswordCsv,  // Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes
  BitwardenJson,   // unencrypted JSON export
  BitwardenCsv,    // folder,favorite,type,name,notes,fields,reprompt,login_uri,...
  BrowserCsv,      // Chrome, Edge, Safari and Firefox password exports
};

inline constexpr std::array<Format, 5> kFormats{Format::OnePux, Format::OnePasswordCsv, Format::BitwardenJson,
                                                Format::BitwardenCsv, Format::BrowserCsv};

// "1Password .1pux archive", "1Password CSV", "Bitwarden JSON", "Bitwarden
// CSV", "browser CSV".
std::string_view format_name(Format f);

// The format of an export from its path and its first bytes (any number; a
// few kilobytes hold every header row): a `.1pux` archive by its ZIP
// signature or its extension, Bitwarden JSON by a leading "{", a CSV dialect
// by its header row. Reads nothing itself. An empty sample or an unknown
// header is an UnknownFormat error.
std::expected<Format, ImportError> detect(const std::filesystem::path& path, std::span<const std::uint8_t> first_bytes);
std::expected<Format, ImportError> detect(const std::filesystem::path& path, std::string_view first_bytes);

// How many bytes `detect` looks at when a caller samples a file for it.
inline constexpr std::size_t kDetectSampleBytes = 4096;

}  // namespace tresk::import
