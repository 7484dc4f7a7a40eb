#pragma once
// The breach range service as the daemon state sees it: the parsed answer
// for one SHA-1 prefix, the cache of those answers, the interface a fetcher
// implements and the service's address settings.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace tresk::daemon {

// Counts by 35-character upper-case hex suffix, for one 5-character prefix.
using BreachCounts = std::map<std::string, std::uint64_t, std::less<>>;
using BreachCache = std::map<std::string, BreachCounts, std::less<>>;

// The range text listed under one hash prefix, or the failure's text.
// Awaited without any state lock held.
class RangeFetcher {
 public:
  virtual ~RangeFetcher() = default;
  virtual asio::awaitable<std::expected<std::string, std::string>> fetch(std::string prefix) = 0;
};

inline constexpr std::string_view kDefaultBreachRangeUrl = "https://api.pwnedpasswords.com";

// Where range requests go: base_url + "/range/" + prefix. The base is an
// https address without a trailing "/"; the extra CA file is trusted in
// addition to the system roots.
struct BreachService {
  std::string base_url{kDefaultBreachRangeUrl};
  std::optional<std::filesystem::path> extra_ca_file;
};

}  // namespace tresk::daemon
