// Audit appends against a plain write(2) of the same line bytes.
//
// The reference does only what any append must do: one write of the finished
// line to a file open for appending. Ours adds serialising the entry, the
// HMAC chain and building the line. Both run without rotation (limit 0) so
// that neither pays for flushing a 64 MiB file; `always` adds an fdatasync
// per append and is reported as appends per second.
//
// The floor adds what no append can do without: one HMAC-SHA256 of the
// entry's bytes (OpenSSL, its key pads absorbed once, as any keyed writer
// would keep them) next to the same write(2).

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/time.hpp"

namespace {

namespace stdfs = std::filesystem;

struct TempDir : tresk::bench::TempDir {
  TempDir() : tresk::bench::TempDir("tresk-bench-audit") {}
};

// What the daemon records when it resolves a secret for the exec wrapper.
tresk::proto::AuditEntry typical_entry() {
  return tresk::proto::AuditEntry{
      .ts = tresk::base::now_ts(),
      .tool = "resolve",
      .secret_name = "OPENAI_API_KEY",
      .destination = tresk::proto::destination::Env{},
      .actor = "daemon",
      .outcome = "ok",
      .peer_pid = 48213,
      .peer_exe_path = "/home/dev/.local/bin/tresk-exec",
      .peer_exe_sha256 = "9f2c4e1d7b3a58c06e2f91d4a7b8c3e5f60d1a2b3c4d5e6f708192a3b4c5d6e7",
  };
}

tresk::audit::AuditLog open_log(const stdfs::path& dir, bool on_rotate) {
  auto log = tresk::audit::AuditLog::open_with(dir, on_rotate, 0);
  if (!log) {
    std::fprintf(stderr, "open: %s\n", log.error().to_string().c_str());
    std::abort();
  }
  return std::move(*log);
}

void append_loop(benchmark::State& state, bool on_rotate) {
  TempDir tmp;
  auto log = open_log(tmp.path(), on_rotate);
  const auto entry = typical_entry();
  for (auto _ : state) {
    if (!log.append(entry)) state.SkipWithError("append failed");
  }
}

void BM_audit_append_on_rotate(benchmark::State& state) { append_loop(state, true); }
void BM_audit_append_always(benchmark::State& state) { append_loop(state, false); }

// One line exactly as the log writes it.
std::string typical_line() {
  TempDir tmp;
  {
    auto log = open_log(tmp.path(), true);
    if (!log.append(typical_entry())) std::abort();
  }
  auto text = tresk::base::fs::read_file(tmp.path() / "audit.log");
  if (!text) std::abort();
  return std::move(*text);
}

void BM_reference_write(benchmark::State& state) {
  TempDir tmp;
  const std::string line = typical_line();
  const std::string path = (tmp.path() / "plain.log").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (auto _ : state) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
  }
  ::close(fd);
}

// The one-shot SHA256_* calls are deprecated in OpenSSL 3; EVP contexts
// allocate on every copy, which no writer on this path would pay.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// HMAC-SHA256 with both pads absorbed once.
class Hmac {
 public:
  explicit Hmac(const unsigned char (&key)[32]) {
    unsigned char pad[64];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<unsigned char>((i < 32 ? key[i] : 0) ^ 0x36);
    SHA256_Init(&inner_);
    SHA256_Update(&inner_, pad, sizeof pad);
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<unsigned char>((i < 32 ? key[i] : 0) ^ 0x5c);
    SHA256_Init(&outer_);
    SHA256_Update(&outer_, pad, sizeof pad);
  }
  void mac(std::string_view message, unsigned char (&out)[32]) const {
    SHA256_CTX ctx = inner_;
    SHA256_Update(&ctx, message.data(), message.size());
    SHA256_Final(out, &ctx);
    ctx = outer_;
    SHA256_Update(&ctx, out, 32);
    SHA256_Final(out, &ctx);
  }

 private:
  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

#pragma GCC diagnostic pop

void BM_reference_write_hmac(benchmark::State& state) {
  TempDir tmp;
  const std::string line = typical_line();
  const std::size_t start = line.find("\"entry\":") + 8;
  const std::size_t end = line.find(",\"mac\":");
  const std::string_view entry = std::string_view(line).substr(start, end - start);
  const unsigned char key[32] = {7};
  const Hmac hmac(key);
  const std::string path = (tmp.path() / "plain.log").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  unsigned char mac[32];
  for (auto _ : state) {
    hmac.mac(entry, mac);
    benchmark::DoNotOptimize(mac);
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
  }
  ::close(fd);
}

// Other work on the machine slows single runs unevenly: each benchmark runs
// in several repetitions, interleaved at random, and the ratio takes each
// one's fastest repetition.
BENCHMARK(BM_reference_write)->MinTime(0.3)->Repetitions(7);
BENCHMARK(BM_reference_write_hmac)->MinTime(0.3)->Repetitions(7);
BENCHMARK(BM_audit_append_on_rotate)->MinTime(0.3)->Repetitions(7);
BENCHMARK(BM_audit_append_always)->MinTime(0.3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  tresk::bench::initialize_interleaved(argc, argv);
  tresk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tresk::bench::print_ratio("audit_append", reporter.ns("BM_audit_append_on_rotate"),
                            reporter.ns("BM_reference_write"));
  tresk::bench::print_ratio("audit_append_floor", reporter.ns("BM_audit_append_on_rotate"),
                            reporter.ns("BM_reference_write_hmac"));
  const double always_ns = reporter.ns("BM_audit_append_always");
  std::printf("audit_append_always per_second=%.0f\n", always_ns > 0 ? 1e9 / always_ns : 0.0);
  return 0;
}
