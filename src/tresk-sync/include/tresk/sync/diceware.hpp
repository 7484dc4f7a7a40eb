#pragma once
// Pairing codes: six words from a fixed list of 256 short, common English
// words, each drawn uniformly (one random byte per word, so 48 bits per code).
// The list is ours and is part of the pairing protocol: both devices must
// hold the same list, so it only ever grows in a new protocol version.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::sync::diceware {

inline constexpr std::size_t kWordCount = 6;
inline constexpr std::size_t kListSize = 256;

// Sorted, lower-case ASCII, distinct, no two that sound alike.
const std::array<std::string_view, kListSize>& word_list() noexcept;

class DicewareError {
 public:
  enum class Kind { WrongCount, UnknownWord };
  static DicewareError wrong_count(std::size_t got) { return {Kind::WrongCount, std::to_string(got)}; }
  static DicewareError unknown_word(std::string word) { return {Kind::UnknownWord, std::move(word)}; }

  Kind kind() const noexcept { return kind_; }
  // "expected 6 words, got {}" or "unknown word: {}".
  std::string message() const;

 private:
  DicewareError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Six words drawn with the OS random source, in order.
std::vector<base::SecretString> generate_code();

// What a person typed: split on white space, ',' and '-', lower-cased; it
// must be exactly six words of the list. The result is the words joined with
// single spaces, the form both SPAKE2 sides use as the password.
std::expected<base::SecretString, DicewareError> canonicalize(std::string_view code);

}  // namespace tresk::sync::diceware
