#pragma once
// A constant table of texts as one block of characters and their bounds.
// A table of string_views holds a pointer per text, which a
// position-independent program relocates (and so copies a page of) at every
// start; this one holds none and stays in read-only data. Build it from a
// constexpr array that is only read at compile time:
//
//   constexpr std::array<std::string_view, 2> kWords{"a", "bc"};
//   constexpr auto kPacked = pack_texts<text_chars(kWords)>(kWords);

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tresk::base {

template <std::size_t N, std::size_t Chars>
struct PackedTexts {
  std::array<char, Chars == 0 ? 1 : Chars> chars{};
  std::array<std::uint32_t, N + 1> bounds{};

  static constexpr std::size_t size() { return N; }
  constexpr std::string_view operator[](std::size_t i) const {
    return {chars.data() + bounds[i], bounds[i + 1] - bounds[i]};
  }
};

template <std::size_t N>
constexpr std::size_t text_chars(const std::array<std::string_view, N>& texts) {
  std::size_t n = 0;
  for (auto t : texts) n += t.size();
  return n;
}

template <std::size_t Chars, std::size_t N>
constexpr PackedTexts<N, Chars> pack_texts(const std::array<std::string_view, N>& texts) {
  PackedTexts<N, Chars> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    out.bounds[i] = static_cast<std::uint32_t>(at);
    for (char c : texts[i]) out.chars[at++] = c;
  }
  out.bounds[N] = static_cast<std::uint32_t>(at);
  return out;
}

// Pairs of texts, packed: pair i is texts 2i and 2i + 1.
template <std::size_t N>
constexpr std::array<std::string_view, 2 * N> flatten_pairs(
    const std::array<std::pair<std::string_view, std::string_view>, N>& pairs) {
  std::array<std::string_view, 2 * N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[2 * i] = pairs[i].first;
    out[2 * i + 1] = pairs[i].second;
  }
  return out;
}

}  // namespace tresk::base
