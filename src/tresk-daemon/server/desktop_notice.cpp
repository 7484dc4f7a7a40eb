/*
 * Starts an external notice program as a child process and polls for its exit from a coroutine, so
 * the thread stays free for other work between polls. The two request-specific functions build the
 * body text and pass it to the shared one, which spawns, waits and, past the deadline, kills.
 * Failures end in a debug line or silence, and callers get no result to check.
 */
#include "server/desktop_notice.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tresk/base/log.hpp"

extern char** environ;

namespace tresk::daemon::server::notice {

namespace {

constexpr std::string_view kTarget = "treskd::notice";
constexpr std::chrono::milliseconds kPollEvery{20};

// The child's pid, with its standard streams on /dev/null; -1 when it could
// not be started.
pid_t spawn_notify_send(const std::string& title, const std::string& body) {
  // Descriptor 0 is opened for reading and 1 and 2 for writing, so the child neither reads the
  // daemon's input nor mixes its output into the daemon's.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = "notify-send";
  char* argv[] = {program.data(), const_cast<char*>(title.c_str()), const_cast<char*>(body.c_str()), nullptr};
  pid_t pid = -1;
  // Searches PATH for the program. The error comes back as the return value, not through errno,
  // which is why strerror takes rc below.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    base::log::debug(kTarget, "desktop notice not shown", {{"error", std::string_view(strerror(rc))}});
    return -1;
  }
  return pid;
}

}  // namespace

asio::awaitable<void> show(std::string title, std::string body) {
  const pid_t pid = spawn_notify_send(title, body);
  if (pid < 0) co_return;
  // Polled rather than blocking a worker on waitpid: the notice program may
  // hang on a missing notification daemon.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Fixed once before the loop, so the polls share one limit: at 20 ms apart, 5 s allows about 250
  // of them.
  const auto deadline = std::chrono::steady_clock::now() + kNoticeTimeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes this return 0 while the child still runs, which falls through to the deadline
    // check and the next sleep.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        base::log::debug(kTarget, "desktop notice program failed", {{"status", status}});
      co_return;
    }
    if (done < 0 && errno != EINTR) co_return;  // reaped elsewhere (SIGCHLD ignored)
    if (std::chrono::steady_clock::now() >= deadline) break;
    timer.expires_after(kPollEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL leaves a zombie until it is waited for, so the child is reaped here, with the wait
  // retried when a signal interrupts it.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  base::log::debug(kTarget, "desktop notice program timed out and was killed");
}

asio::awaitable<void> reveal_requested(std::string name) {
  std::string body = fmt::format("Claude asked to show {}. Open Vantrel to reveal it.", name);
  co_await show("Vantrel \u2014 reveal requested", std::move(body));
}

asio::awaitable<void> approval_needed(std::string name, std::optional<std::string> cwd) {
  const std::string place = cwd ? fmt::format(" (session in {})", *cwd) : std::string();
  std::string body = fmt::format("An agent wants to use {}{}. Approve in Vantrel.", name, place);
  co_await show("Vantrel \u2014 approval needed", std::move(body));
}

}  // namespace tresk::daemon::server::notice
