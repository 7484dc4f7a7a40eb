// Unlocking a vault with the production parameters (262144 KiB, 3 passes,
// 4 lanes) against the reference `argon2` command-line tool deriving a key
// with the same parameters and threads. Nothing but the derivation should
// cost: one read and parse of the file and one unwrap of the kek_check.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "tresk/crypto/kdf.hpp"
#include "tresk/vault/vault.hpp"

extern char** environ;

namespace {

constexpr std::string_view kPassphrase = "correct horse battery staple";
constexpr int kIterations = 15;

std::span<const std::uint8_t> pw() {
  return {reinterpret_cast<const std::uint8_t*>(kPassphrase.data()), kPassphrase.size()};
}

// The fastest run: on a shared machine the slower ones measure the other
// load, not the derivation.
template <class Timing>
double best(const std::vector<Timing>& v, double Timing::*what) {
  double m = v.front().*what;
  for (const auto& t : v) m = std::min(m, t.*what);
  return m;
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double self_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

// One run of `argon2 <salt> -id -t 3 -m 18 -p 4 -l 32 -r` with the
// passphrase on standard input; returns false when the tool cannot be run.
// `cpu` receives the child's processor time.
bool run_reference(double& cpu) {
  int in[2];
  if (::pipe(in) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "argon2", salt[] = "0123456789abcdef", id[] = "-id", t[] = "-t", tv[] = "3", m[] = "-m",
       mv[] = "18", p[] = "-p", pv[] = "4", l[] = "-l", lv[] = "32", r[] = "-r";
  char* argv[] = {arg0, salt, id, t, tv, m, mv, p, pv, l, lv, r, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "argon2", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return false;
  }
  const bool written = ::write(in[1], kPassphrase.data(), kPassphrase.size()) == static_cast<ssize_t>(kPassphrase.size());
  ::close(in[1]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  cpu = cpu_seconds(usage);
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Timing {
  double wall = 0;
  double cpu = 0;  // all threads
};

template <class F>
Timing timed(F&& f) {
  const double cpu_start = self_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          self_cpu_seconds() - cpu_start};
}

}  // namespace

int main() {
  const tresk::bench::TempDir dir("tresk-bench-unlock", "/tmp");
  const auto path = dir.path() / "vault.tresk";

  auto created = tresk::vault::Vault::init(path, pw());
  if (!created) {
    std::fprintf(stderr, "init failed: %s\n", created.error().message().c_str());
    return 1;
  }
  if (created->kdf_params() != tresk::crypto::kdf::kVaultParams) {
    std::fprintf(stderr, "vault not created with the production parameters\n");
    return 1;
  }

  std::vector<Timing> ours, reference, derive_only;
  bool ok = true;
  const tresk::crypto::kdf::Salt salt{};
  const auto run_derive = [&] {
    derive_only.push_back(timed([&] {
      if (!tresk::crypto::kdf::derive_kek(pw(), salt, tresk::crypto::kdf::kVaultParams)) ok = false;
    }));
  };
  const auto run_ours = [&] {
    ours.push_back(timed([&] {
      auto v = tresk::vault::Vault::open(path, pw());
      if (!v) {
        std::fprintf(stderr, "open failed: %s\n", v.error().message().c_str());
        ok = false;
      }
    }));
  };
  const auto run_ref = [&] {
    double child_cpu = 0;
    Timing t = timed([&] {
      if (!run_reference(child_cpu)) {
        std::fprintf(stderr, "the argon2 tool could not be run\n");
        ok = false;
      }
    });
    t.cpu = child_cpu;
    reference.push_back(t);
  };
  // Interleaved, alternating which side goes first, so that a change of
  // machine load hits both sides alike.
  for (int i = 0; i < kIterations && ok; ++i) {
    if (i % 2 == 0) {
      run_ours();
      run_ref();
    } else {
      run_ref();
      run_ours();
    }
    run_derive();
  }
  if (!ok) return 1;

  // Processor time (all threads) is what the ratio compares: it counts the
  // work each side does and, unlike wall time, barely moves with the load
  // that other processes put on a shared machine.
  std::printf("best of %d runs            wall ms   cpu ms\n", kIterations);
  const auto row = [&](const char* name, const std::vector<Timing>& v) {
    std::printf("%-26s %8.1f %8.1f\n", name, best(v, &Timing::wall) * 1e3, best(v, &Timing::cpu) * 1e3);
  };
  row("Vault::open", ours);
  row("argon2 CLI", reference);
  row("derive_kek alone", derive_only);
  std::printf("wall-time ratio %.2f\n", best(ours, &Timing::wall) / best(reference, &Timing::wall));
  tresk::bench::print_ratio("unlock", best(ours, &Timing::cpu) * 1e9, best(reference, &Timing::cpu) * 1e9);
  return 0;
}
