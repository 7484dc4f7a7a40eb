// Masking against the tools a user would otherwise reach for, on the same
// 32 MiB of tool-like output, each run writing its output to a file:
//   scrub_nomatch_{10,100,500}: N values (their variants as patterns), no
//     match in the text, against `grep -F -o` with the same patterns;
//   scrub_dense_500: 500 values, raw and encoded, every few lines, against
//     `rg -F --passthru -r` replacing the same patterns;
//   scrub_memcpy: the scan of 10 values' patterns in memory against memcpy
//     of the same bytes;
//   scrub_hook_100k: the whole tresk-scrub process on a 100 KB tool output
//     with 20 released values, against a minimal C client that makes the
//     same scrub_fetch and then copies the output (bench/mini_scrub.c).
// Each figure is the fastest of several runs, ours and the reference's
// interleaved.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "tresk/base/codec.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/mask/matcher.hpp"
#include "tresk/mask/pattern.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::bench {
namespace {

namespace wire = proto::ipc;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTextBytes = std::size_t{32} << 20;
constexpr int kRuns = 5;
constexpr std::string_view kPassphrase = "bench-passphrase";

// A run of 32 letters and digits is far longer than any in the filler of tool_output, so a raw
// value cannot turn up there by chance.
std::string token(std::mt19937& rng) {
  static constexpr std::string_view alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, alnum.size() - 1);
  std::string t;
  for (int k = 0; k < 32; ++k) t += alnum[pick(rng)];
  return t;
}

// Log and build output: words, hex ids, paths, numbers.
std::string tool_output(std::mt19937& rng, std::size_t size, const std::vector<std::string>& inserts,
                        int insert_every_lines) {
  static const char* words[] = {"the",   "of",    "and",  "to",    "in",      "is",     "for",     "on",
                                "with",  "error", "warn", "info",  "build",   "test",   "file",    "line",
                                "value", "user",  "data", "path",  "request", "server", "client",  "module",
                                "check", "debug", "run",  "found", "missing", "update", "install", "config"};
  // word covers the 32 entries of the table above and must change with it. pct gives 0 to 99, so a
  // test such as pct < 30 holds for about 30 lines in 100.
  std::uniform_int_distribution<int> nwords(4, 14), word(0, 31), pct(0, 99), num(1, 999);
  std::string out;
  // A line without an insert has at most 112 bytes of words, 14 of id, 22 of path and a newline,
  // 149 in all, which fits the spare 256. A long insert may still make the string grow.
  out.reserve(size + 256);
  std::size_t next_insert = 0;
  int line = 0;
  char buf[64];
  while (out.size() < size) {
    for (int n = nwords(rng); n > 0; --n) {
      out += words[word(rng)];
      out += ' ';
    }
    if (pct(rng) < 30) {
      std::snprintf(buf, sizeof buf, "id=%08x%02x ", static_cast<unsigned>(rng()), static_cast<unsigned>(rng() & 0xff));
      out += buf;
    }
    if (pct(rng) < 20) {
      std::snprintf(buf, sizeof buf, "at src/%s.cpp:%d", words[word(rng)], num(rng));
      out += buf;
    }
    if (!inserts.empty() && insert_every_lines > 0 && ++line % insert_every_lines == 0) {
      out += "token=";
      out += inserts[next_insert++ % inserts.size()];
    }
    out += '\n';
  }
  // The text is not cut to size, so it ends with a whole line and may be slightly longer than
  // asked.
  return out;
}

// The same values in three shapes: raw as drawn, patterns for the matcher, and forms for the
// pattern files of grep and rg.
struct Values {
  std::vector<std::string> raw;
  std::vector<mask::Pattern> patterns;
  std::vector<std::string> forms;  // every pattern's bytes
};

