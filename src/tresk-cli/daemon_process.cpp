// `daemon start`, `daemon stop` and `daemon log`: treskd as a detached child
// that only the pid and log files next to its socket tie to the tool.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/run.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/output.hpp"

extern char** environ;

namespace tresk::cli {
namespace {

namespace fs = std::filesystem;

// How long `daemon start` waits for the new daemon to answer. Generous: a
// loaded machine may take a while to get a fresh process to its listener.
constexpr auto kStartPoll = std::chrono::milliseconds(50);
constexpr int kStartChecks = 200;
// Log lines shown when the daemon does not come up.
constexpr std::size_t kFailureLogLines = 20;

std::error_code last_os_error() { return {errno, std::system_category()}; }

base::Error os_error(std::string context, std::error_code code) {
  return base::Error(std::move(context)).caused_by(code.message(), code);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string trim(std::string_view text) {
  const auto* ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return std::string(text.substr(first, last - first + 1));
}

// Whether a file we are about to trust (pid file, log) is really ours: a
// regular file of our own user that nobody else may write. In a shared
// socket directory another user can put one there first.
std::expected<void, std::error_code> check_own_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  return {};
}

// Opens one of the files beside the socket without following a link and
// refuses one that is not ours (check_own_file).
std::expected<Fd, base::Error> open_own_file(const fs::path& path, int flags, std::string_view what) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) {
    const auto code = last_os_error();
    if (code.value() == ELOOP)
      return std::unexpected(base::Error(fmt::format("refusing {} {}: it is a symbolic link", what, path.string())));
    return std::unexpected(os_error(fmt::format("open {} {}", what, path.string()), code));
  }
  if (auto own = check_own_file(fd.get()); !own) {
    return std::unexpected(base::Error(fmt::format(
        "refusing {} {}: not a regular file of this user that only this user can write", what, path.string())));
  }
  return fd;
}

std::expected<std::string, std::error_code> read_text(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(last_os_error());
  std::string all;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) return all;
    all.append(buf, static_cast<std::size_t>(n));
  }
}

// A signed 32-bit decimal, or the parser's message.
std::expected<int, std::string> parse_pid(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  int value = 0;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
  if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected("invalid digit found in string");
  return value;
}

// The lines of `text`: split at LF, one CR before it dropped, no empty line
// after a final LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// What /proc/<pid>/exe points at, for messages; empty when unknown.
std::string exe_of(long pid) {
  std::error_code ec;
  auto target = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  return ec ? std::string() : target.string();
}

std::optional<std::uintmax_t> size_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

// The log's lines appended since `offset` (all of it when the file shrank),
// the last `count` of them.
std::vector<std::string> log_lines_since(const fs::path& log, std::uintmax_t offset, std::size_t count) {
  auto text = read_text(log);
  if (!text) return {};
  std::string_view view = *text;
  if (offset <= view.size()) view.remove_prefix(offset);
  const std::string valid = base::unicode::decode_utf8_lossy(view);
  auto lines = split_lines(valid);
  std::vector<std::string> out;
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  for (std::size_t i = first; i < lines.size(); ++i) out.emplace_back(lines[i]);
  return out;
}

bool answers_status(const fs::path& socket) {
  return expect_result<proto::ipc::result::Status>(daemon_call(socket, proto::ipc::method::Status{})).has_value();
}

// The pid of the process listening on `socket`, from the connection's peer
// credentials; none when nothing answers there.
std::optional<long> listener_pid(const fs::path& socket) {
  const std::string p = socket.string();
  sockaddr_un addr{};
  if (p.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return cred.pid;
}

std::string comm_of(long pid) {
  auto text = read_text(fmt::format("/proc/{}/comm", pid));
  return text ? trim(*text) : std::string();
}

// Whether `pid` is the treskd of `socket`. Its executable tells when it can
// be read; a treskd makes itself non-dumpable, which hides that link from
// other processes, so then it must be called treskd and be the very process
// listening on our socket.
bool is_our_treskd(long pid, const fs::path& socket) {
  if (pid <= 0) return false;
  if (is_treskd_process(pid)) return true;
  if (!exe_of(pid).empty() || comm_of(pid) != "treskd") return false;
  return listener_pid(socket) == pid;
}

}  // namespace

