#include "tresk/import/tool.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace tresk::import {
namespace {

constexpr std::size_t kMaxOutput = 256u << 20;

std::string command_text(const std::filesystem::path& program, std::span<const std::string> args) {
  std::string text = program.filename().string();
  for (const std::string& a : args) text += " " + a;
  return text;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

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

std::filesystem::path ensure_on_path(const ExternalTool& tool) {
  if (auto found = find_on_path(tool.name)) return *found;
  std::fwrite(tool.missing.data(), 1, tool.missing.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

std::expected<base::SecretString, ImportError> run_tool(const std::filesystem::path& program,
                                                        std::span<const std::string> args) {
  const std::string command = command_text(program, args);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(ImportError::tool(fmt::format("running `{}`: {}", command, std::strerror(errno))));
  }
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);

  const std::string argv0 = program.filename().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (spawned != 0) {
    return std::unexpected(ImportError::tool(fmt::format("running `{}`: {}", command, std::strerror(spawned))));
  }

  base::SecretString out;
  bool too_long = false;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxOutput) {
      too_long = true;
      ::kill(pid, SIGTERM);
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  base::secure_zero(buffer, sizeof buffer);
  read_end.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected(ImportError::tool(fmt::format("waiting for `{}`: {}", command, std::strerror(errno))));
    }
  }
  if (too_long) return std::unexpected(ImportError::tool(fmt::format("`{}` printed more than 256 MiB", command)));
  if (WIFSIGNALED(status)) {
    return std::unexpected(ImportError::tool(fmt::format("`{}` was killed by signal {}", command, WTERMSIG(status))));
  }
  if (WEXITSTATUS(status) != 0) {
    return std::unexpected(
        ImportError::tool(fmt::format("`{}` failed with exit status {}", command, WEXITSTATUS(status))));
  }
  return out;
}

}  // namespace tresk::import
