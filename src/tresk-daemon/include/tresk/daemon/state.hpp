#pragma once
// The daemon's one shared state, built at start-up with the vault locked
// and owned jointly (std::shared_ptr) by every task until the process ends.
//
// Its fields fall into four groups by how they are guarded:
//   - set once at construction, read without a lock: the vault path, the
//     development browser pin, the peer-baseline path and mode, the breach
//     range service, the clocks;
//   - behind read-write locks: the breach fetcher, the browser-host check,
//     the peer baseline with the warned-peers set;
//   - behind plain mutexes, each held for one short step with no wait
//     inside: the browser registry, the breach cache;
//   - behind the state lock, an asynchronous FIFO mutex: StateInner (the
//     vault and every map of grants, requests and sessions);
//   - the audit log, behind its own writer (AuditWriter), which orders and
//     groups the appends of every task without the state lock.
//
// Every operation takes the one lock it needs, does its work and releases
// it before it returns; no operation holds two locks at once, except a sync
// round, which takes the state lock briefly inside its own round lock. The
// steps of one request are separate operations, so each step re-checks what
// it needs (an open vault, a live grant): the vault may be locked in between.
//
// The asynchronous operations are Asio coroutines: a task that finds the
// state lock held yields its worker thread. While the lock is held nothing
// waits. A sync round borrows the open vault for its length instead: the
// requests that need the vault wait for its return, the others go on while
// the relay takes its time.
// Work done under the lock (the vault's saves with their flushes, audit
// reads, path resolution) runs on the holding worker. Key derivations run
// outside it, on a thread of their own (derive).
//
// Callers keep their shared_ptr to the State alive across every co_await
// on it. Expired entries are removed by the operations that touch their
// map; no timer runs for them. Every expiry is on the monotonic clock.
//
// g++ 12 destroys an aggregate temporary (a struct built with braces, a
// lambda that captures by value) twice when it sits in an expression that
// also co_awaits. Build such a value in a statement of its own, or take it
// from a function's return value, before passing it to an operation here;
// the vault gate refuses such temporaries at compile time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "tresk/audit/audit_log.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/daemon/async_mutex.hpp"
#include "tresk/daemon/audit_writer.hpp"
#include "tresk/daemon/browser.hpp"
#include "tresk/daemon/clock.hpp"
#include "tresk/daemon/errors.hpp"
#include "tresk/daemon/rendered_paths.hpp"
#include "tresk/daemon/state_inner.hpp"
#include "tresk/daemon/sync.hpp"
#include "tresk/proto/audit_entry.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::daemon {

namespace detail {

// What one vault step may return, and the VaultStep it becomes: a
// VaultError turns into its display text, a text failure stays as it is,
// any other value is the step's value.
template <class R>
struct StepResult {
  using value_type = R;
  static VaultStep<R> wrap(R&& r) { return VaultStep<R>(std::move(r)); }
};
template <class T>
struct StepResult<std::expected<T, vault::VaultError>> {
  using value_type = T;
  static VaultStep<T> wrap(std::expected<T, vault::VaultError>&& r) {
    if (!r) return std::unexpected(VaultStepError::failed(r.error().message()));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return VaultStep<T>(std::move(*r));
    }
  }
};
template <class T>
struct StepResult<std::expected<T, std::string>> {
  using value_type = T;
  static VaultStep<T> wrap(std::expected<T, std::string>&& r) {
    if (!r) return std::unexpected(VaultStepError::failed(std::move(r.error())));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return VaultStep<T>(std::move(*r));
    }
  }
};

template <>
struct StepResult<void> {
  using value_type = void;
};

template <class Op, class... Args>
VaultStep<typename StepResult<std::invoke_result_t<Op&, Args...>>::value_type> run_step(Op& op, Args&&... args) {
  using R = std::invoke_result_t<Op&, Args...>;
  if constexpr (std::is_void_v<R>) {
    op(std::forward<Args>(args)...);
    return {};
  } else {
    return StepResult<R>::wrap(op(std::forward<Args>(args)...));
  }
}

}  // namespace detail

// The value a vault step `Op` (called with `Args...`) gives back.
template <class Op, class... Args>
using vault_step_value_t = typename detail::StepResult<std::invoke_result_t<Op&, Args...>>::value_type;

