#pragma once
// The part of the daemon state behind the asynchronous state lock, and the
// entries of its maps. Only State's own operations reach it.

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/daemon/clock.hpp"
#include "tresk/daemon/rendered_paths.hpp"
#include "tresk/daemon/sync.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::daemon {

// Lifetimes and limits of the state's short-lived entries.
inline constexpr std::chrono::seconds kPendingApprovalLifetime{300};
inline constexpr std::chrono::seconds kPendingRevealLifetime{60};
inline constexpr std::size_t kMaxPendingReveals = 5;
inline constexpr std::size_t kMaxPendingApprovals = 64;
inline constexpr std::chrono::seconds kPurgeTokenLifetime{60};
inline constexpr std::chrono::seconds kPairSessionLifetime{300};
// An agent session lasts as long as it is used: its values stay maskable
// for a tool that prints, much later, a file an earlier one wrote.
inline constexpr std::chrono::hours kScrubSessionIdle{24};
inline constexpr std::size_t kMaxScrubSessionIdBytes = 128;
inline constexpr std::size_t kMaxScrubNames = 64;  // per registration
// Bounds on what sessions keep; a release beyond them is refused, never
// left unmasked.
inline constexpr std::size_t kMaxScrubSessions = 256;
inline constexpr std::size_t kMaxScrubSessionNames = 256;
inline constexpr std::size_t kMaxScrubKeptBytes = 256 * 1024;  // per session
inline constexpr std::size_t kMaxScrubKeptPerName = 32;
inline constexpr std::size_t kMaxScrubCwdBytes = 4096;
// What `approve` and `approval_decide` grant when no ttl is given.
inline constexpr std::uint64_t kDefaultGrantTtlSecs = 900;
inline constexpr std::size_t kStrengthSaltBytes = 32;

// A grant is for one secret name, for one agent session or (no session) for
// any.
struct GrantKey {
  std::optional<std::string> session;
  std::string name;
  friend auto operator<=>(const GrantKey&, const GrantKey&) = default;
};

struct Grant {
  Instant expires;
  // Uses left; absent: any number until it expires.
  std::optional<std::uint32_t> remaining_uses;
};

// Which grants a listing or release covers: every grant without a session,
// the grants of `session`, and with `all` every grant.
struct GrantScope {
  bool all = false;
  std::optional<std::string> session;

  bool covers(const GrantKey& key) const { return all || !key.session || key.session == session; }
};

// An agent's access request waiting for the user.
struct PendingApproval {
  std::string name;
  std::string requested_at;  // base::format_ts, UTC
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> reason;
  Instant created;
};

// An agent's request that the user look at a secret in the desktop app.
struct PendingReveal {
  std::string name;
  std::string reason;
  std::string requested_at;
  Instant created;
};

// What a purge confirmation token stands for.
struct PurgeToken {
  std::string name;
  std::string record_id;
  std::optional<std::string> deleted_at;
  Instant expires;
  friend bool operator==(const PurgeToken&, const PurgeToken&) = default;
};

// What was released to an agent session under one name (NAME or
// NAME.field): the scrub filter masks those bytes, whatever the policy or
// the vault says by then.
struct ReleasedName {
  bool totp = false;  // one-time codes: the filter also gets the current and previous window's
  // Each distinct byte string released, oldest first. A lock wipes them
  // (the name stays released: the filter then gets the current value).
  std::vector<base::SecretBytes> kept;
};

// The placeholder names an agent session registered or was given, and
// where it runs.
struct ScrubSession {
  std::vector<std::string> names;  // sorted by bytes, no duplicates, merged over registrations
  std::optional<std::string> cwd;  // the latest registration's
  Instant registered_at;
  Instant last_used;  // register, release or fetch
  std::map<std::string, ReleasedName, std::less<>> released;
};

// The trusted executable digests from peer-baseline.json.
struct PeerBaseline {
  std::set<std::string> digests;
  std::optional<std::filesystem::file_time_type> modified;
  friend bool operator==(const PeerBaseline&, const PeerBaseline&) = default;
};

struct StateInner {
  StateInner(std::filesystem::path path, RenderedTable table, Instant now)
      : vault_path(std::move(path)), last_activity(now), rendered(std::move(table)) {}

  std::filesystem::path vault_path;  // never changes
  std::optional<vault::Vault> vault;  // nothing while locked, or while a sync round has it
  // The open vault is out with a sync round and comes back when it ends;
  // a lock in the meantime clears it, and the round drops its vault.
  bool vault_lent = false;
  // A sync round works on a vault of its own (lent, or dropped by a lock).
  bool round_running = false;
  // In memory only; SecretString wipes it whenever it is replaced or dropped.
  std::optional<base::SecretString> sync_bearer;
  Instant last_activity;
  std::map<std::string, ScrubSession, std::less<>> scrub_sessions;
  std::map<std::string, PurgeToken, std::less<>> purge_tokens;
  std::map<std::string, PairSession, std::less<>> pair_sessions;
  std::map<GrantKey, Grant> grants;
  std::map<std::string, PendingApproval, std::less<>> pending_approvals;
  std::map<std::string, PendingReveal, std::less<>> pending_reveals;
  RenderedTable rendered;
  std::optional<std::chrono::year_month_day> last_rotation_notice_day;
  // 32 random bytes from the first strength report after an unlock; wiped
  // when dropped.
  std::optional<base::SecretBytes> strength_salt;
};

}  // namespace tresk::daemon
