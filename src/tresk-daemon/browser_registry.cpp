/*
 * Tracks which browser tabs count as tainted and until when, together with the fill requests still
 * pending. Times are Unix seconds passed in by the caller, so expiry is judged against that value
 * and old entries stay in memory until sweep runs. Taints are kept in a JSON file that
 * load_browser_registry reads back, dropping what has expired. When that file can't be read or
 * parsed, the whole browser counts as tainted for a while rather than none of it.
 */
#include "tresk/daemon/browser_registry.hpp"

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/json.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"

namespace tresk::daemon {

namespace {

constexpr std::string_view kTarget = "treskd::browser";

// The file as it is written and read: tab ids as decimal text keys.
struct TaintFile {
  std::map<std::string, Taint> tabs;
  std::optional<Taint> global;

  static constexpr std::string_view json_name = "TaintFile";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("tabs", &TaintFile::tabs, Defaulted),
        field("global", &TaintFile::global),
    };
  }
};

bool same_tab(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a == b; }

std::string format_unix(std::uint64_t secs) {
  base::DateTime t;
  t.seconds = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(secs)));
  return base::format_ts(t);
}

// The registry that counts the whole browser as tainted: what we know when
// the record of which tabs were given secrets is lost.
void taint_everything(BrowserRegistry& registry, std::uint64_t now) {
  const std::uint64_t until = now + kBrowserTaintSecs;
  registry.global = Taint{std::string(kUnknownTaintOrigin), until, until};
}

}  // namespace

// The later of the deadlines still live, or nothing when neither is. With both live at 100, one
// ending at 150 and the other at 200, the result is 200.
std::optional<std::uint64_t> Taint::expiry(std::uint64_t now) const {
  std::optional<std::uint64_t> out;
  if (dom_live(now)) out = *dom_until;
  if (network_live(now) && (!out || *network_until > *out)) out = *network_until;
  return out;
}

void BrowserRegistry::sweep(std::uint64_t now) {
  std::erase_if(tabs, [now](const auto& entry) { return !entry.second.live(now); });
  if (global && !global->live(now)) global.reset();
  // A request expires at the exact second its time is up, since the comparison includes now.
  std::erase_if(pending, [now](const PendingFill& p) { return p.created_unix + kFillRequestSecs <= now; });
}

// Only taints are written: pending fills and the active tab do not survive a restart.
std::string BrowserRegistry::file_text() const {
  TaintFile file;
  for (const auto& [id, taint] : tabs) file.tabs.emplace(std::to_string(id), taint);
  file.global = global;
  return base::json::to_json_pretty(file);
}

void BrowserRegistry::persist() const {
  if (!path) return;
  auto written = base::fs::write_file_atomic(*path, file_text(), base::fs::WriteOptions{.mode = 0600, .durable = true});
  // A lost write only matters after a restart; the taints in memory still
  // answer every query until then.
  if (!written && !written.error().replaced) {
    base::log::warn(kTarget, "failed to persist browser taints", {{"error", written.error().message()}});
  }
}

void BrowserRegistry::take_pending(std::string_view id) {
  std::erase_if(pending, [id](const PendingFill& p) { return p.id == id; });
}

// Without a tab the active one is used, and without that every tab counts, so an unknown tab is
// reported tainted if any tab is. The view merges what it considers: either flag is set if one
// taint sets it, and the expiry is the latest.
TaintView BrowserRegistry::query_taint(std::optional<std::int64_t> tab, std::uint64_t now) const {
  if (!tab) tab = active_tab;
  std::vector<const Taint*> considered;
  // Goes first, so a live global taint supplies the origin even when the tab has its own.
  if (global) considered.push_back(&*global);
  if (tab) {
    if (auto it = tabs.find(*tab); it != tabs.end()) considered.push_back(&it->second);
  } else {
    for (const auto& [id, taint] : tabs) considered.push_back(&taint);
  }
  TaintView view;
  for (const Taint* t : considered) {
    view.dom = view.dom || t->dom_live(now);
    view.network = view.network || t->network_live(now);
    if (!view.origin && t->live(now)) view.origin = t->origin;
    if (auto end = t->expiry(now); end && (!view.expiry || *end > *view.expiry)) view.expiry = end;
  }
  return view;
}

