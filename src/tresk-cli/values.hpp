#pragma once
// Turning one command-line word into a value: the checks the parser runs on
// every value it accepts, and the readings the record reader repeats on the
// words that passed them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tresk/cli/grammar.hpp"

namespace tresk::cli::values {

// Why `word` is no value of `arg`, as the usage error's message (without
// "error: "), or nothing when it is one. Secret values are never quoted.
std::optional<std::string> refusal(const grammar::ArgSpec& arg, std::string_view word);

// Decimal integers as the value types read them: an optional sign (a minus
// only for signed readings), then digits. The error is the reason alone
// ("invalid digit found in string").
std::expected<std::uint64_t, std::string> read_u64(std::string_view word);
std::expected<std::int64_t, std::string> read_i64(std::string_view word);
// A signed reading that must fall within 0..=4294967295.
std::expected<std::uint32_t, std::string> read_u32(std::string_view word);

// Jaro similarity over Unicode scalars: 1 for equal words, 0 for words
// without a common character.
double jaro(std::string_view a, std::string_view b);

// The name offered as "a similar … exists": the highest score above 0.7,
// the later name on a tie.
std::optional<std::string_view> most_similar(std::span<const std::string_view> names, std::string_view word);
std::optional<std::string_view> similar_entry(const grammar::ListRow& list, std::string_view word);

// "[possible values: a, b]", in list order.
std::string possible_values(const grammar::ListRow& list);

// `word` with each ill-formed UTF-8 sequence replaced by U+FFFD, fit to show.
std::string shown(std::string_view word);

}  // namespace tresk::cli::values