struct StateOptions {
  // Loaded by start-up from the state directory (load_rendered_paths).
  RenderedTable rendered;
  BrowserRegistry browser;
  // --browser-dev-peer-sha256, already checked to be 64 lower-case hex.
  std::optional<std::string> dev_browser_peer_sha256;
  std::filesystem::path baseline_path;
  bool enforce_baseline = false;
  // The breach range service (--breach-range-url, --breach-ca-file).
  BreachService breach_service;
  // PEM certificates trusted for the sync relay besides the system's roots (--sync-ca-file).
  std::optional<std::filesystem::path> sync_ca_file;
  // Null: the system's clocks. Tests pass their own.
  std::shared_ptr<const Clock> clock;
  // Whether the audit log flushes after every record (--audit-fsync
  // always): then concurrent appends are grouped to share a flush.
  bool audit_flushes_each_record = true;
};

class State {
 public:
  // The state with the vault locked, last activity now and every map, cache
  // and option empty but what `options` gives.
  static std::shared_ptr<State> create(std::filesystem::path vault_path, audit::AuditLog audit,
                                       StateOptions options = {});

  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // Frees every task still queued on the state's locks and its audit log,
  // unresumed. For the exit, once the event loops have stopped and while
  // they all still exist: a task freed later could outlive its loop.
  void abandon_waiters() noexcept;

  // ---- set once --------------------------------------------------------------

  const std::filesystem::path& vault_path() const noexcept { return vault_path_; }
  const std::optional<std::string>& dev_browser_peer_sha256() const noexcept { return dev_browser_peer_sha256_; }
  const std::filesystem::path& baseline_path() const noexcept { return baseline_path_; }
  bool enforce_baseline() const noexcept { return enforce_baseline_; }
  const BreachService& breach_service() const noexcept { return breach_service_; }
  const std::optional<std::filesystem::path>& sync_ca_file() const noexcept { return sync_ca_file_; }
  const Clock& clock() const noexcept { return *clock_; }

  // ---- vault lifecycle (state/lifecycle.cpp) -----------------------------------

  // Opens the vault file with `passphrase` and makes it the open vault
  // (replacing one already open) with last activity now. A vault file whose
  // metadata cannot be read is NoVaultFile (nothing is created); a wrong
  // passphrase BadPassphrase; any other open failure Other("vault could not
  // be opened: <vault error>"), logged. A failure leaves the state as it
  // was: an open vault stays open. Grants, requests and sessions survive a
  // re-unlock. The passphrase is wiped on every path.
  asio::awaitable<std::expected<void, UnlockError>> unlock(base::SecretString passphrase);

  // First run: when the vault file is missing, creates its directory chain
  // and a new vault file with `passphrase`; then opens the file as unlock
  // does. Gives whether a vault was created. Failures: Other("creating
  // <dir>: <io error>"), Other("vault could not be initialised: ..."),
  // BadPassphrase (an existing vault, wrong passphrase: nothing changes),
  // Other("vault could not be opened: ...").
  asio::awaitable<std::expected<bool, UnlockError>> init_or_unlock(base::SecretString passphrase);

  // Closes the vault and forgets what only an unlocked vault may hold: the
  // vault and its keys, the sync bearer token, grants, pending approvals,
  // reveal requests and the strength salt; then clears the breach cache and
  // the browser registry's pending fills (each under its own lock, one after
  // the other). Agent sessions, purge tokens, pairing sessions, rendered
  // files, last activity and the audit log stay. Runs all steps also when
  // already locked.
  asio::awaitable<void> lock();

  // The idle lock: when a vault is open and at least `idle_secs` whole
  // seconds have passed since the last activity, locks exactly as lock()
  // does (in the same holding of the state lock), logs "auto-locked after
  // {idle_secs}s idle" and gives true. `idle_secs` 0 never locks.
  asio::awaitable<bool> maybe_auto_lock(std::uint64_t idle_secs);

  // Whether a vault is open (one out with a sync round counts); when one
  // is, last activity becomes now. So a status request keeps an unlocked
  // vault from idling out and never wakes a locked one.
  asio::awaitable<bool> touch_and_is_unlocked();

  // The instant of the last vault access (for status and tests).
  asio::awaitable<Instant> last_activity();

