// tresk-mcp against the bare protocol:
//  - mcp_status: a warm `tools/call secret_status` round trip through one
//    running tresk-mcp against the same `status` exchange made directly on
//    the daemon's socket by the minimal C client (mini_client.h);
//  - mcp_start: process start to the `initialize` reply against a C program
//    that reads one line and writes one (mini_line.c);
//  - the server's resident memory once it has answered `initialize`;
//  - mcp_list_1000: a warm `tools/call secret_list` of 1,000 secrets against
//    the minimal C client's direct `list` of the same listing (a responder in
//    this process answers both the way treskd does).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mini_client.h"
#include "process_util.hpp"
#include "tresk/proto/wire/client_codec.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kCalls = 2000;
constexpr int kStarts = 100;
constexpr int kRounds = 5;
constexpr int kListCalls = 100;

// A child on two pipes.
struct Piped {
  pid_t pid = -1;
  int in = -1, out = -1;
  // Not zero-filled: a start's short line touches one page of it.
  std::unique_ptr<char[]> buf{new char[65536]};
  std::size_t size = 65536, have = 0, next = 0;  // bytes read; where the next line starts

  Piped(const std::string& program, const std::vector<std::string>& env) {
    int a[2], b[2];
    if (::pipe2(a, O_CLOEXEC) != 0 || ::pipe2(b, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, a[0], 0);
    posix_spawn_file_actions_adddup2(&fa, b[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{program}, e = env;
    auto argv = tresk::bench::c_strings(args), envp = tresk::bench::c_strings(e);
    if (::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(a[0]);
    ::close(b[1]);
    in = a[1];
    out = b[0];
  }
  bool send(const std::string& line) {
    std::string l = line + "\n";
    return ::write(in, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // Reads into one buffer in place and scans each byte once, as the direct
  // client reads its reply: a listing's answer is a megabyte on one line, and
  // copying it twice more here would be counted against the server. The line
  // stays valid until the next read.
  bool read_line(std::string_view& line) {
    if (next > 0) {
      std::memmove(buf.get(), buf.get() + next, have - next);
      have -= next;
      next = 0;
    }
    std::size_t scanned = 0;
    for (;;) {
      if (const void* nl = std::memchr(buf.get() + scanned, '\n', have - scanned)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.get());
        line = std::string_view(buf.get(), end);
        next = end + 1;
        return true;
      }
      scanned = have;
      if (have == size) {
        std::unique_ptr<char[]> bigger{new char[size * 2]};
        std::memcpy(bigger.get(), buf.get(), have);
        buf = std::move(bigger);
        size *= 2;
      }
      const ssize_t n = ::read(out, buf.get() + have, size - have);
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
  }
  int finish() {
    ::close(in);
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string(),
                                     "TRESK_LOG=warn"};
  const pid_t daemon = tresk::bench::spawn_quiet(
      {TRESKD_BIN, "--foreground", "--socket", socket.string(), "--idle-lock-secs", "0"}, env, {STDERR_FILENO});
  if (daemon < 0) return 1;

  static const char status_request[] =
      "{\"id\":\"6f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10\",\"protocol_version\":13,\"method\":{\"method\":\"status\"}}";
  char answer[65536];
  bool ok = false;
  for (int i = 0; i < 1000 && !ok; ++i) {
    ok = mini_call(socket.c_str(), status_request, sizeof status_request - 1, answer, sizeof answer) > 0;
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Warm round trips.
  Piped mcp(TRESK_MCP_BIN, env);
  std::string_view line;
  ok = ok && mcp.send(kInitialize) && mcp.read_line(line);
  const long rss = ok ? rss_kb(mcp.pid) : -1;
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"secret_status","arguments":{}}})";
  double best_mcp = 1e9, best_direct = 1e9;
  for (int round = 0; round < kRounds && ok; ++round) {
    best_mcp = std::min(best_mcp, tresk::bench::elapsed_seconds([&] {
      for (int i = 0; i < kCalls && ok; ++i) ok = mcp.send(call) && mcp.read_line(line) && line.find("\"result\"") != std::string_view::npos;
    }));
    best_direct = std::min(best_direct, tresk::bench::elapsed_seconds([&] {
      for (int i = 0; i < kCalls && ok; ++i)
        ok = mini_call(socket.c_str(), status_request, sizeof status_request - 1, answer, sizeof answer) > 0;
    }));
  }
  mcp.finish();

  // Start to the first reply. Each process is ended after the clock stops:
  // a server waits for the end of its input, which is no part of starting.
  auto starts = [&](const char* program) {
    std::vector<std::unique_ptr<Piped>> running;
    running.reserve(kStarts);
    const double t = tresk::bench::elapsed_seconds([&] {
      for (int i = 0; i < kStarts && ok; ++i) {
        running.push_back(std::make_unique<Piped>(program, env));
        ok = running.back()->send(kInitialize) && running.back()->read_line(line);
      }
    });
    for (auto& p : running) ok = p->finish() == 0 && ok;
    return t;
  };
  double best_start = 1e9, best_line = 1e9;
  for (int round = 0; round < kRounds && ok; ++round) {
    best_start = std::min(best_start, starts(TRESK_MCP_BIN));
    best_line = std::min(best_line, starts(MINI_LINE_BIN));
  }

  // A listing of 1,000 secrets, warm, through tresk-mcp and directly.
  namespace ipc = tresk::proto::ipc;
  ipc::result::List listing;
  for (int i = 0; i < 1000; ++i) {
    tresk::proto::SecretMeta meta;
    meta.name = "SECRET_" + std::to_string(i);
    meta.kind = tresk::proto::SecretKind::ApiKey;
    meta.scope = "project-" + std::to_string(i % 17);
    meta.purpose = "the credential number " + std::to_string(i);
    meta.created_at = "2025-01-02T03:04:05Z";
    meta.tags = {"ci", "prod"};
    listing.secrets.push_back(std::move(meta));
  }
  const ipc::ResponseBody list_reply = listing;
  const fs::path list_socket = dir / "list.sock";
  double best_list_mcp = 1e9, best_list_direct = 1e9;
  {
    tresk::bench::Responder responder(list_socket, [&](const ipc::Request&) { return list_reply; });
    ipc::method::List list;
    list.role = ipc::CallerRole::Mcp;
    const std::string list_request(ipc::write_request("6f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10", list).view());
    std::vector<char> big(16 << 20);
    std::vector<std::string> list_env = env;
    list_env[2] = "TRESK_SOCKET=" + list_socket.string();
    Piped lister(TRESK_MCP_BIN, list_env);
    const std::string list_call =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"secret_list","arguments":{"cwd":"/"}}})";
    ok = ok && lister.send(kInitialize) && lister.read_line(line);
    ok = ok && lister.send(list_call) && lister.read_line(line) && line.find("SECRET_999") != std::string_view::npos;
    for (int round = 0; round < kRounds && ok; ++round) {
      best_list_mcp = std::min(best_list_mcp, tresk::bench::elapsed_seconds([&] {
        for (int i = 0; i < kListCalls && ok; ++i)
          ok = lister.send(list_call) && lister.read_line(line) && line.find("SECRET_999") != std::string_view::npos;
      }));
      best_list_direct = std::min(best_list_direct, tresk::bench::elapsed_seconds([&] {
        for (int i = 0; i < kListCalls && ok; ++i)
          ok = mini_call(list_socket.c_str(), list_request.data(), list_request.size(), big.data(), big.size()) > 0;
      }));
    }
    lister.finish();
  }

  ::kill(daemon, SIGTERM);
  int status = 0;
  ::waitpid(daemon, &status, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "mcp bench: a run failed\n");
    return 1;
  }
  std::printf("tools/call secret_status x%d: %.1f ms, direct status x%d: %.1f ms\n", kCalls, best_mcp * 1e3, kCalls,
              best_direct * 1e3);
  std::printf("start to initialize x%d: %.1f ms, read-a-line program x%d: %.1f ms\n", kStarts, best_start * 1e3,
              kStarts, best_line * 1e3);
  std::printf("mcp_idle rss_mb=%.1f (goal <= 16)\n", static_cast<double>(rss) / 1024.0);
  std::printf("mcp_status ratio=%.2f (ours/reference, lower is better)\n", best_mcp / best_direct);
  std::printf("tools/call secret_list (1000) x%d: %.1f ms, direct list x%d: %.1f ms\n", kListCalls,
              best_list_mcp * 1e3, kListCalls, best_list_direct * 1e3);
  std::printf("mcp_start ratio=%.2f (ours/reference, lower is better)\n", best_start / best_line);
  std::printf("mcp_list_1000 ratio=%.2f (ours/reference, lower is better)\n", best_list_mcp / best_list_direct);
  return 0;
}