bool is_treskd_process(long pid) {
  if (pid <= 0) return false;
  const std::string exe = exe_of(pid);
  if (exe.empty()) return false;
  std::string name = fs::path(exe).filename().string();
  // An upgraded binary leaves the running daemon's link marked deleted.
  constexpr std::string_view deleted = " (deleted)";
  if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name == "treskd";
}

Outcome daemon_start(const Context& ctx, std::uint64_t idle_lock_secs) {
  const fs::path socket = socket_path();
  const fs::path pid_file = pid_file_path(socket);
  const fs::path log_file = log_file_path(socket);

  std::error_code ignored;
  if (fs::exists(fs::symlink_status(pid_file, ignored))) {
    // Another user's pid file in a shared directory must not steer us.
    auto own = open_own_file(pid_file, O_RDONLY, "pid file");
    if (!own) return std::unexpected(std::move(own.error()));
    auto text = read_text(pid_file);
    auto pid = text ? parse_pid(trim(*text)) : std::unexpected(std::string());
    // A pid the kernel handed to some other program since must not count.
    if (pid && *pid > 0 && ::kill(*pid, 0) == 0 && is_our_treskd(*pid, socket)) {
      if (auto checked = check_daemon_vault(ctx); !checked) return checked;
      out_line(fmt::format("Daemon already running (pid {}).", *pid));
      return {};
    }
    fs::remove(pid_file, ignored);
  }

  // A daemon started some other way (the user service) has no pid file but
  // answers; a second one would only exit again.
  if (answers_status(socket)) {
    if (auto checked = check_daemon_vault(ctx); !checked) return checked;
    out_line(fmt::format("Daemon already running. Socket: {}", socket.string()));
    return {};
  }

  fs::create_directories(log_file.parent_path(), ignored);
  auto opened_log = open_own_file(log_file, O_WRONLY | O_APPEND | O_CREAT, "log");
  if (!opened_log) return std::unexpected(std::move(opened_log.error()));
  Fd log_out(std::move(*opened_log));
  // The log may name secrets and paths: the user's alone, also when an
  // older version made it 0644.
  (void)::fchmod(log_out.get(), 0600);
  Fd log_err(::fcntl(log_out.get(), F_DUPFD_CLOEXEC, 0));
  if (log_err.get() < 0) {
    const auto code = last_os_error();
    return std::unexpected(base::Error(code.message(), code));
  }
  const std::uintmax_t log_offset = size_of(log_file).value_or(0);

  std::error_code exe_error;
  fs::path self = fs::read_symlink("/proc/self/exe", exe_error);
  if (exe_error) return std::unexpected(os_error("current_exe", exe_error));
  fs::path program = self.replace_filename("treskd");
  const bool beside = fs::exists(program, ignored);
  std::string program_text = beside ? program.string() : std::string("treskd");
  // Not beside this program: the one on PATH, never one in the working
  // directory.
  std::optional<fs::path> on_path;
  if (!beside) on_path = base::find_on_path("treskd");
  if (!beside && !on_path) {
    return std::unexpected(os_error("spawn treskd", std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  const std::string spawn_path = beside ? program_text : on_path->string();

  std::vector<std::string> args{program_text,  "--foreground",   "--socket",
                                socket.string(), "--idle-lock-secs", std::to_string(idle_lock_secs)};
  // The vault the user named; absolute, since the daemon outlives this
  // directory's meaning for it.
  if (ctx.cli.vault) {
    args.emplace_back("--vault");
    args.push_back(fs::absolute(ctx.vault_path, ignored).string());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, log_err.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the daemon leaves this terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, spawn_path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return std::unexpected(os_error(fmt::format("spawn {}", program_text), std::error_code(rc, std::system_category())));
  }

  {
    // A new file renamed into place: a link or a file planted at the name
    // is replaced, never written through.
    const std::string text = std::to_string(child);
    auto written = base::fs::write_file_atomic(pid_file, text, base::fs::WriteOptions{.mode = 0600, .durable = false});
    if (!written) {
      return std::unexpected(os_error(fmt::format("write pid file {}", pid_file.string()), written.error().code));
    }
  }

  // Success means the daemon answers, not merely that a process started.
  bool exited = false;
  bool up = false;
  for (int check = 0; check < kStartChecks; ++check) {
    int status = 0;
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) exited = true;
    if (answers_status(socket)) {
      up = true;
      break;
    }
    if (exited) break;
    std::this_thread::sleep_for(kStartPoll);
  }

  if (up && exited) {
    fs::remove(pid_file, ignored);
    out_line(fmt::format("Daemon already running. Socket: {}", socket.string()));
    return {};
  }
  if (up) {
    out_line(fmt::format("Daemon started (pid {}). Socket: {}", child, socket.string()));
    out_line(fmt::format("Logs: {}", log_file.string()));
    return {};
  }

  if (exited) fs::remove(pid_file, ignored);
  err_line(fmt::format("Daemon failed to start (pid {}{}). Last lines of {}:", child, exited ? ", exited" : "",
                       log_file.string()));
  for (const auto& line : log_lines_since(log_file, log_offset, kFailureLogLines)) err_line("  " + line);
  return std::unexpected(base::Error(
      fmt::format("the daemon failed to start: nothing answers on {}", socket.string())));
}

Outcome daemon_stop() {
  const fs::path socket = socket_path();
  const fs::path pid_file = pid_file_path(socket);
  if (fs::is_symlink(pid_file)) {
    return std::unexpected(base::Error(fmt::format("refusing pid file {}: it is a symbolic link", pid_file.string())));
  }
  auto text = read_text(pid_file);
  if (!text) return std::unexpected(os_error(fmt::format("read pid file {}", pid_file.string()), text.error()));
  if (auto own = open_own_file(pid_file, O_RDONLY, "pid file"); !own) return std::unexpected(std::move(own.error()));
  auto pid = parse_pid(trim(*text));
  if (!pid) return std::unexpected(base::Error("bad pid file content").caused_by(pid.error()));
  if (*pid <= 0) return std::unexpected(base::Error("bad pid file content").caused_by("not a positive process id"));

  // The pid may have been handed to another program since the daemon ended.
  if (process_exists(*pid) && !is_our_treskd(*pid, socket)) {
    const std::string exe = exe_of(*pid);
    std::error_code ignored;
    fs::remove(pid_file, ignored);
    return std::unexpected(base::Error(fmt::format(
        "pid {} in {} is not a treskd ({}); signalled nothing and removed the stale pid file", *pid,
        pid_file.string(), exe.empty() ? "its executable is unknown" : "it runs " + exe)));
  }
  if (::kill(*pid, SIGTERM) != 0) {
    const auto code = last_os_error();
    return std::unexpected(base::Error(fmt::format("kill({}, SIGTERM) failed: {}", *pid, code.message()), code));
  }
  std::error_code ignored;
  fs::remove(pid_file, ignored);
  out_line(fmt::format("Sent SIGTERM to pid {}.", *pid));
  return {};
}

Outcome daemon_log(std::uint64_t tail) {
  const fs::path log_file = log_file_path(socket_path());
  auto text = read_text(log_file);
  if (!text) return std::unexpected(os_error(fmt::format("read log {}", log_file.string()), text.error()));
  if (!base::unicode::is_valid_utf8(*text)) {
    return std::unexpected(base::Error(fmt::format("read log {}", log_file.string()))
                               .caused_by("stream did not contain valid UTF-8",
                                          std::error_code(EILSEQ, std::system_category())));
  }
  const auto lines = split_lines(*text);
  const std::size_t first = lines.size() > tail ? lines.size() - static_cast<std::size_t>(tail) : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  write_text(stdout, out);
  return {};
}

Outcome cmd_daemon(Context& ctx, const Daemon& command) {
  return std::visit(
      [&ctx](const auto& sub) -> Outcome {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, daemon::Start>) {
          return daemon_start(ctx, sub.idle_lock_secs);
        } else if constexpr (std::is_same_v<T, daemon::Stop>) {
          return daemon_stop();
        } else {
          return daemon_log(sub.tail);
        }
      },
      command.cmd);
}

}  // namespace tresk::cli