  // The rotation-check task's daily notice: stores `today` and gives true
  // unless today's notice was already claimed.
  asio::awaitable<bool> claim_rotation_notice_day(std::chrono::year_month_day today);

  // ---- key derivation (state/lifecycle.cpp) ---------------------------------------
  //
  // derive(op): runs op() (a key derivation: seconds of CPU and hundreds of
  // MiB) on the daemon's derivation thread, one at a time, holding no other
  // lock, and gives its result. Everything else goes on being served while
  // it runs, and a flood of unlocks queues instead of multiplying memory.
  // Callers derive first, then apply the result in a vault step. Like the
  // vault gate, a step that owns anything is handed over by name.
  template <class Op>
  asio::awaitable<std::invoke_result_t<std::remove_cvref_t<Op>&>> derive(Op&& op);

  // ---- sync bearer token (state/lifecycle.cpp) -----------------------------------
  // In memory only; none of these needs an open vault or refreshes activity.

  asio::awaitable<bool> has_sync_bearer();
  // Wipes the held token and keeps `token` (nothing clears it).
  asio::awaitable<void> set_sync_bearer(std::optional<base::SecretString> token);
  asio::awaitable<std::optional<base::SecretString>> sync_bearer_for_request();

  // ---- peer baseline and warnings (state/lifecycle.cpp) ----------------------------

  std::optional<PeerBaseline> peer_baseline() const;
  // Start-up installs the baseline it read.
  void set_peer_baseline(std::optional<PeerBaseline> baseline);
  // The reload of a rewritten baseline file, in one step under the
  // baseline's lock, so that of the connections that find the file changed
  // exactly one reloads it: `reload` gets the loaded baseline and gives a
  // new one, or nothing to keep it. A new one replaces it and re-arms every
  // peer warning in the same step. Whether it was replaced.
  bool reload_peer_baseline(
      const std::function<std::optional<PeerBaseline>(const std::optional<PeerBaseline>& loaded)>& reload);
  // True the first time `exe_path` is seen since the last reload.
  bool peer_warn_once(std::string_view exe_path);
  void clear_warned_peers();

  // ---- browser autofill and password health (state/lifecycle.cpp) ------------------

  void breach_cache_clear();
  std::optional<BreachCounts> breach_cache_lookup(std::string_view prefix) const;
  void breach_cache_store(std::string prefix, BreachCounts counts);
  // Empty unless a replacement fetcher was installed.
  std::shared_ptr<RangeFetcher> breach_fetcher() const;
  void set_breach_fetcher(std::shared_ptr<RangeFetcher> fetcher);
  BrowserHostVerifier browser_host_verifier() const;
  void set_browser_host_verifier(BrowserHostVerifier verifier);

  // Runs `f(registry)` under the registry's mutex; `f` must not wait.
  template <class F>
  auto with_browser(F&& f) {
    std::lock_guard lock(browser_mutex_);
    return std::forward<F>(f)(browser_);
  }

  // ---- the vault gate ------------------------------------------------------------
  //
  // with_vault_mut(op): waits for the state lock; with no vault open gives
  // VaultStepError::locked() without running `op` (last activity stays);
  // otherwise runs op(vault) exactly once, turns a VaultError into its
  // display text, sets last activity to now (also when `op` failed) and
  // releases the lock. `op` returns std::expected<T, vault::VaultError>,
  // std::expected<T, std::string> (the gate's own failure texts), a plain T
  // (steps that cannot fail) or void. `op` must not wait for anything; it is
  // destroyed (its captures released) when the step ends, run or not.
  //
  // Every changing Vault operation saves the file before it returns, so a
  // value from a changing step means the change is on disk.
  //
  // The gate takes the step over: a named step is moved from. A step that
  // owns anything (a lambda capturing strings or value bytes) must be named
  // before the co_await, as the note above says:
  //
  //   auto step = [name = std::move(name)](vault::Vault& v) { return v.describe(name); };
  //   auto meta = co_await state->with_vault_mut(step);
  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, vault::Vault&>>> with_vault_mut(Op&& op);

  // The gate for a step that only reads the vault: op(const vault::Vault&),
  // otherwise as with_vault_mut. Such steps share the state lock while
  // nobody holds it exclusively or waits for it, so that concurrent
  // resolves do not queue behind one another; else the lock is taken as
  // with_vault_mut takes it.
  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, const vault::Vault&>>> with_vault_read(
      Op&& op);

