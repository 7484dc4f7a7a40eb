#include "tresk/base/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <asio/cancellation_state.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

extern char** environ;

namespace tresk::base {
namespace {

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's standard output, or -1
};

std::expected<Spawned, std::error_code> spawn(const std::vector<std::string>& argv, const RunOptions& options) {
  // The same lookup as find_on_path: an empty PATH entry never runs a
  // program from the working directory.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    program = found->string();
  }
  int pipe_fds[2] = {-1, -1};
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!options.inherit_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else the caller holds open (a protocol stream, a daemon
  // connection, a vault file) reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.own_process_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (options.capture_output) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (options.capture_output) ::close(pipe_fds[0]);
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  return Spawned{pid, options.capture_output ? pipe_fds[0] : -1};
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Why a run is cut short.
enum class Ending { None, TimedOut, Stopped };

// What the coroutine and the output guard's handler share: the handler may
// still run after the coroutine has moved on.
struct Watch {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> stop;
  std::optional<asio::cancellation_state> cancel;  // when the caller's cancellation counts
  bool reading = true;

  bool polled() const { return stop || cancel; }

  Ending due() const {
    if (stop && stop()) return Ending::Stopped;
    if (cancel && cancel->cancelled() != asio::cancellation_type::none) return Ending::Stopped;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return Ending::TimedOut;
    return Ending::None;
  }
};

constexpr auto kPoll = std::chrono::milliseconds(10);

asio::awaitable<void> pause(asio::steady_timer& timer) {
  timer.expires_after(kPoll);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Ends a program that leads a group of its own: the group is asked to stop,
// given the grace, then killed. The leader is reaped only after the last
// signal, so that its id still names the group when that is sent.
asio::awaitable<void> end_group(pid_t pid, std::chrono::milliseconds grace) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  ::kill(-pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    co_await pause(timer);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

asio::awaitable<void> end_child(pid_t pid, const RunOptions& options) {
  if (options.own_process_group) {
    co_await end_group(pid, options.kill_grace);
  } else {
    kill_and_reap(pid);
  }
}

// Reaps the child, polling so that no worker thread blocks on it. When the
// watch says the run is over, the child is ended and the wait fails.
asio::awaitable<std::expected<int, std::error_code>> reap(pid_t pid, const Watch& watch, const RunOptions& options) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return status;
    if (r < 0 && errno != EINTR) co_return std::unexpected(std::error_code(errno, std::generic_category()));
    if (const Ending e = watch.due(); e != Ending::None) {
      co_await end_child(pid, options);
      co_return std::unexpected(
          std::make_error_code(e == Ending::TimedOut ? std::errc::timed_out : std::errc::operation_canceled));
    }
    co_await pause(timer);
  }
}

// Wakes at the deadline, or every poll when there is a stop to ask, and cuts
// off the output of a run that is over.
void arm_guard(const std::shared_ptr<asio::steady_timer>& guard,
               const std::shared_ptr<asio::posix::stream_descriptor>& out, const std::shared_ptr<Watch>& watch) {
  if (watch->polled()) {
    guard->expires_after(kPoll);
  } else {
    guard->expires_at(*watch->deadline);
  }
  guard->async_wait([guard, out, watch](const std::error_code& ec) {
    if (ec || !watch->reading) return;
    if (watch->due() != Ending::None) {
      out->cancel();
    } else {
      arm_guard(guard, out, watch);
    }
  });
}

asio::awaitable<std::expected<ProgramResult, std::error_code>> run_watched(const std::vector<std::string>& argv,
                                                                           const RunOptions& options) {
  auto child = spawn(argv, options);
  if (!child) co_return std::unexpected(child.error());
  auto watch = std::make_shared<Watch>();
  if (options.timeout) watch->deadline = std::chrono::steady_clock::now() + *options.timeout;
  watch->stop = options.stop;
  if (options.end_on_cancel) watch->cancel = co_await asio::this_coro::cancellation_state;
  auto executor = co_await asio::this_coro::executor;

  ProgramResult result;
  if (child->out_fd >= 0) {
    auto out = std::make_shared<asio::posix::stream_descriptor>(executor, child->out_fd);
    auto guard = std::make_shared<asio::steady_timer>(executor);
    if (watch->polled() || watch->deadline) arm_guard(guard, out, watch);
    char buf[4096];
    for (;;) {
      std::error_code ec;
      const std::size_t n =
          co_await out->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (n > 0) {
        if (result.out.size() + n > options.max_output) {
          // What fits is kept: a caller may still show the start of it.
          result.out.append(buf, options.max_output - result.out.size());
          result.output_overflow = true;
          break;
        }
        result.out.append(buf, n);
      }
      if (ec) break;
    }
    secure_zero(buf, sizeof buf);
    watch->reading = false;
    guard->cancel();
  }
  if (result.output_overflow) {
    if (options.own_process_group) {
      co_await end_group(child->pid, options.kill_grace);
      result.signal = SIGKILL;
      co_return result;
    }
    ::kill(child->pid, SIGKILL);
  }
  auto status = co_await reap(child->pid, *watch, options);
  if (!status) co_return std::unexpected(status.error());
  if (WIFEXITED(*status)) {
    result.exit_status = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  co_return result;
}

}  // namespace

asio::awaitable<std::expected<ProgramResult, std::error_code>> run_program(std::vector<std::string> argv,
                                                                           RunOptions options) {
  if (argv.empty() || argv[0].empty()) co_return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (!options.end_on_cancel) co_return co_await run_watched(argv, options);
  // A cancellation must not throw out of a wait in here and leave the child
  // behind: it is taken as a stop, and the caller's setting restored after.
  const bool threw = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto r = co_await run_watched(argv, options);
  co_await asio::this_coro::throw_if_cancelled(threw);
  co_return r;
}

std::expected<ProgramResult, std::error_code> run_program_blocking(std::vector<std::string> argv, RunOptions options) {
  asio::io_context io(1);
  std::expected<ProgramResult, std::error_code> out = std::unexpected(std::make_error_code(std::errc::interrupted));
  asio::co_spawn(io, run_program(std::move(argv), options),
                 [&](std::exception_ptr e, std::expected<ProgramResult, std::error_code> r) {
                   if (e) std::rethrow_exception(e);
                   out = std::move(r);
                 });
  io.run();
  return out;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  const std::string_view dirs = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', pos), dirs.size());
    const std::string_view dir = dirs.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tresk::base
