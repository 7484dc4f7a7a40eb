#pragma once
// What the daemon state keeps for browser autofill and password health: the
// browser registry (browser_registry.hpp), the breach-range fetcher slot and
// the browser-host check. No fetcher is installed until the breach check
// brings one, and this platform reports every browser host as unsupported.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresk/daemon/browser_registry.hpp"
#include "tresk/daemon/range_fetcher.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::daemon {

// A verifier's answer on a peer that says it is the browser's native host.
struct BrowserHostVerdict {
  enum class Kind : std::uint8_t { Accept, Reject, Unsupported };
  Kind kind = Kind::Unsupported;
  std::string reason;  // Reject: why, for the log

  static BrowserHostVerdict accept() { return {Kind::Accept, {}}; }
  static BrowserHostVerdict reject(std::string why) { return {Kind::Reject, std::move(why)}; }
  static BrowserHostVerdict unsupported() { return {Kind::Unsupported, {}}; }
};

// The check applied to a peer that says it is the browser's native host.
using BrowserHostVerifier = std::function<BrowserHostVerdict(const ipc::PeerInfo&)>;

// This platform's check: no browser host is supported yet.
BrowserHostVerifier platform_browser_host_verifier();

}  // namespace tresk::daemon