  // The same gate for the background purge and rotation check: it leaves
  // last activity alone, so an untouched vault still reaches its idle lock
  // when the idle timeout is longer than their period.
  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, vault::Vault&>>> with_vault_background(
      Op&& op);

  // The gate for the password strength report: op(vault, salt) with the
  // per-unlock 32-byte salt, drawn from the OS random source at its first
  // use and kept until the next lock. Refreshes last activity.
  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, vault::Vault&, std::span<const std::uint8_t>>>>
  with_vault_and_strength_salt(Op&& op);

  // One sync round against `transport`; refreshes last activity. Fails
  // VaultLocked, NotPaired, BadRepoId, Vault, or with the sync engine's
  // text. Rounds run one at a time, on a thread of their own, with the open
  // vault taken out of the state: no other request reaches it until the
  // round gives it back, and the state lock is free meanwhile. A lock during
  // the round takes effect at once; the round's vault is dropped when it
  // ends, and an unlock waits for that.
  asio::awaitable<std::expected<SyncCounts, SyncOnceError>> sync_once_with(SyncTransport& transport);

  // ---- grants and pending approvals (state/grants.cpp) --------------------------
  // In memory only; a lock empties both maps. None needs an open vault or
  // refreshes activity.

  // Creates or replaces the grant for (session, name): expiring `ttl_secs`
  // from now (saturating), single-use when `once`.
  asio::awaitable<void> grant_approval(std::optional<std::string> session, std::string name, std::uint64_t ttl_secs,
                                       bool once);
  // After sweeping expired grants: uses the grant for (session, name), else
  // the one for (no session, name); a counted grant loses one use and goes
  // at 0. True when a grant allowed this use. Atomic: of concurrent callers
  // only as many succeed as uses were left.
  asio::awaitable<bool> consume_approval_grant(std::optional<std::string> session, std::string name);
  // After sweeping: the grants without a session, those of `session`, and
  // with `all` every grant; by expires_in_secs, then name.
  asio::awaitable<std::vector<proto::ipc::GrantInfo>> list_grants_in(bool all, std::optional<std::string> session);
  // list_grants_in(false, session).
  asio::awaitable<std::vector<proto::ipc::GrantInfo>> list_grants(std::optional<std::string> session);
  // After sweeping (swept grants are not counted): removes the grants that
  // list_grants_in(all, session) would list, only those named `name` when
  // given; gives how many.
  asio::awaitable<std::size_t> release_grants_in(bool all, std::optional<std::string> session,
                                                 std::optional<std::string> name);

  // After sweeping approvals 300 s old: an open request for the same name
  // and session keeps its id and window (it only takes `reason` when it had
  // none); otherwise a new request with a fresh version-4 UUID when fewer
  // than kMaxPendingApprovals are open. Gives the id; nothing when full.
  asio::awaitable<std::optional<std::string>> register_pending_approval(std::string name, std::optional<std::string> session,
                                                         std::optional<std::string> cwd,
                                                         std::optional<std::string> reason);
  // After sweeping: every open request, newest first.
  asio::awaitable<std::vector<proto::ipc::PendingApprovalInfo>> list_pending_approvals();
  // Removes and gives the request (expired or not, when no sweep removed it).
  asio::awaitable<std::optional<PendingApproval>> take_pending_approval(std::string id);
  // Removes every request for `name`, whatever its session.
  asio::awaitable<void> clear_pending_for_name(std::string name);

  // ---- reveal requests, purge tokens, pairing sessions (state/requests.cpp) -----
  // In memory only; none needs an open vault or refreshes activity. A lock
  // empties the reveal requests only.

  // After sweeping requests 60 s old: the id of the open request for `name`
  // (unchanged, the new reason dropped), else a new request when fewer than
  // 5 are open, else nothing.
  asio::awaitable<std::optional<std::string>> register_pending_reveal(std::string name, std::string reason);
  // After sweeping: the open requests, newest first.
  asio::awaitable<std::vector<proto::ipc::PendingRevealInfo>> list_pending_reveals();
  // Removes the request if there is one.
  asio::awaitable<void> take_pending_reveal(std::string id);