// Both must match, so an id issued for one secret is not accepted for another name.
bool BrowserRegistry::has_pending(std::string_view id, std::string_view name) const {
  for (const auto& p : pending) {
    if (p.id == id && p.name == name) return true;
  }
  return false;
}

std::optional<std::string> BrowserRegistry::request_fill(std::string name, std::optional<std::int64_t> tab,
                                                         std::optional<std::string> reason, std::uint64_t now) {
  // A repeat for the same name and tab gets the existing id, keeping the first reason and creation
  // time. Two requests without a tab match as well. This runs before the limit check, so a repeat
  // still succeeds when the list is full.
  for (const auto& p : pending) {
    if (p.name == name && same_tab(p.tab_id, tab)) return p.id;
  }
  if (pending.size() >= kMaxPendingFills) return std::nullopt;
  PendingFill fill;
  fill.id = base::new_uuid_v4();
  fill.name = std::move(name);
  fill.tab_id = tab;
  fill.reason = std::move(reason);
  fill.created_at = format_unix(now);
  fill.created_unix = now;
  pending.push_back(std::move(fill));
  return pending.back().id;
}

// Accepts an optional sign and decimal digits over the full 64-bit range; an empty text, a lone
// sign or any other character gives nothing.
std::optional<std::int64_t> parse_tab_key(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches the one value more.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before it can happen. At -922337203685477580 a digit 8 passes and gives
    // exactly the minimum, while a 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so 9223372036854775808 is valid only with a minus
  // sign.
  if (value == kMin) return std::nullopt;
  return -value;
}

BrowserRegistry load_browser_registry(const std::filesystem::path& path, std::uint64_t now) {
  BrowserRegistry registry;
  registry.path = path;
  auto text = base::fs::read_file(path);
  // A missing file means no taints were recorded; any other read error is treated below as damage.
  if (!text && text.error().code == std::errc::no_such_file_or_directory) return registry;

  std::optional<TaintFile> file;
  std::string problem;
  if (!text) {
    problem = text.error().message();
  } else if (auto parsed = base::json::from_json<TaintFile>(*text)) {
    file = std::move(*parsed);
  } else {
    // The reader's message may quote the file; its position is enough.
    const auto pos = parsed.error().pos;
    problem = "not a taint record (line " + std::to_string(pos.line) + " column " + std::to_string(pos.column) + ")";
  }

  if (!file) {
    const std::filesystem::path aside = path.string() + ".damaged-" + std::to_string(now);
    std::error_code ec;
    // Moved before persist writes to the same path, which would otherwise replace the damaged
    // file. If the move fails, the log entry says so and loading continues.
    std::filesystem::rename(path, aside, ec);
    base::log::warn(kTarget, "browser taint file is damaged; every tab counts as tainted",
                    {{"path", path.string()},
                     {"problem", problem},
                     {"kept_as", ec ? std::string("(not moved: ") + ec.message() + ")" : aside.string()},
                     {"for_secs", kBrowserTaintSecs}});
    taint_everything(registry, now);
    registry.persist();
    return registry;
  }

  for (auto& [key, taint] : file->tabs) {
    // Different keys can name one tab: "+7" and "7" both parse to 7, and the later in map order,
    // "7", wins.
    const auto id = parse_tab_key(key);
    if (!id || !taint.live(now)) continue;
    registry.tabs.insert_or_assign(*id, std::move(taint));
  }
  if (file->global && file->global->live(now)) registry.global = std::move(file->global);
  return registry;
}

}  // namespace tresk::daemon
