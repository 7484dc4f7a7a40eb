#pragma once
// The breach range check: which stored passwords a public breach corpus
// lists, found without sending a password or its full hash anywhere. Only
// the first 5 hex digits of a value's SHA-1 leave the machine; the service
// answers with every suffix it knows under that prefix, and the daemon looks
// for its own 35 digits in the answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "tresk/base/secret.hpp"
#include "tresk/daemon/range_fetcher.hpp"
#include "tresk/net/https.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::daemon {
class State;
}

namespace tresk::daemon::health {

// One value to look up; the value itself is not kept.
struct BreachCandidate {
  std::string name;
  std::optional<std::string> field;  // none: the primary value
  base::SecretString prefix;         // 5 upper-case hex digits
  base::SecretString suffix;         // the other 35
};

// The service's base address as a setting gives it: trimmed, without a
// trailing "/"; none unless it is an https address with a host and without
// a query or fragment (the range path is appended to it).
std::optional<std::string> breach_service_address(std::string_view text);

// The upper-case hex SHA-1 of `value`, split after 5 digits.
std::pair<base::SecretString, base::SecretString> split_sha1(std::span<const std::uint8_t> value);

// The values to check among the live secrets, only those named in `names`
// when given: the primary value of a password-like kind, then each sub-field
// named "password". Unreadable and empty values are skipped. Run as one
// vault step.
std::vector<BreachCandidate> breach_candidates(const vault::Vault& vault,
                                               const std::optional<std::vector<std::string>>& names);

// A range text read line by line ("SUFFIX:COUNT"); lines that do not parse
// are skipped, and so are the service's padding lines (count 0), which
// still count as range lines.
struct ParsedRange {
  BreachCounts counts;
  std::size_t range_lines = 0;
};
ParsedRange parse_range(std::string_view text);

struct BreachRun {
  std::vector<proto::ipc::BreachFinding> findings;  // by name, then field
  std::uint32_t failed = 0;                         // candidates left unchecked
  std::uint32_t network_calls = 0;
};

// Spacing between two fetches of one run.
inline constexpr std::chrono::milliseconds kRangeFetchSpacing{120};

// Looks every distinct prefix up once: in the state's cache, else through
// the state's replacement fetcher or the HTTPS service, at most one fetch
// every kRangeFetchSpacing. A failed lookup fails only its own candidates.
// Holds no vault lock.
asio::awaitable<BreachRun> run_breach_check(std::shared_ptr<State> state, std::vector<BreachCandidate> candidates);

// The range service over HTTPS, through one client (one connection).
class HttpRangeFetcher final : public RangeFetcher {
 public:
  HttpRangeFetcher(net::HttpsClient client, std::string base_url);
  // The client the fetcher uses: user agent, time limit, body bound.
  static net::ClientOptions client_options(const BreachService& service);
  asio::awaitable<std::expected<std::string, std::string>> fetch(std::string prefix) override;

 private:
  std::shared_ptr<net::HttpsClient> client_;
  std::string base_url_;
};

}  // namespace tresk::daemon::health