  // A fresh token (24 random bytes, URL-safe base64 without padding) for the
  // trashed record, valid 60 s; earlier tokens for `name` stop working.
  asio::awaitable<std::string> purge_token_issue(std::string name, std::string record_id,
                                                 std::optional<std::string> deleted_at);
  // Spends the token (also when `name` does not match) and gives its record
  // when it was live and issued for `name`.
  asio::awaitable<std::optional<PurgeToken>> purge_token_redeem(std::string name, std::string token);

  // Keeps `session` under a fresh id (16 random bytes in the 8-4-4-4-12
  // hex form) after sweeping sessions 300 s old; gives the id.
  asio::awaitable<std::string> pair_session_register(PairSession session);
  // After sweeping: removes and gives the session.
  asio::awaitable<std::optional<PairSession>> pair_session_take(std::string id);

  // ---- agent sessions (state/sessions.cpp) ----------------------------------------
  // In memory only. A session lasts until it has gone unused (no register,
  // release or fetch) for 24 hours, swept by the next of these of any
  // session. A lock wipes the bytes sessions keep but not their names.
  // Sessions are bounded (kMaxScrubSessions, kMaxScrubSessionNames,
  // kMaxScrubKeptBytes): what does not fit is refused, never dropped.

  // Adds `names` (the first 64, sorted by bytes, de-duplicated) to the
  // session's names, making the session when it is new, and sets its cwd.
  // A cwd that is not an absolute path or is longer than 4096 bytes is
  // dropped, so the allowed-directories check never resolves it against the
  // daemon's own directory. Gives how many names did not fit the session;
  // SessionIdLength for an id outside 1 to 128 bytes, TooManySessions.
  asio::awaitable<std::expected<std::size_t, StateError>> scrub_register(std::string session_id,
                                                                         std::vector<std::string> names,
                                                                         std::optional<std::string> cwd);
  // Records that `bytes` were released to the session under `name` (NAME or
  // NAME.field; `totp`: a one-time code), making the session and the name
  // when missing. SessionFull or TooManySessions when it does not fit: the
  // caller must then not release the value.
  asio::awaitable<std::expected<void, StateError>> scrub_record_release(std::string session_id, std::string name,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        bool totp);
  // The session's cwd, without sweeping or checking its age.
  asio::awaitable<std::optional<std::string>> session_cwd(std::string session_id);
  // A copy of the session (marking it used); nothing without one.
  asio::awaitable<std::optional<ScrubSession>> scrub_session(std::string session_id);

  // ---- rendered files (state/rendered.cpp) ------------------------------------------

  // After dropping entries whose file is gone (in memory only): the names
  // rendered into `path` or any file below it, sorted and de-duplicated.
  // RelativePath for a path that is not absolute.
  asio::awaitable<std::expected<std::vector<std::string>, StateError>> taint_names(std::string path);
  // Records `names` for the file at `path` (replacing its earlier list) and
  // saves rendered-paths.json beside the vault; a failed save is not
  // reported and leaves the old file whole. RelativePath for a relative path.
  asio::awaitable<std::expected<void, StateError>> register_rendered(std::string path, std::vector<std::string> names);

  // ---- audit log (state/audit_views.cpp) -----------------------------------------------

  // None of these takes the state lock.
  //
  // Appends through the audit writer: completes once the entry is written
  // (and flushed, as the log's mode says); the entry is not in the log on
  // failure. Entries go to the log in the order their appends arrive.
  asio::awaitable<std::expected<void, audit::AuditError>> audit_checked(proto::AuditEntry entry);
  // The same, logging a failure at warn ("failed to persist audit entry").
  asio::awaitable<void> audit(proto::AuditEntry entry);
  // AuditLog::tail_page: newest first, limit capped at 1,000, offset so that
  // offset plus limit stays within 20,000; empty when the read fails. Needs
  // no open vault; leaves activity alone.
  asio::awaitable<std::vector<proto::AuditEntry>> audit_page(std::size_t limit, std::size_t offset);
  asio::awaitable<std::vector<proto::AuditEntry>> audit_tail(std::size_t limit);
  // Usage of secret `name` over the last 7 and 30 days, counted from the
  // 10,000 newest audit entries; empty statistics when the log cannot be
  // read.
  asio::awaitable<proto::ipc::SecretStats> describe_stats(std::string name);

