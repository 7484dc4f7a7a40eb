// Construction, the vault's lifecycle, the bearer token, and the fields
// kept outside the state lock.

#include <sys/stat.h>

#include <exception>
#include <system_error>

#include "tresk/base/codec.hpp"
#include "tresk/base/log.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/daemon/state.hpp"
#include "tresk/sync/engine.hpp"

namespace tresk::daemon {
namespace {

constexpr std::string_view kTarget = "treskd::state";

bool metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::span<const std::uint8_t> bytes_of(const base::SecretString& s) { return s.bytes(); }

// First run's creation step: a new vault file (and its directory chain)
// when nothing can be read at `path`. Whether it made one.
std::expected<bool, UnlockError> create_if_missing(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> passphrase) {
  if (metadata_readable(path)) return false;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(UnlockError::other("creating " + parent.string() + ": " + ec.message()));
  }
  // The new vault is released on return and opened again like any other.
  auto made = vault::Vault::init(path, passphrase);
  if (!made) {
    const std::string text = made.error().message();
    base::log::error(kTarget, "vault init failed during first-run", {{"error", text}});
    return std::unexpected(UnlockError::other("vault could not be initialised: " + text));
  }
  return true;
}

}  // namespace

std::shared_ptr<State> State::create(std::filesystem::path vault_path, audit::AuditLog audit, StateOptions options) {
  return std::shared_ptr<State>(new State(std::move(vault_path), std::move(audit), std::move(options)));
}

State::State(std::filesystem::path vault_path, audit::AuditLog audit, StateOptions options)
    : vault_path_(vault_path),
      dev_browser_peer_sha256_(std::move(options.dev_browser_peer_sha256)),
      baseline_path_(std::move(options.baseline_path)),
      enforce_baseline_(options.enforce_baseline),
      breach_service_(std::move(options.breach_service)),
      sync_ca_file_(std::move(options.sync_ca_file)),
      clock_(options.clock ? std::move(options.clock) : system_clocks()),
      browser_host_verifier_(platform_browser_host_verifier()),
      browser_(std::move(options.browser)),
      audit_(std::move(audit), options.audit_flushes_each_record),
      inner_(std::move(vault_path), std::move(options.rendered), clock_->now()) {}

State::~State() = default;

void State::abandon_waiters() noexcept {
  kdf_lock_.discard_waiters();
  round_lock_.discard_waiters();
  state_lock_.discard_waiters();
  audit_.discard_waiting();
}

asio::thread_pool& detail::derivation_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(1);
  return *pool;
}

// ---- lifecycle ----------------------------------------------------------------

asio::awaitable<std::expected<void, UnlockError>> State::unlock(base::SecretString passphrase) {
  if (!metadata_readable(vault_path_)) co_return std::unexpected(UnlockError::no_vault_file());
  // The derivation is the slow part: done before the state lock is taken.
  auto open_step = [path = vault_path_, &passphrase] {
    auto opened = vault::Vault::open(path, bytes_of(passphrase));
    // Off the state lock, so the first add or search does not pay for it under it.
    if (opened) opened->warm();
    return opened;
  };
  auto opened = co_await derive(open_step);
  if (!opened) {
    if (opened.error().kind() == vault::VaultError::Kind::InvalidPassphrase)
      co_return std::unexpected(UnlockError::bad_passphrase());
    const std::string text = opened.error().message();
    base::log::error(kTarget, "vault open failed (non-passphrase)", {{"error", text}});
    co_return std::unexpected(UnlockError::other("vault could not be opened: " + text));
  }
  co_return co_await install_opened(std::move(*opened), passphrase);
}

asio::awaitable<std::expected<bool, UnlockError>> State::init_or_unlock(base::SecretString passphrase) {
  struct Opened {
    bool created;
    vault::Vault vault;
  };
  auto open_step = [path = vault_path_, &passphrase]() -> std::expected<Opened, UnlockError> {
    auto created = create_if_missing(path, bytes_of(passphrase));
    if (!created) return std::unexpected(std::move(created.error()));
    auto opened = vault::Vault::open(path, bytes_of(passphrase));
    if (!opened) {
      if (opened.error().kind() == vault::VaultError::Kind::InvalidPassphrase)
        return std::unexpected(UnlockError::bad_passphrase());
      const std::string text = opened.error().message();
      base::log::error(kTarget, "vault open after first-run init failed", {{"error", text}});
      return std::unexpected(UnlockError::other("vault could not be opened: " + text));
    }
    opened->warm();
    return Opened{*created, std::move(*opened)};
  };
  auto opened = co_await derive(open_step);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto installed = co_await install_opened(std::move(opened->vault), passphrase);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return opened->created;
}