Values make_values(std::mt19937& rng, int count) {
  Values v;
  for (int k = 0; k < count; ++k) {
    v.raw.push_back(token(rng));
    for (auto& p : mask::variants_for("V" + std::to_string(k), v.raw.back())) {
      // The bytes are copied before the pattern is moved on the next line; after the move p may no
      // longer hold them.
      v.forms.emplace_back(base::as_view(p.bytes));
      v.patterns.push_back(std::move(p));
    }
  }
  return v;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator, so the whole file is read.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line per pattern for grep -f and rg -f.
std::filesystem::path pattern_file(const std::filesystem::path& dir, const Values& v, const std::string& name) {
  std::string lines;
  for (const auto& f : v.forms) {
    // These files hold one pattern to a line, so a form with a line break would be read as two
    // shorter patterns. Such forms are left out for the tools, while the matcher still gets them.
    if (f.find('\n') != std::string::npos || f.find('\r') != std::string::npos) continue;
    lines += f;
    lines += '\n';
  }
  const auto path = dir / name;
  write_file(path, lines);
  return path;
}

// Runs `args` with standard output to `out`; true when it ran (grep's 1 for
// "no match" counts).
bool run_to_file(const std::vector<std::string>& args, const std::filesystem::path& out,
                 const std::filesystem::path* in = nullptr) {
  // The arguments are prepared before the fork, so that the child only opens files, redirects and
  // execs.
  std::vector<std::string> a = args;
  std::vector<char*> argv = c_strings(a);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Truncating makes each run replace the output of the one before, so the same path can serve
    // both sides.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    // Without an input path the child keeps the standard input of this process.
    if (in) {
      const int ifd = ::open(in->c_str(), O_RDONLY);
      ::dup2(ifd, STDIN_FILENO);
    }
    // Only error output is dropped. The execvp below searches PATH, which lets callers name grep
    // and rg plainly, and it hands on this process's environment.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Exit codes 0 and 1 count as having run. A program that could not be started gives 127 and so
  // returns false.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// Ours as a tool would do it: read the file, build, mask, write the file.
void scrub_file(const Values& v, const std::filesystem::path& in, const std::filesystem::path& out) {
  const std::string text = read_file(in);
  // Building the matcher is part of the timed work, since grep and rg also read and prepare their
  // patterns on each run.
  auto matcher = mask::Matcher::build(v.patterns);
  if (!matcher) std::abort();
  write_file(out, matcher->scrub(text));
}

// Fastest of both, their runs interleaved; reports and prints the ratio.
void compare(const char* name, const std::function<void()>& ours, const std::function<void()>& reference,
             int runs = kRuns) {
  double a = 1e300, b = 1e300;
  for (int k = 0; k < runs; ++k) {
    // One run of each per round, so that both sides meet the same state of the machine. The huge
    // starting values are replaced in the first round.
    a = std::min(a, elapsed_seconds(ours));
    b = std::min(b, elapsed_seconds(reference));
  }
  std::printf("%s: ours %.2f ms, reference %.2f ms\n", name, a * 1e3, b * 1e3);
  print_ratio(name, a, b);
}

// The shell's own lookup exits with 0 only when it finds the tool; its output is thrown away.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// ---- the hook ----------------------------------------------------------------

void hook_bench(const std::filesystem::path& root, std::mt19937& rng) {
  const auto vault_path = root / "home" / ".tresk" / "vault.tresk";
  // values[k] is stored under the name HOOK_k. The vector outlives the vault object below because
  // the values are needed again for the tool output.
  std::vector<std::string> values;
  {
    auto v = vault::Vault::init(vault_path, std::span(reinterpret_cast<const std::uint8_t*>(kPassphrase.data()),
                                                      kPassphrase.size()));
    if (!v) return (void)std::printf("scrub_hook_100k: vault init failed\n");
    for (int k = 0; k < 20; ++k) {
      values.push_back(token(rng));
      if (!v->add("HOOK_" + std::to_string(k), vault::SecretKind::ApiKey, std::nullopt, std::nullopt,
                  base::to_secret_bytes(values.back())))
        return (void)std::printf("scrub_hook_100k: vault add failed\n");
    }
  }
  // Started only after the block above has ended and the vault object in it is gone.
  Daemon daemon;
  if (!start_daemon(root, daemon)) return (void)std::printf("scrub_hook_100k: treskd did not start\n");
  if (!ipc::call_blocking(daemon.socket, wire::method::Unlock{.passphrase = base::SecretString(kPassphrase)}))
    return (void)std::printf("scrub_hook_100k: unlock failed\n");

  // One id ties the steps together: the registration, the resolves, the reference's scrub_fetch
  // and, through TRESK_SESSION, the tresk-scrub process. All must use the same one.
  const std::string session = "bench-hook-session";
  std::vector<std::string> names;
  for (int k = 0; k < 20; ++k) names.push_back("HOOK_" + std::to_string(k));
  wire::method::ScrubRegister reg;
  reg.session_id = session;
  reg.names = names;
  reg.cwd = std::filesystem::current_path().string();
  reg.role = wire::CallerRole::Exec;
  if (!ipc::call_blocking(daemon.socket, wire::Method(std::move(reg))))
    return (void)std::printf("scrub_hook_100k: scrub_register failed\n");
  // Each registered name is resolved once within the session, before anything is timed, so that
  // the 20 values count as released to it.
  for (const auto& name : names) {
    wire::method::Resolve r;
    r.name = name;
    r.session_id = session;
    r.role = wire::CallerRole::Exec;
    if (!ipc::call_blocking(daemon.socket, wire::Method(std::move(r))))
      return (void)std::printf("scrub_hook_100k: resolve failed\n");
  }

  // 100 KB of output holding the values, raw and in base64.
  std::vector<std::string> inserts = values;
  // Gives 40 inserts, the 20 raw values followed by their base64 forms, used in that order on
  // every tenth line.
  for (const auto& v : values) inserts.push_back(base::base64_encode(v));
  const std::string output = tool_output(rng, 100 * 1000, inserts, 10);
  std::string hook = R"({"tool_name":"Bash","tool_output":{"stdout":")";
  for (const char c : output) {
    // The newline is the only character here that JSON needs escaped. The words, ids, paths and
    // inserts hold no quote, backslash or other control character; if tool_output came to write
    // one, it would have to be escaped here too.
    if (c == '\n') {
      hook += "\\n";
    } else {
      hook += c;
    }
  }
  hook += R"(","stderr":""}})";
  const auto in = root / "hook.json";
  write_file(in, hook);
  const auto out = root / "hook.out";

  // Built once, outside the timing, so the C client only has to send a finished request.
  const std::string fetch = R"({"id":"00000000-0000-4000-8000-00000000b002","protocol_version":13,)"
                            R"("method":{"method":"scrub_fetch","session_id":")" +
                            session + R"(","role":"hook"}})";
  // run_to_file passes this process's environment on, so these two settings reach each tresk-scrub
  // it starts.
  setenv("TRESK_SESSION", session.c_str(), 1);
  setenv("TRESK_SOCKET", daemon.socket.c_str(), 1);
  // A trial run before the timing. Without it, a hook that passed the text through unmasked would
  // be measured as if it had done the work.
  if (!run_to_file({TRESK_SCRUB_BIN}, out, &in) || read_file(out).find("[REDACTED:HOOK_") == std::string::npos)
    return (void)std::printf("scrub_hook_100k: tresk-scrub did not mask\n");
  // One sample starts 20 processes, so the printed milliseconds are for 20 hook calls; the ratio
  // is not affected.
  constexpr int kHookRounds = 20;
  compare(
      "scrub_hook_100k",
      [&] {
        for (int k = 0; k < kHookRounds; ++k) run_to_file({TRESK_SCRUB_BIN}, out, &in);
      },
      [&] {
        for (int k = 0; k < kHookRounds; ++k) run_to_file({MINI_SCRUB_BIN, daemon.socket, fetch, in.string()}, out);
      });
}

}  // namespace
}  // namespace tresk::bench

