/*
 * Finds a program, starts it with piped output, and relays its output and signals until it is
 * finished. Signals are blocked first and read from a descriptor, so that one poll loop can wait
 * for output, signals and the child's end together. Output goes piece by piece to a drain supplied
 * by the caller. The loop returns the raw wait status, which is turned into an exit status
 * separately. The guard must be taken before the spawn, or an early SIGCHLD could be missed.
 */
#include "tresk/exec/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "tresk/mask/memory.hpp"

namespace tresk::exec {
namespace {

using base::Error;

std::error_code os_error(int e = errno) { return {e, std::system_category()}; }

// The default reads errno at the call. Callers that make other system calls first save the code
// and pass it in, as do those whose function returns the error number itself.
Error os_failure(std::string context, int e = errno) {
  const std::error_code code = os_error(e);
  return Error(std::move(context)).caused_by(code.message(), code);
}

// SIGCHLD is in the set so that the child's end wakes the poll loop even when both pipes are
// already closed.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

// Setting the descriptor to -1 makes a second close harmless and marks the stream as ended for the
// poll loop.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Builds the null-terminated array that posix_spawn wants. The pointers lead into the given
// strings, which must stay alive and unchanged while the array is used.
std::vector<char*> pointers(const std::vector<base::SecretString>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Blocking comes before the signalfd because a signal that is not blocked takes its normal action
// instead of waiting to be read. The old mask is kept for the destructor.
std::expected<SignalGuard, Error> SignalGuard::block() {
  SignalGuard guard;
  const sigset_t set = handled_signals();
  // pthread_sigmask returns its error number and does not set errno.
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, &guard.old_); rc != 0)
    return std::unexpected(os_failure("blocking signals", rc));
  guard.fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (guard.fd_ < 0) {
    // The destructor does nothing for a guard without a descriptor, so the mask is restored by
    // hand here. errno is saved first because that call may change it.
    const int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &guard.old_, nullptr);
    return std::unexpected(os_failure("opening a signalfd", e));
  }
  return guard;
}

// The source gives up its descriptor; otherwise its destructor would close it and lift the block
// while the new guard still needs both.
SignalGuard::SignalGuard(SignalGuard&& other) noexcept : fd_(other.fd_), old_(other.old_) { other.fd_ = -1; }

// Restoring the mask delivers any signal still pending, so whatever must be cleaned up first has
// to be gone before the guard is.
SignalGuard::~SignalGuard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid(other.pid), out_fd(other.out_fd), err_fd(other.err_fd) {
  other.pid = -1;
  other.out_fd = -1;
  other.err_fd = -1;
}

// Closes the pipes only; it neither kills nor waits for the child.
ChildProcess::~ChildProcess() {
  close_fd(out_fd);
  close_fd(err_fd);
}

// Searches the given list rather than this process's own PATH. A name with a slash is returned
// unchecked, so a bad one fails at the spawn. An empty item means the current directory: a list of
// "" tries "./tool".
std::expected<std::string, std::error_code> find_program(std::string_view program, std::string_view path_value) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  if (program.empty()) return std::unexpected(os_error(ENOENT));
  bool denied = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path_value.find(':', start);
    std::string dir(path_value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // A file without execute permission does not stop the search, but it changes the final error
      // from "not found" to "permission denied".
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::unexpected(os_error(denied ? EACCES : ENOENT));
}

std::expected<ChildProcess, Error> spawn_child(const std::string& executable,
                                               const std::vector<base::SecretString>& argv,
                                               const std::vector<base::SecretString>& envp,
                                               std::string_view as_written) {
  // The caller's wording goes into errors instead of the executable path actually used.
  const std::string context = fmt::format("spawn {}", as_written);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 below
  // lose that flag and stay open as its stdout and stderr.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_failure(context));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(os_failure(context, e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  // A child inherits the signal mask, so without this it would start with the guard's signals
  // blocked.
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec; this gives the child the default SIGPIPE action
  // whatever the parent's setting.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args = pointers(argv);
  std::vector<char*> env = pointers(envp);
  pid_t pid = -1;
  // Returns an error number instead of setting errno. The parent's write ends are closed
  // afterwards in either case, since an open one would keep the reads from ever reaching end of
  // file.
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(os_failure(context, rc));
  }
  ChildProcess child;
  child.pid = pid;
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  return child;
}