asio::awaitable<std::expected<void, UnlockError>> State::install_opened(vault::Vault opened,
                                                                       const base::SecretString& passphrase) {
  auto guard = co_await state_lock_.lock();
  // A round's vault writes the file until the round ends, even after a lock:
  // one writer at a time.
  if (inner_.round_running) co_await wait_out_rounds(guard, true);
  // A save that landed between the read and now would make every save of
  // this copy fail; the passphrase is known good, so read the file again.
  // Rare (a write raced the unlock), and only with the right passphrase.
  if (opened.changed_on_disk()) {
    auto again = vault::Vault::open(vault_path_, bytes_of(passphrase));
    if (!again) {
      const std::string text = again.error().message();
      base::log::error(kTarget, "vault re-read after a concurrent save failed", {{"error", text}});
      co_return std::unexpected(UnlockError::other("vault could not be opened: " + text));
    }
    opened = std::move(*again);
  }
  inner_.vault.reset();  // the old keys wipe themselves before the new vault moves in
  inner_.vault.emplace(std::move(opened));
  inner_.last_activity = clock_->now();
  co_return std::expected<void, UnlockError>{};
}

void State::drop_unlocked_state(StateInner& inner) noexcept {
  inner.vault.reset();
  inner.vault_lent = false;  // a round's vault is dropped when the round ends
  inner.sync_bearer.reset();
  inner.grants.clear();
  inner.pending_approvals.clear();
  inner.pending_reveals.clear();
  inner.strength_salt.reset();
  forget_released_bytes(inner);
}

asio::awaitable<void> State::lock() {
  {
    auto guard = co_await state_lock_.lock();
    drop_unlocked_state(inner_);
  }
  breach_cache_clear();
  with_browser([](BrowserRegistry& registry) { registry.on_lock(); });
}

asio::awaitable<bool> State::maybe_auto_lock(std::uint64_t idle_secs) {
  if (idle_secs == 0) co_return false;
  {
    auto guard = co_await state_lock_.lock();
    if (!inner_.vault) co_return false;
    if (whole_seconds_between(last_activity_locked(), clock_->now()) < idle_secs) co_return false;
    drop_unlocked_state(inner_);
  }
  breach_cache_clear();
  with_browser([](BrowserRegistry& registry) { registry.on_lock(); });
  base::log::infof(kTarget, "auto-locked after {}s idle", idle_secs);
  co_return true;
}

asio::awaitable<bool> State::touch_and_is_unlocked() {
  auto guard = co_await state_lock_.lock();
  if (!inner_.vault && !inner_.vault_lent) co_return false;
  inner_.last_activity = clock_->now();
  co_return true;
}

asio::awaitable<Instant> State::last_activity() {
  auto guard = co_await state_lock_.lock();
  co_return last_activity_locked();
}

asio::awaitable<bool> State::claim_rotation_notice_day(std::chrono::year_month_day today) {
  auto guard = co_await state_lock_.lock();
  if (inner_.last_rotation_notice_day == today) co_return false;
  inner_.last_rotation_notice_day = today;
  co_return true;
}

std::span<const std::uint8_t> State::strength_salt_locked() {
  if (!inner_.strength_salt) inner_.strength_salt = crypto::random_secret_bytes(kStrengthSaltBytes);
  return *inner_.strength_salt;
}

namespace {

// Sync rounds run here, off the asynchronous workers: libcurl blocks for as
// long as a relay takes to answer (each request bounded, and the round).
asio::thread_pool& sync_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(1);
  return *pool;
}

}  // namespace

void finish_pool_work() {
  detail::derivation_pool().join();
  sync_pool().join();
}

asio::awaitable<void> State::wait_out_rounds(AsyncMutex::Guard& held, bool whole_round) {
  while (whole_round ? inner_.round_running : inner_.vault_lent) {
    held.release();
    // The round holds its lock until it has given the vault back.
    { auto round = co_await round_lock_.lock(); }
    held = co_await state_lock_.lock();
  }
}

