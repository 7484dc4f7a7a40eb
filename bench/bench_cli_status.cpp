// `tresk status` against a running daemon: 200 runs of the real program
// against 200 runs of a minimal C client (mini_status.c) that connects,
// sends the same `status` frame and reads the answer. Process start is in
// both, so the ratio shows what the tool adds to the bare exchange. The
// daemon is a real treskd when one is built, else a responder in this
// process that answers `status` the way treskd does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process_util.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRuns = 200;
constexpr int kRounds = 5;

// One run through posix_spawn with standard output and error to /dev/null.
bool run_once(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const pid_t pid = tresk::bench::spawn_quiet(args, env, {STDOUT_FILENO, STDERR_FILENO});
  if (pid < 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double batch(const std::vector<std::string>& args, const std::vector<std::string>& env, bool& ok) {
  return tresk::bench::elapsed_seconds([&] {
    for (int i = 0; i < kRuns && ok; ++i) ok = run_once(args, env);
  });
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string()};

  pid_t daemon = -1;
  std::unique_ptr<tresk::bench::Responder> responder;
#ifdef TRESKD_BIN
  daemon = tresk::bench::spawn_quiet({TRESKD_BIN, "--foreground", "--socket", socket.string(), "--idle-lock-secs", "0"},
                                     env, {STDERR_FILENO});
  if (daemon < 0) return 1;
  std::printf("daemon: treskd\n");
#else
  // Answers `status` the way treskd does.
  responder = std::make_unique<tresk::bench::Responder>(socket, [](const tresk::proto::ipc::Request&) {
    return tresk::proto::ipc::ResponseBody{tresk::proto::ipc::result::Status{
        .protocol_version = 13, .unlocked = false, .vault_path = "/bench/vault.tresk"}};
  });
  std::printf("daemon: in-process status responder (no treskd in this build)\n");
#endif
  bool ok = false;
  for (int i = 0; i < 1000 && !ok; ++i) {
    ok = run_once({MINI_STATUS_BIN, socket.string()}, env);
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double best_ours = 1e9, best_ref = 1e9;
  for (int round = 0; round < kRounds && ok; ++round) {
    best_ours = std::min(best_ours, batch({TRESK_BIN, "status"}, env, ok));
    best_ref = std::min(best_ref, batch({MINI_STATUS_BIN, socket.string()}, env, ok));
  }
  if (daemon > 0) {
    ::kill(daemon, SIGTERM);
    int status = 0;
    ::waitpid(daemon, &status, 0);
  }
  responder.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "cli_status: a run failed\n");
    return 1;
  }
  std::printf("tresk status x%d: %.1f ms, mini client x%d: %.1f ms\n", kRuns, best_ours * 1e3, kRuns, best_ref * 1e3);
  std::printf("cli_status ratio=%.2f (ours/reference, lower is better)\n", best_ours / best_ref);
  return 0;
}