 private:
  State(std::filesystem::path vault_path, audit::AuditLog audit, StateOptions options);
  // What a lock wipes of the agent sessions (state/sessions.cpp).
  static void forget_released_bytes(StateInner& inner) noexcept;

  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<Op, vault::Vault&>>> vault_pass(Op op, bool touch);
  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<Op, const vault::Vault&>>> read_pass(Op op);
  template <class Op>
  asio::awaitable<VaultStep<vault_step_value_t<Op, vault::Vault&, std::span<const std::uint8_t>>>> salted_pass(Op op);
  // Last activity as the exclusive holder of the state lock sees it: the
  // later of its own stamp and the shared readers'.
  Instant last_activity_locked() const noexcept {
    return std::max(inner_.last_activity, Instant(Instant::duration(read_activity_.load(std::memory_order_relaxed))));
  }
  // Stamped by a read under a shared hold, where inner_ is not to be written.
  void note_read_activity(Instant at) noexcept {
    const auto ticks = at.time_since_epoch().count();
    auto seen = read_activity_.load(std::memory_order_relaxed);
    while (seen < ticks && !read_activity_.compare_exchange_weak(seen, ticks, std::memory_order_relaxed)) {
    }
  }

  // Called with the state lock held in `held`; returns with it held again
  // once no round has the vault (`whole_round`: once no round runs at all).
  asio::awaitable<void> wait_out_rounds(AsyncMutex::Guard& held, bool whole_round);

  // Lock steps that need the state lock held; lock() and the idle lock share
  // them.
  static void drop_unlocked_state(StateInner& inner) noexcept;
  // The salt of the current unlock, drawn when missing.
  std::span<const std::uint8_t> strength_salt_locked();

  const std::filesystem::path vault_path_;
  const std::optional<std::string> dev_browser_peer_sha256_;
  const std::filesystem::path baseline_path_;
  const bool enforce_baseline_;
  const BreachService breach_service_;
  const std::optional<std::filesystem::path> sync_ca_file_;
  const std::shared_ptr<const Clock> clock_;

  mutable std::shared_mutex breach_fetcher_mutex_;
  std::shared_ptr<RangeFetcher> breach_fetcher_;
  mutable std::shared_mutex browser_host_mutex_;
  BrowserHostVerifier browser_host_verifier_;
  // Also guards warned_peers_, so that a reload and its re-arming are one step.
  mutable std::shared_mutex baseline_mutex_;
  std::optional<PeerBaseline> baseline_;
  std::set<std::string, std::less<>> warned_peers_;

  std::mutex browser_mutex_;
  BrowserRegistry browser_;
  mutable std::mutex breach_cache_mutex_;
  BreachCache breach_cache_;

  AuditWriter audit_;
  template <class Op>
  asio::awaitable<std::invoke_result_t<Op&>> derive_pass(Op op);
  // Makes `opened` the open vault under the state lock (unlock's last step).
  asio::awaitable<std::expected<void, UnlockError>> install_opened(vault::Vault opened,
                                                                  const base::SecretString& passphrase);

  // Taken for every derivation, never together with the state lock.
  AsyncMutex kdf_lock_;
  // Held by a sync round for its whole length, network included; taken
  // before the state lock, never while holding it.
  AsyncMutex round_lock_;
  AsyncMutex state_lock_;
  StateInner inner_;
  std::atomic<Instant::rep> read_activity_{std::numeric_limits<Instant::rep>::min()};
};

namespace detail {
// The thread key derivations run on; lives for the process, joined only
// as the daemon exits (finish_pool_work), within the exit grace.
asio::thread_pool& derivation_pool();
}  // namespace detail

// Waits until the key derivations and sync rounds under way have ended;
// the pools they run on take no more work after it. For the daemon's exit:
// each of them resumes its caller on an event loop, which must still be
// there when it does.
void finish_pool_work();



template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<Op, vault::Vault&>>> State::vault_pass(Op op, bool touch) {
  // The uncontended path takes the lock without a coroutine frame of its own.
  if (!state_lock_.try_lock_briefly()) co_await state_lock_.async_lock(asio::use_awaitable);
  AsyncMutex::Guard guard(state_lock_, std::adopt_lock);
  if (!inner_.vault && inner_.vault_lent) co_await wait_out_rounds(guard, false);
  if (!inner_.vault) co_return std::unexpected(VaultStepError::locked());
  auto result = detail::run_step(op, *inner_.vault);
  if (touch) inner_.last_activity = clock_->coarse_now();
  co_return result;
}