asio::awaitable<std::expected<SyncCounts, SyncOnceError>> State::sync_once_with(SyncTransport& transport) {
  auto round_guard = co_await round_lock_.lock();
  // Shared with the round's thread, which may outlive this frame when the
  // daemon stops mid-round.
  auto lent = std::make_shared<std::optional<vault::Vault>>();
  {
    auto guard = co_await state_lock_.lock();
    if (!inner_.vault) co_return std::unexpected(SyncOnceError::vault_locked());
    inner_.last_activity = clock_->now();
    const auto& config = inner_.vault->sync_config();
    if (!config) co_return std::unexpected(SyncOnceError::not_paired());
    if (!base::is_uuid(config->repo_id))
      co_return std::unexpected(SyncOnceError::bad_repo_id("expected 36 hyphenated lower-case hex characters"));
    *lent = std::move(inner_.vault);
    inner_.vault.reset();
    inner_.vault_lent = true;
    inner_.round_running = true;
  }

  // The network part, with the state lock free: only this round can reach
  // the vault until it is given back below.
  using Result = std::expected<sync::RoundCounts, sync::SyncError>;
  auto task = [lent, &transport]() -> asio::awaitable<std::optional<Result>> {
    co_return std::optional<Result>(sync::run_round(**lent, transport));
  };
  std::optional<Result> round;
  std::exception_ptr thrown;
  try {
    round = co_await asio::co_spawn(sync_pool().get_executor(), std::move(task), asio::use_awaitable);
  } catch (...) {
    thrown = std::current_exception();
  }
  {
    auto guard = co_await state_lock_.lock();
    if (inner_.vault_lent) inner_.vault = std::move(*lent);
    inner_.vault_lent = false;
    inner_.round_running = false;
    inner_.last_activity = clock_->now();
  }
  lent->reset();  // moved from, or the vault a lock let go: its keys wipe themselves
  if (thrown) std::rethrow_exception(thrown);
  if (!*round) {
    const sync::SyncError& e = round->error();
    if (e.kind() == sync::SyncError::Kind::Vault) co_return std::unexpected(SyncOnceError::vault(e.message()));
    co_return std::unexpected(SyncOnceError::sync(e.message()));
  }
  const sync::RoundCounts& c = **round;
  co_return SyncCounts{c.pulled, c.pushed, c.kept_local, c.rejected_remote};
}

// ---- sync bearer token ------------------------------------------------------------

asio::awaitable<bool> State::has_sync_bearer() {
  auto guard = co_await state_lock_.lock();
  co_return inner_.sync_bearer.has_value();
}

asio::awaitable<void> State::set_sync_bearer(std::optional<base::SecretString> token) {
  auto guard = co_await state_lock_.lock();
  inner_.sync_bearer.reset();
  inner_.sync_bearer = std::move(token);
}

asio::awaitable<std::optional<base::SecretString>> State::sync_bearer_for_request() {
  auto guard = co_await state_lock_.lock();
  co_return inner_.sync_bearer;
}

// ---- fields outside the state lock --------------------------------------------------

std::optional<PeerBaseline> State::peer_baseline() const {
  std::shared_lock lock(baseline_mutex_);
  return baseline_;
}

void State::set_peer_baseline(std::optional<PeerBaseline> baseline) {
  std::unique_lock lock(baseline_mutex_);
  baseline_ = std::move(baseline);
}

bool State::reload_peer_baseline(
    const std::function<std::optional<PeerBaseline>(const std::optional<PeerBaseline>& loaded)>& reload) {
  std::unique_lock lock(baseline_mutex_);
  auto fresh = reload(baseline_);
  if (!fresh) return false;
  baseline_ = std::move(fresh);
  warned_peers_.clear();
  return true;
}

bool State::peer_warn_once(std::string_view exe_path) {
  std::unique_lock lock(baseline_mutex_);
  return warned_peers_.emplace(exe_path).second;
}

void State::clear_warned_peers() {
  std::unique_lock lock(baseline_mutex_);
  warned_peers_.clear();
}

void State::breach_cache_clear() {
  std::lock_guard lock(breach_cache_mutex_);
  breach_cache_.clear();
}

std::optional<BreachCounts> State::breach_cache_lookup(std::string_view prefix) const {
  std::lock_guard lock(breach_cache_mutex_);
  auto it = breach_cache_.find(prefix);
  if (it == breach_cache_.end()) return std::nullopt;
  return it->second;
}

void State::breach_cache_store(std::string prefix, BreachCounts counts) {
  std::lock_guard lock(breach_cache_mutex_);
  breach_cache_.insert_or_assign(std::move(prefix), std::move(counts));
}

std::shared_ptr<RangeFetcher> State::breach_fetcher() const {
  std::shared_lock lock(breach_fetcher_mutex_);
  return breach_fetcher_;
}

void State::set_breach_fetcher(std::shared_ptr<RangeFetcher> fetcher) {
  std::unique_lock lock(breach_fetcher_mutex_);
  breach_fetcher_ = std::move(fetcher);
}

BrowserHostVerifier State::browser_host_verifier() const {
  std::shared_lock lock(browser_host_mutex_);
  return browser_host_verifier_;
}

void State::set_browser_host_verifier(BrowserHostVerifier verifier) {
  std::unique_lock lock(browser_host_mutex_);
  browser_host_verifier_ = std::move(verifier);
}

}  // namespace tresk::daemon
