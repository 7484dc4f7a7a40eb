#pragma once
// What the daemon state keeps for browser autofill and password health.
//
// Only the state's side lives here so far: the registry with the lock hook
// the state calls, the breach-range fetcher slot and the browser-host check.
// The autofill and password-health code brings the registry's tab taints
// and fill requests, the fetcher over HTTPS and the real host check; until
// then the registry starts empty, no fetcher is installed and every browser
// host is reported as unsupported.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/ipc/peer.hpp"

namespace tresk::daemon {

// Pending browser fill requests (by id) and, later, the tab taints. The
// state keeps it behind a plain mutex; see State::with_browser.
struct BrowserRegistry {
  std::vector<std::string> pending_fill_requests;

  // The vault was locked: pending fill requests go, tab taints stay.
  void on_lock() { pending_fill_requests.clear(); }
};

// Breach counts by SHA-1 prefix (5 upper-case hex characters), then by
// suffix (35 characters).
using BreachCounts = std::map<std::string, std::uint64_t>;
using BreachCache = std::map<std::string, BreachCounts, std::less<>>;

// The breach range service: the counts of every suffix listed under one
// hash prefix, or the failure's text. Called without any state lock held.
class RangeFetcher {
 public:
  virtual ~RangeFetcher() = default;
  virtual std::expected<BreachCounts, std::string> fetch(std::string_view prefix) = 0;
};

enum class BrowserHostVerdict : std::uint8_t { Trusted, Untrusted, UnsupportedPlatform };

// The check applied to a peer that says it is the browser's native host.
using BrowserHostVerifier = std::function<BrowserHostVerdict(const ipc::PeerInfo&)>;

// This platform's check: no browser host is supported yet.
BrowserHostVerifier platform_browser_host_verifier();

}  // namespace tresk::daemon
