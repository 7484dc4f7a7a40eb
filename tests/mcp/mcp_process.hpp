#pragma once
// A real tresk-mcp on pipes: lines in, lines out, standard error in a file.
//
//   McpProcess mcp({{"TRESK_SOCKET", socket}});
//   mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
//   auto reply = mcp.next_line();     // nothing when none came in time
//   mcp.close_input();
//   EXPECT_EQ(mcp.wait(), 0);

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/support.hpp"

namespace tresk::testing::e2e {

#ifndef TRESK_MCP_BIN
#error "TRESK_MCP_BIN must name the tresk-mcp binary"
#endif
inline constexpr const char* kMcpBin = TRESK_MCP_BIN;

class McpProcess {
 public:
  // `env` is the whole environment; `program` defaults to the built binary.
  explicit McpProcess(const std::map<std::string, std::string>& env, std::vector<std::string> args = {},
                      std::string program = kMcpBin) {
    char tmpl[] = "/tmp/tresk-mcp-e2e-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &fa, nullptr, cargs.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;
  ~McpProcess() {
    close_input();
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path err_path() const { return dir_ / "stderr"; }
  std::string stderr_text() const { return read_text(err_path()); }

  // Writes raw bytes (a line must bring its own line feed).
  bool write_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send(std::string_view line) { return write_raw(std::string(line) + "\n"); }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of standard output, without its line feed; nothing at end
  // of output or when none came within `deadline`.
  std::optional<std::string> next_line(std::chrono::steady_clock::duration deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Everything still to come on standard output, up to its end.
  std::string rest_of_output() {
    std::string all;
    while (auto line = next_line()) all += *line + "\n";
    all += buf_;
    buf_.clear();
    return all;
  }

  // The exit status (128 + signal when killed); -1 when it did not end.
  int wait(std::chrono::steady_clock::duration deadline = std::chrono::seconds(60)) {
    if (status_) return *status_;
    const bool done = eventually(
        [&] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        },
        deadline);
    return done ? *status_ : -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

}  // namespace tresk::testing::e2e
