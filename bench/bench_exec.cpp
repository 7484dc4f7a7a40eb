// tresk-exec against the least a command runner must do, with a real treskd:
//   exec_overhead: `tresk-exec -- /bin/true {{S}}` (one placeholder: one
//     resolve, the spawn, the masked relay) against the minimal C client's
//     `resolve` (bench/mini_request.c) followed by /bin/true;
//   exec_stream: `tresk-exec -- cat` of 64 MiB of tool-like output with 20
//     resolved values, against `cat` piped through the masking library's own
//     stream scan (bench/mask_pipe.cpp) with the same 20 values.
// Output goes to /dev/null. Each figure is the fastest of several runs, ours
// and the reference's interleaved.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "daemon_util.hpp"
#include "process_util.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::bench {
namespace {

namespace wire = proto::ipc;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassphrase = "bench-passphrase";
// 64 shifted left by 20 bits is 67,108,864 bytes, the exact size of the text that exec_stream
// sends through both sides.
constexpr std::size_t kStreamBytes = std::size_t{64} << 20;

// Returns 32 random letters and digits. With no newline among them, a token fits on one line of
// the value list written in main.
std::string token(std::mt19937& rng) {
  static constexpr std::string_view alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The distribution includes both ends, so the upper bound is the last index, 61 for the 62
  // characters, and not the size.
  std::uniform_int_distribution<std::size_t> pick(0, alnum.size() - 1);
  std::string t;
  for (int k = 0; k < 32; ++k) t += alnum[pick(rng)];
  return t;
}

// Lines of words and ids with a value every `every` lines.
std::string output_text(std::mt19937& rng, std::size_t size, const std::vector<std::string>& values, int every) {
  static const char* words[] = {"the",  "of",    "and",   "build", "test",    "file",   "line",  "value",
                                "user", "data",  "path",  "error", "request", "server", "check", "module"};
  // word runs from 0 to 15 because the table above holds 16 entries; the two must change together.
  std::uniform_int_distribution<int> nwords(4, 14), word(0, 15);
  std::string out;
  // The loop can overshoot by one line at most. With 32-character values that line has up to 14 *
  // 8 bytes of words, 11 of id, 39 of token and a newline, 163 in all, so 256 spare bytes avoid a
  // reallocation.
  out.reserve(size + 256);
  int line = 0;
  char buf[32];
  while (out.size() < size) {
    for (int n = nwords(rng); n > 0; --n) {
      out += words[word(rng)];
      out += ' ';
    }
    std::snprintf(buf, sizeof buf, "id=%08x", static_cast<unsigned>(rng()));
    out += buf;
    if (++line % every == 0) out += " token=" + values[static_cast<std::size_t>(line / every) % values.size()];
    out += '\n';
  }
  // Cuts the overshoot to give exactly size bytes, so the last line may end in the middle and
  // without a newline.
  out.resize(size);
  return out;
}

// The stream is a temporary that closes at the end of the statement, so the text has left its
// buffer before a program started later reads the file.
void write_file(const std::filesystem::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary) << s;
}

// Runs a shell-free pipeline or a single program with stdout to /dev/null;
// true when every stage exits 0.
bool run_stages(const std::vector<std::vector<std::string>>& stages, const std::vector<std::string>& env) {
  std::vector<pid_t> pids;
  // Read end of the previous stage's pipe. It is -1 for the first stage, which keeps the standard
  // input of this process.
  int in = -1;
  for (std::size_t k = 0; k < stages.size(); ++k) {
    int fds[2] = {-1, -1};
    const bool last = k + 1 == stages.size();
    // Close-on-exec drops the raw pipe ends in each program, while the copies made by dup2 stay
    // open. Otherwise the first stage would hold a read end of its own output pipe and would not
    // notice its reader quitting.
    if (!last && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Argument and environment arrays are built before the fork, so the child only has to redirect
    // its streams and exec.
    std::vector<std::string> a = stages[k], e = env;
    std::vector<char*> argv = c_strings(a), envp = c_strings(e);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (in >= 0) ::dup2(in, STDIN_FILENO);
      if (last) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
      } else {
        ::dup2(fds[1], STDOUT_FILENO);
      }
      // Errors of each stage are dropped. The execve below does no PATH search, so the first word
      // of a stage must be a path. If it fails, _exit ends the child with 127 without running the
      // parent's exit handlers or flushing its copied buffers.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // The parent must give up its pipe ends once the child has them. While it held a write end,
    // the next stage would not see end of file and the waits below would not finish.
    if (in >= 0) ::close(in);
    if (!last) {
      ::close(fds[1]);
      in = fds[0];
    }
    // Waiting starts only after the last stage is running. A first stage writing 64 MiB would fill
    // the pipe and block if it were waited for before its reader existed.
    pids.push_back(pid);
  }
  bool ok = true;
  for (const pid_t pid : pids) {
    int status = 0;
    ok = ok && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

// Keeps the lowest time of each side over the runs. The first failed run ends the comparison with
// a message and no ratio.
void compare(const char* name, const std::function<bool()>& ours, const std::function<bool()>& reference, int runs) {
  double a = 1e300, b = 1e300;
  for (int k = 0; k < runs; ++k) {
    bool ok = true;
    // Taking turns within a round lets a slow spell of the machine fall on both sides.
    a = std::min(a, elapsed_seconds([&] { ok = ours(); }));
    if (!ok) return (void)std::printf("%s: our run failed\n", name);
    b = std::min(b, elapsed_seconds([&] { ok = reference(); }));
    if (!ok) return (void)std::printf("%s: the reference run failed\n", name);
  }
  std::printf("%s: ours %.2f ms, reference %.2f ms\n", name, a * 1e3, b * 1e3);
  print_ratio(name, a, b);
}

}  // namespace
}  // namespace tresk::bench

