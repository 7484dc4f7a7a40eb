#pragma once
// The pieces of InventoryPatch::merge_into (declared in inventory.hpp): the
// limits it enforces and the normalisers it applies to each value a patch
// brings. Entries already stored are never re-checked or repaired, but every
// merge checks the counts of the whole result, so a stored list over its limit
// fails every patch that does not shrink it.
//
// Every failure is one fixed English text naming the field first.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/proto/inventory.hpp"

namespace tresk::proto::inventory_merge {

inline constexpr std::size_t kMaxTextChars = 120;  // slugs, names, labels
inline constexpr std::size_t kMaxUrlBytes = 512;
inline constexpr std::size_t kMaxIdChars = 200;  // party ids, project ids
inline constexpr std::size_t kMaxUsages = 32;
inline constexpr std::size_t kMaxLinks = 16;
inline constexpr std::size_t kMaxPartyLinks = 24;
inline constexpr std::size_t kMaxProjectIds = 16;

using Result = std::expected<std::string, std::string>;

// A value that must not be blank: base::trimmed, at most 120 characters, then
// lower-cased when asked.
Result norm_set(std::string_view value, std::string_view field, bool lower);

// An optional value: blank after trimming becomes absent; otherwise as
// norm_set.
std::expected<std::optional<std::string>, std::string> norm_opt(const std::optional<std::string>& value,
                                                                 std::string_view field, bool lower);

// A URL: base::trimmed, not empty, at most 512 bytes, starting with exactly
// "http://" or "https://"; case kept.
Result norm_url(std::string_view value, std::string_view field);

// The clear flag wins (the value is then ignored unchecked); a given value
// replaces the field once normalised; neither leaves it unchanged.
std::expected<void, std::string> apply_scalar(std::optional<std::string>& target,
                                              const std::optional<std::string>& value, bool clear,
                                              std::string_view field, bool lower);
std::expected<void, std::string> apply_url(std::optional<std::string>& target, const std::optional<std::string>& value,
                                           bool clear, std::string_view field);

}  // namespace tresk::proto::inventory_merge