namespace detail {
// A step that owns resources may only be handed over by name (see the note
// on aggregates above).
template <class Op>
inline constexpr bool handed_over_safely =
    std::is_lvalue_reference_v<Op> || std::is_trivially_destructible_v<std::remove_cvref_t<Op>>;
}  // namespace detail

template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, vault::Vault&>>> State::with_vault_mut(Op&& op) {
  static_assert(detail::handed_over_safely<Op>, "name the vault step in a statement of its own before co_await");
  return vault_pass(std::remove_cvref_t<Op>(std::move(op)), true);
}

template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<Op, const vault::Vault&>>> State::read_pass(Op op) {
  if (state_lock_.try_lock_shared()) {
    AsyncMutex::SharedGuard shared(state_lock_, std::adopt_lock);
    if (inner_.vault) {
      auto result = detail::run_step(op, std::as_const(*inner_.vault));
      note_read_activity(clock_->coarse_now());
      co_return result;
    }
  }
  // No vault open (or one lent to a sync round): the exclusive gate decides.
  if (!state_lock_.try_lock_briefly()) co_await state_lock_.async_lock(asio::use_awaitable);
  AsyncMutex::Guard guard(state_lock_, std::adopt_lock);
  if (!inner_.vault && inner_.vault_lent) co_await wait_out_rounds(guard, false);
  if (!inner_.vault) co_return std::unexpected(VaultStepError::locked());
  auto result = detail::run_step(op, std::as_const(*inner_.vault));
  inner_.last_activity = clock_->coarse_now();
  co_return result;
}

template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, const vault::Vault&>>> State::with_vault_read(
    Op&& op) {
  static_assert(detail::handed_over_safely<Op>, "name the vault step in a statement of its own before co_await");
  return read_pass(std::remove_cvref_t<Op>(std::move(op)));
}

template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, vault::Vault&>>> State::with_vault_background(
    Op&& op) {
  static_assert(detail::handed_over_safely<Op>, "name the vault step in a statement of its own before co_await");
  return vault_pass(std::remove_cvref_t<Op>(std::move(op)), false);
}

template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<std::remove_cvref_t<Op>, vault::Vault&, std::span<const std::uint8_t>>>>
State::with_vault_and_strength_salt(Op&& op) {
  static_assert(detail::handed_over_safely<Op>, "name the vault step in a statement of its own before co_await");
  return salted_pass(std::remove_cvref_t<Op>(std::move(op)));
}

template <class Op>
asio::awaitable<VaultStep<vault_step_value_t<Op, vault::Vault&, std::span<const std::uint8_t>>>> State::salted_pass(
    Op op) {
  if (!state_lock_.try_lock_briefly()) co_await state_lock_.async_lock(asio::use_awaitable);
  AsyncMutex::Guard guard(state_lock_, std::adopt_lock);
  if (!inner_.vault && inner_.vault_lent) co_await wait_out_rounds(guard, false);
  if (!inner_.vault) co_return std::unexpected(VaultStepError::locked());
  auto result = detail::run_step(op, *inner_.vault, strength_salt_locked());
  inner_.last_activity = clock_->now();
  co_return result;
}

template <class Op>
asio::awaitable<std::invoke_result_t<Op&>> State::derive_pass(Op op) {
  using R = std::invoke_result_t<Op&>;
  auto guard = co_await kdf_lock_.lock();
  // Wrapped: Asio's completion needs a default-constructible value.
  auto task = [op = std::move(op)]() mutable -> asio::awaitable<std::optional<R>> { co_return std::optional<R>(op()); };
  std::optional<R> result =
      co_await asio::co_spawn(detail::derivation_pool().get_executor(), std::move(task), asio::use_awaitable);
  co_return std::move(*result);
}

template <class Op>
asio::awaitable<std::invoke_result_t<std::remove_cvref_t<Op>&>> State::derive(Op&& op) {
  static_assert(detail::handed_over_safely<Op>, "name the derivation step in a statement of its own before co_await");
  return derive_pass(std::remove_cvref_t<Op>(std::move(op)));
}

}  // namespace tresk::daemon