// Runs until both pipes have reached end of file and the child has been reaped. Either can come
// first: output may remain after the exit, and a descendant that keeps a pipe open keeps the loop
// going. An error returns at once and leaves the child as it is.
std::expected<int, Error> pump(ChildProcess& child, const SignalGuard& signals, Drain& drain) {
  // The read buffer holds raw output, values included.
  constexpr std::size_t kChunk = 64 * 1024;
  base::SecretBytes buffer(kChunk);
  mask::try_mlock(buffer.data(), buffer.size());
  // Declared after the buffer, so it is destroyed first and unlocks memory that still exists.
  struct Unlock {
    base::SecretBytes& b;
    ~Unlock() { mask::munlock_buffer(b.data(), b.size()); }
  } unlock{buffer};

  std::optional<int> status;
  int* fds[2] = {&child.out_fd, &child.err_fd};
  const char* read_context[2] = {"read child stdout", "read child stderr"};

  // Does nothing once a status is known, because a second wait for the same child would fail.
  // WNOHANG keeps a running child from blocking the loop.
  auto reap = [&]() -> std::expected<void, Error> {
    if (status) return {};
    int st = 0;
    const pid_t r = ::waitpid(child.pid, &st, WNOHANG);
    if (r == child.pid) {
      status = st;
    } else if (r < 0 && errno != EINTR) {
      return std::unexpected(os_failure("wait for child"));
    }
    return {};
  };

  while (child.out_fd >= 0 || child.err_fd >= 0 || !status) {
    pollfd p[3];
    nfds_t n = 0;
    // Maps a poll slot to its stream, as closed streams get no slot. With stdout closed and stderr
    // open, slot 0 is stderr, which[0] is 1, and the signal descriptor sits in slot 1.
    int which[3] = {-1, -1, -1};
    for (int s = 0; s < 2; ++s) {
      if (*fds[s] < 0) continue;
      which[n] = s;
      p[n++] = {*fds[s], POLLIN, 0};
    }
    p[n++] = {signals.fd(), POLLIN, 0};
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure("wait for child"));
    }
    for (nfds_t k = 0; k + 1 < n; ++k) {
      // Any event leads to a read, a hang-up included: the read then returns the remaining bytes,
      // or 0 at the end.
      if (p[k].revents == 0) continue;
      const int s = which[k];
      const ssize_t got = ::read(*fds[s], buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        const int e = errno;
        return std::unexpected(os_failure(read_context[s], e));
      }
      // Relies on Drain::Stdout being 0 and Drain::Stderr 1, the order of `fds`.
      const auto stream = static_cast<Drain::Stream>(s);
      if (got == 0) {
        close_fd(*fds[s]);
        if (auto r = drain.end(stream); !r) return std::unexpected(std::move(r.error()));
        continue;
      }
      auto r = drain.piece(stream, std::string_view(reinterpret_cast<const char*>(buffer.data()),
                                                    static_cast<std::size_t>(got)));
      if (!r) return std::unexpected(std::move(r.error()));
    }
    if (p[n - 1].revents != 0) {
      signalfd_siginfo info{};
      // The descriptor does not block, so this empties the queue and stops when no full record is
      // left.
      while (::read(signals.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) continue;
        // The terminal signals its whole foreground group, the child included.
        if (info.ssi_code == SI_KERNEL) continue;
        // Reached for signals sent by a process, such as one from kill. After the child is reaped
        // its pid may belong to another process, so nothing is sent then.
        if (!status) ::kill(child.pid, static_cast<int>(info.ssi_signo));
      }
    }
    // SIGCHLD may be coalesced; a look costs one system call.
    if (auto r = reap(); !r) return std::unexpected(std::move(r.error()));
  }
  // The loop condition guarantees that a status is set here.
  return *status;
}

// Expects a raw wait status, not an exit code. Death by a signal becomes 1 instead of the shell's
// 128 plus the signal number.
int exit_status_of(int wait_status) noexcept {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 1;
}

}  // namespace tresk::exec
