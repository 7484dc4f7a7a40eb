#pragma once
// Settings of this build that help texts name, and the one tool that joins
// them into help texts at compile time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tresk::cli::settings {

// The host of the breach range service (k-anonymity SHA-1 prefixes).
inline constexpr char kBreachRangeHost[] = "api.pwnedpasswords.com";
// The relay address that `pair init-start --relay` shows as its example.
inline constexpr char kExampleRelayUrl[] = "https://relay.vantrel.dev";
// The browser's native-messaging manifest.
inline constexpr char kBrowserManifestName[] = "dev.vantrel.native_host.json";

inline constexpr std::string_view kVersion = "1.8.0";

// Joins string literals into one constant, so a help text can name a setting.
template <std::size_t... N>
consteval auto join(const char (&... parts)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> out{};
  std::size_t at = 0;
  ((std::copy_n(parts, N - 1, out.begin() + static_cast<std::ptrdiff_t>(at)), at += N - 1), ...);
  return out;
}

template <std::size_t N>
constexpr std::string_view view(const std::array<char, N>& joined) {
  return {joined.data(), N - 1};
}

}  // namespace tresk::cli::settings
