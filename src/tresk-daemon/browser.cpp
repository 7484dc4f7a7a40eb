/*
 * Answers every peer's browser host check with the same verdict: unsupported.
 */
#include "tresk/daemon/browser.hpp"

namespace tresk::daemon {

BrowserHostVerifier platform_browser_host_verifier() {
  return [](const ipc::PeerInfo&) { return BrowserHostVerdict::unsupported(); };
}

}  // namespace tresk::daemon
