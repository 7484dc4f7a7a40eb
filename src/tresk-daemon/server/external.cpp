#include "server/external.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tresk/base/log.hpp"

extern char** environ;

namespace tresk::daemon::server {

namespace {

constexpr std::string_view kTarget = "treskd::server";
constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr auto kNotifyTimeout = std::chrono::seconds(10);

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's standard output, or -1
};

std::optional<Spawned> spawn(const std::vector<std::string>& argv, bool capture) {
  int pipe_fds[2] = {-1, -1};
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) ::close(pipe_fds[0]);
    return std::nullopt;
  }
  return Spawned{pid, capture ? pipe_fds[0] : -1};
}

// Reaps the child, polling so that no worker thread blocks on it.
asio::awaitable<std::optional<int>> reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) co_return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      co_return std::nullopt;
    }
    timer.expires_after(std::chrono::milliseconds(10));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<std::optional<ProgramResult>> run_program(std::vector<std::string> argv,
                                                         std::chrono::milliseconds timeout, bool capture_output) {
  if (argv.empty()) co_return std::nullopt;
  auto child = spawn(argv, capture_output);
  if (!child) co_return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto executor = co_await asio::this_coro::executor;

  ProgramResult result;
  if (child->out_fd >= 0) {
    // Shared with the timer's handler, which may still run after the loop.
    auto out = std::make_shared<asio::posix::stream_descriptor>(executor, child->out_fd);
    asio::steady_timer guard(executor, deadline);
    // A child that keeps its output open past the limit is cut off.
    guard.async_wait([out](const std::error_code& ec) {
      if (!ec) out->cancel();
    });
    char buf[4096];
    for (;;) {
      std::error_code ec;
      const std::size_t n =
          co_await out->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (n > 0 && result.out.size() < kMaxOutput) result.out.append(buf, std::min(n, kMaxOutput - result.out.size()));
      if (ec) break;
    }
    guard.cancel();
  }
  auto status = co_await reap(child->pid, deadline);
  if (!status) co_return std::nullopt;
  result.exit_status = *status;
  co_return result;
}

asio::awaitable<void> notify(std::string title, std::string body) {
  std::vector<std::string> argv{"notify-send", std::move(title), std::move(body)};
  auto r = co_await run_program(std::move(argv), kNotifyTimeout, false);
  if (!r || r->exit_status != 0) base::log::debug(kTarget, "desktop notice not shown", {{"program", "notify-send"}});
}

asio::awaitable<void> notify_approval_needed(std::string name, std::optional<std::string> cwd) {
  const std::string place = cwd ? fmt::format(" (session in {})", *cwd) : std::string();
  std::string body = fmt::format("An agent wants to use {}{}. Approve in Vantrel.", name, place);
  co_await notify("Vantrel \u2014 approval needed", std::move(body));
}

asio::awaitable<void> notify_reveal_requested(std::string name) {
  std::string body = fmt::format("Claude asked to show {}. Open Vantrel to reveal it.", name);
  co_await notify("Vantrel \u2014 reveal requested", std::move(body));
}

asio::awaitable<void> notify_rotation_overdue(std::string message) { co_await notify("Vantrel", std::move(message)); }

}  // namespace tresk::daemon::server
