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
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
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

// Reaps the child, polling so that no worker thread blocks on it. Past the
// deadline the child is killed and the wait fails with timed_out.
asio::awaitable<std::expected<int, std::error_code>> reap(
    pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return status;
    if (r < 0 && errno != EINTR) co_return std::unexpected(std::error_code(errno, std::generic_category()));
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      kill_and_reap(pid);
      co_return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    timer.expires_after(std::chrono::milliseconds(10));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<std::expected<ProgramResult, std::error_code>> run_program(std::vector<std::string> argv,
                                                                           RunOptions options) {
  if (argv.empty() || argv[0].empty()) co_return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto child = spawn(argv, options);
  if (!child) co_return std::unexpected(child.error());
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  auto executor = co_await asio::this_coro::executor;

  ProgramResult result;
  if (child->out_fd >= 0) {
    // Shared with the timer's handler, which may still run after the loop.
    auto out = std::make_shared<asio::posix::stream_descriptor>(executor, child->out_fd);
    asio::steady_timer guard(executor);
    if (deadline) {
      guard.expires_at(*deadline);
      // A child that keeps its output open past the limit is cut off.
      guard.async_wait([out](const std::error_code& ec) {
        if (!ec) out->cancel();
      });
    }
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
          ::kill(child->pid, SIGKILL);
          break;
        }
        result.out.append(buf, n);
      }
      if (ec) break;
    }
    secure_zero(buf, sizeof buf);
    guard.cancel();
  }
  auto status = co_await reap(child->pid, deadline);
  if (!status) co_return std::unexpected(status.error());
  if (WIFEXITED(*status)) {
    result.exit_status = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  co_return result;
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
