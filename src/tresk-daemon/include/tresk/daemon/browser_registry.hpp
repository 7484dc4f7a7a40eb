#pragma once
// What the daemon knows of the browser side: the tabs that were given a
// secret (until when the page's DOM and its network traffic count as
// exposed), one browser-wide taint for fills that named no tab, the tab the
// browser last activated, and the agents' fill requests waiting for the
// user.
//
// Taints outlive a restart in browser-taint.json beside the vault file; the
// active tab and the requests live in memory only, and a lock drops the
// requests. Times are wall-clock unix seconds; a window is live while its
// end is strictly later than now.
//
// Not thread-safe: the State keeps the one registry behind a plain mutex
// (State::with_browser) and every step here runs under it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresk/base/json_record.hpp"

namespace tresk::daemon {

inline constexpr std::string_view kBrowserTaintFile = "browser-taint.json";
// Both windows of a fill's taint.
inline constexpr std::uint64_t kBrowserTaintSecs = 1800;
inline constexpr std::uint64_t kFillRequestSecs = 600;
inline constexpr std::size_t kMaxPendingFills = 16;
// The origin of the browser-wide taint set when the file could not be read.
inline constexpr std::string_view kUnknownTaintOrigin = "unknown";

struct Taint {
  std::string origin;  // Origin::serialize of the page
  std::optional<std::uint64_t> dom_until;
  std::optional<std::uint64_t> network_until;

  bool dom_live(std::uint64_t now) const { return dom_until && *dom_until > now; }
  bool network_live(std::uint64_t now) const { return network_until && *network_until > now; }
  bool live(std::uint64_t now) const { return dom_live(now) || network_live(now); }
  // The later end of the live windows; none when neither is live.
  std::optional<std::uint64_t> expiry(std::uint64_t now) const;

  static constexpr std::string_view json_name = "Taint";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("origin", &Taint::origin),
        field("dom_until", &Taint::dom_until),
        field("network_until", &Taint::network_until),
    };
  }
  friend bool operator==(const Taint&, const Taint&) = default;
};

// An agent's request that the user fill a saved login into a tab.
struct PendingFill {
  std::string id;  // version-4 UUID: the request id on the wire
  std::string name;
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> reason;  // already cleaned for display
  std::string created_at;             // RFC 3339 UTC
  std::uint64_t created_unix = 0;
  friend bool operator==(const PendingFill&, const PendingFill&) = default;
};

// What the hooks' taint query sees.
struct TaintView {
  bool dom = false;
  bool network = false;
  std::optional<std::string> origin;
  std::optional<std::uint64_t> expiry;
  friend bool operator==(const TaintView&, const TaintView&) = default;
};

struct BrowserRegistry {
  std::map<std::int64_t, Taint> tabs;
  std::optional<Taint> global;
  std::optional<std::int64_t> active_tab;
  std::vector<PendingFill> pending;  // creation order, at most kMaxPendingFills
  // Where persist() writes; none: never written.
  std::optional<std::filesystem::path> path;

  // Drops dead taints and requests kFillRequestSecs old. Memory only.
  void sweep(std::uint64_t now);
  // Replaces the file with the taints (atomically, mode 0600). A failure is
  // logged and leaves the old file whole; it never fails a request.
  void persist() const;
  // Removes every request with exactly this id.
  void take_pending(std::string_view id);
  // The vault was locked: the requests go, taints and the active tab stay.
  void on_lock() { pending.clear(); }

  // The taint of `tab`, else of the active tab, else of every tab; the
  // browser-wide taint always counts. Run after a sweep.
  TaintView query_taint(std::optional<std::int64_t> tab, std::uint64_t now) const;
  bool has_pending(std::string_view id, std::string_view name) const;
  // The id of the request for the same name and tab (both absent counts as
  // the same; the new reason is dropped), else a new request's, else none
  // when kMaxPendingFills are pending. Run after a sweep.
  std::optional<std::string> request_fill(std::string name, std::optional<std::int64_t> tab,
                                          std::optional<std::string> reason, std::uint64_t now);

  // The file's text: {"tabs": {id: taint}, "global": taint or null}, in the
  // pretty form.
  std::string file_text() const;
};

// The registry at start-up from the file at `path`, keeping only the taints
// live at `now`; it remembers `path` for later writes. A missing file gives
// an empty registry. A file that exists but cannot be read or parsed does
// not mean "no taints": it is logged, renamed aside to
// "<path>.damaged-<now>", and the whole browser counts as tainted for
// kBrowserTaintSecs (written at once, so a second restart keeps it).
BrowserRegistry load_browser_registry(const std::filesystem::path& path, std::uint64_t now);

// A tab id key of the file: optional sign, one or more decimal digits, in
// range.
std::optional<std::int64_t> parse_tab_key(std::string_view text);

}  // namespace tresk::daemon