int main() {
  using namespace tresk::bench;
  ::signal(SIGPIPE, SIG_IGN);
  TempDir tmp("tresk-bench-mask");
  const auto dir = tmp.path();
  // This one generator is handed through the whole program, so an extra draw anywhere changes all
  // the data made after it.
  std::mt19937 rng(20261228);
  const auto out = dir / "out";

  // Made without inserts. It is written to disk for the grep comparison and kept in memory for
  // scrub_memcpy.
  const std::string plain = tool_output(rng, kTextBytes, {}, 0);
  const auto plain_path = dir / "plain.txt";
  write_file(plain_path, plain);

  for (const int n : {10, 100, 500}) {
    const Values v = make_values(rng, n);
    // Written before compare is called, so preparing the tool's pattern file costs neither side
    // any time.
    const auto pats = pattern_file(dir, v, "pats" + std::to_string(n));
    const std::string name = "scrub_nomatch_" + std::to_string(n);
    if (!have("grep")) {
      std::printf("%s: grep is not installed\n", name.c_str());
      continue;
    }
    compare(
        name.c_str(), [&] { scrub_file(v, plain_path, out); },
        [&] { run_to_file({"grep", "-F", "-o", "-f", pats.string(), plain_path.string()}, out); });
  }

  {
    const Values v = make_values(rng, 500);
    std::vector<std::string> inserts;
    // Takes forms 0, 3, 6 and so on, so about a third of the patterns appear in the text while
    // both sides still search for all of them.
    for (std::size_t k = 0; k < v.forms.size(); k += 3) inserts.push_back(v.forms[k]);
    const std::string dense = tool_output(rng, kTextBytes, inserts, 3);
    const auto dense_path = dir / "dense.txt";
    write_file(dense_path, dense);
    const auto pats = pattern_file(dir, v, "pats_dense");
    if (have("rg")) {
      compare(
          "scrub_dense_500", [&] { scrub_file(v, dense_path, out); },
          [&] {
            run_to_file({"rg", "-F", "--passthru", "--no-line-number", "--color", "never", "-r", "[REDACTED]", "-f",
                         pats.string(), dense_path.string()},
                        out);
          });
    } else {
      std::printf("scrub_dense_500: rg is not installed (scripts/dev deps)\n");
    }
  }

  {
    const Values v = make_values(rng, 10);
    // Built once and outside the timing, unlike in scrub_file, because this figure is for the scan
    // alone.
    auto matcher = tresk::mask::Matcher::build(v.patterns);
    if (!matcher) return 1;
    std::string masked;
    // Reserved ahead so that appending need not allocate while timed. The text holds no inserted
    // values, so the output should stay near the input's size.
    masked.reserve(plain.size() + 4096);
    std::vector<char> copy(plain.size());
    // Writes to the whole target first, so that its memory is in place before the first timed
    // copy.
    std::memset(copy.data(), 1, copy.size());
    compare(
        "scrub_memcpy",
        [&] {
          // clear keeps the capacity, so each run appends into the same memory.
          masked.clear();
          matcher->scrub_append(plain, masked);
        },
        [&] {
          std::memcpy(copy.data(), plain.data(), plain.size());
          // Makes the copied bytes count as used; otherwise the compiler could drop the memcpy.
          benchmark::DoNotOptimize(copy.data());
        },
        9);
  }

  // Runs in its own subdirectory and comes last, since it changes the environment of this process.
  hook_bench(dir / "hook", rng);
  return 0;
}