int main() {
  using namespace tresk;
  using namespace tresk::bench;
  ::signal(SIGPIPE, SIG_IGN);
  // Declared before the daemon object, so it is destroyed after it.
  TempDir tmp("tresk-bench-exec");
  const auto root = tmp.path();
  // A fixed seed repeats the same tokens and text on each run with the same standard library.
  std::mt19937 rng(20261228);

  std::vector<std::string> values;
  {
    // The vault object lives only in this block, so it is gone before the daemon starts.
    auto v = vault::Vault::init(root / "home" / ".tresk" / "vault.tresk",
                                std::span(reinterpret_cast<const std::uint8_t*>(kPassphrase.data()), kPassphrase.size()));
    if (!v) return std::printf("exec: vault init failed\n"), 1;
    for (int k = 0; k < 20; ++k) {
      values.push_back(token(rng));
      if (!v->add("S" + std::to_string(k), vault::SecretKind::ApiKey, std::nullopt, std::nullopt,
                  base::to_secret_bytes(values.back())))
        return std::printf("exec: vault add failed\n"), 1;
    }
  }
  Daemon daemon;
  if (!start_daemon(root, daemon)) return std::printf("exec: treskd did not start\n"), 1;
  if (!ipc::call_blocking(daemon.socket, wire::method::Unlock{.passphrase = base::SecretString(kPassphrase)}))
    return std::printf("exec: unlock failed\n"), 1;

  // This list is the whole environment of the programs run, since execve passes nothing else on.
  const std::vector<std::string> env{"HOME=" + (root / "home").string(), "PATH=/usr/bin:/bin",
                                     "TRESK_SOCKET=" + daemon.socket};
  const std::string resolve = R"({"id":"00000000-0000-4000-8000-00000000e001","protocol_version":13,)"
                              R"("method":{"method":"resolve","name":"S0","role":"exec","session_id":null}})";
  compare(
      "exec_overhead",
      [&] {
        bool ok = true;
        // The run stands to the left of &&, so a failure does not skip the later ones. One sample
        // is 20 commands, and the printed milliseconds cover all 20.
        for (int k = 0; k < 20; ++k) ok = run_stages({{TRESK_EXEC_BIN, "--", "/bin/true", "{{S0}}"}}, env) && ok;
        return ok;
      },
      [&] {
        bool ok = true;
        for (int k = 0; k < 20; ++k) {
          // Each reference round starts two programs one after the other, the request and then
          // /bin/true.
          ok = run_stages({{MINI_REQUEST_BIN, daemon.socket, resolve}}, env) && ok;
          ok = run_stages({{"/bin/true"}}, env) && ok;
        }
        return ok;
      },
      5);

  const auto text = root / "output.txt";
  write_file(text, output_text(rng, kStreamBytes, values, 50));
  const auto value_list = root / "values.txt";
  {
    std::string lines;
    for (const auto& v : values) lines += v + "\n";
    write_file(value_list, lines);
  }
  // A copy, so that the reference side keeps an environment without placeholders.
  std::vector<std::string> stream_env = env;
  // Adds entries such as V7={{S7}}, one for each of the 20 secrets. They travel in the environment
  // because cat would take extra arguments for file names.
  for (int k = 0; k < 20; ++k) stream_env.push_back("V" + std::to_string(k) + "={{S" + std::to_string(k) + "}}");
  compare(
      "exec_stream", [&] { return run_stages({{TRESK_EXEC_BIN, "--", "/bin/cat", text.string()}}, stream_env); },
      [&] { return run_stages({{"/bin/cat", text.string()}, {MASK_PIPE_BIN, value_list.string()}}, env); }, 5);
  return 0;
}
