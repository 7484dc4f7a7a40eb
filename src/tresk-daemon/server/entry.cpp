#include "server/entry.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "server/blocking.hpp"
#include "server/options.hpp"
#include "server/run.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/process.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/daemon/breach.hpp"
#include "tresk/daemon/state.hpp"
#include "tresk/ipc/socket_path.hpp"

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kTarget = "treskd";
constexpr unsigned kMaxWorkers = 8;
constexpr auto kExitGrace = std::chrono::seconds(10);

// One io_context per thread: a connection is accepted and served on one
// thread, and no loop's readiness is passed between threads.
class EventLoops {
 public:
  explicit EventLoops(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      auto& io = *contexts_.emplace_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(asio::make_work_guard(io));
    }
    for (auto& io : contexts_) threads_.emplace_back([&io = *io] { io.run(); });
  }
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;
  ~EventLoops() { join(); }

  asio::any_io_executor first() { return contexts_.front()->get_executor(); }
  std::vector<asio::any_io_executor> others() {
    std::vector<asio::any_io_executor> out;
    for (std::size_t i = 1; i < contexts_.size(); ++i) out.push_back(contexts_[i]->get_executor());
    return out;
  }
  // Each loop returns once its handler in progress ends.
  void stop() {
    for (auto& io : contexts_) io->stop();
  }
  // Stops the loops and waits for their threads; the loops themselves, and
  // what is queued on them, stay until destruction.
  void join() {
    stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::optional<std::string> normalise_browser_pin(std::string_view text) {
  std::string pin(base::unicode::trim(text));
  for (char& c : pin) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (pin.size() != 64) return std::nullopt;
  for (char c : pin) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return pin;
}

// A positive whole number from the environment; none when unset or not one.
std::optional<unsigned long> env_count(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (*end != '\0' || errno != 0 || n == 0 || *v == '-') return std::nullopt;
  return n;
}

// TRESK_MAX_CONNECTIONS and TRESK_REQUEST_TIMEOUT_MS override the bounds
// (tests use small ones); otherwise they follow the descriptor limit.
AcceptLimits accept_limits() {
  AcceptLimits limits;
  rlimit nofile{};
  const std::size_t soft = ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY
                               ? static_cast<std::size_t>(nofile.rlim_cur)
                               : 1024;
  limits.max_connections = default_max_connections(soft);
  if (auto n = env_count("TRESK_MAX_CONNECTIONS")) limits.max_connections = *n;
  if (auto ms = env_count("TRESK_REQUEST_TIMEOUT_MS")) limits.request_timeout = std::chrono::milliseconds(*ms);
  return limits;
}

unsigned worker_threads() {
  if (const char* v = std::getenv("TRESK_WORKER_THREADS")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (*v != '\0' && *end == '\0' && n >= 1) return static_cast<unsigned>(std::min<unsigned long>(n, kMaxWorkers));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxWorkers);
}

int treskd_main(int argc, char** argv) {
  // A peer that hangs up mid-write must not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  // Values pass through this process: no core dump, no ptrace or
  // /proc/<pid>/mem reads by other processes of the user.
  base::protect_process_memory();

  EventLoops loops(worker_threads());
  // A log file gets no colour codes; a terminal does.
  base::log::init("TRESK_LOG", base::log::Level::info, {.lenient_filter = false, .colour_requires_terminal = true});

  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_args(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  Args& a = std::get<Args>(parsed);

  auto fail = [](const base::Error& e) {
    std::fputs(base::render_for(base::Program::treskd, e).c_str(), stderr);
    return base::exit_status_for(base::Program::treskd);
  };

  RunSettings settings;
  if (a.vault) {
    settings.vault_path = *a.vault;
  } else {
    auto home = base::fs::home_dir();
    if (!home) return fail(base::Error("no $HOME"));
    settings.vault_path = *home / ".tresk" / "vault.tresk";
  }
  settings.socket_path = a.socket ? std::filesystem::path(*a.socket) : ipc::default_socket_path();
  if (a.browser_dev_peer_sha256) {
    auto pin = normalise_browser_pin(*a.browser_dev_peer_sha256);
    if (!pin) return fail(base::Error("--browser-dev-peer-sha256 must be 64 hex characters"));
    base::log::warn(kTarget,
                    "--browser-dev-peer-sha256 is set: a non-signed browser host is trusted. Development only \u2014 "
                    "never ship a launch agent with this flag.");
    settings.dev_browser_peer_sha256 = std::move(*pin);
  }
  settings.idle_lock_secs = a.idle_lock_secs;
  settings.audit_rotate_bytes = a.audit_rotate_bytes;
  settings.audit_fsync = a.audit_fsync;
  settings.unlock_from_keystore = a.unlock_from_keystore;
  settings.peer_baseline_mode = a.peer_baseline_mode;
  settings.accept = accept_limits();
  if (a.breach_range_url) {
    auto service = health::breach_service_address(*a.breach_range_url);
    if (!service) return fail(base::Error("--breach-range-url must be an https:// address with a host"));
    settings.breach_service.base_url = std::move(*service);
  }
  if (a.breach_ca_file) settings.breach_service.extra_ca_file = std::filesystem::path(*a.breach_ca_file);
  if (a.sync_ca_file) settings.sync_ca_file = std::filesystem::path(*a.sync_ca_file);

  base::log::info(kTarget, "starting treskd",
                  {{"vault", settings.vault_path}, {"socket", settings.socket_path},
                   {"idle_lock_secs", settings.idle_lock_secs}});

  settings.extra_loops = loops.others();
  auto served = std::make_shared<std::weak_ptr<State>>();
  settings.served_state = served;
  auto done = asio::co_spawn(loops.first(), run(std::move(settings)), asio::use_future);
  std::expected<void, base::Error> outcome = done.get();
  // The socket is gone; what workers are still doing (a request stuck on a
  // hung disk or network) gets a grace period, then the process ends anyway.
  const bool clean = outcome || outcome.error().has(std::errc::address_in_use);
  const int status = clean ? 0 : base::exit_status_for(base::Program::treskd);
  std::thread([status] {
    std::this_thread::sleep_for(kExitGrace);
    base::log::warn(kTarget, "workers still busy after shutdown; exiting without them");
    std::_Exit(status);
  }).detach();
  // A call still on a pool (a new peer's executable being hashed, a key
  // derivation, a sync round) resumes its caller on a loop when it ends: the
  // loops are torn down only after it has, within the grace above.
  loops.join();
  finish_blocking_work();
  finish_pool_work();
  // A task queued on a lock another loop's task holds is resumed by that
  // one's unlock, which would post to its loop even once it is gone: the
  // queues are emptied while every loop is still there.
  if (auto state = served->lock()) state->abandon_waiters();

  if (outcome) return 0;
  if (outcome.error().has(std::errc::address_in_use)) {
    base::log::info(kTarget, "another treskd already owns the socket; exiting cleanly");
    return 0;
  }
  return fail(outcome.error());
}

}  // namespace tresk::daemon::server
