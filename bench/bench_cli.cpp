// Start-up of the `tresk` program: 200 runs of `tresk --version` against 200
// runs of /bin/true, process start included, so the ratio shows what the
// program adds to a bare exec; and against a C program that prints one line,
// the floor a program with output can reach. Also the program's size and one
// `tresk add --help`, the widest page a user asks for often.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"

extern char** environ;

namespace {

constexpr int kRuns = 200;
constexpr int kRounds = 7;

// Runs `argv` to its end with its output thrown away; false when it cannot
// be started or fails.
bool run_once(const std::vector<std::string>& args, int expected_status) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == expected_status;
}

// Wall seconds of `runs` runs in a row.
double batch(const std::vector<std::string>& args, int runs, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs && ok; ++i) ok = run_once(args, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::vector<std::string> version{TRESK_BIN, "--version"};
  const std::vector<std::string> truth{"/bin/true"};
  const std::vector<std::string> one_line{MINI_VERSION_BIN};
  const std::vector<std::string> add_help{TRESK_BIN, "add", "--help"};

  bool ok = true;
  double ours = 1e9, reference = 1e9, printed = 1e9, help = 1e9;
  // Rounds alternate which side goes first, so a change of load on a shared
  // machine hits both alike; the fastest round of each is kept.
  for (int round = 0; round < kRounds && ok; ++round) {
    if (round % 2 == 0) {
      ours = std::min(ours, batch(version, kRuns, ok));
      reference = std::min(reference, batch(truth, kRuns, ok));
      printed = std::min(printed, batch(one_line, kRuns, ok));
    } else {
      printed = std::min(printed, batch(one_line, kRuns, ok));
      reference = std::min(reference, batch(truth, kRuns, ok));
      ours = std::min(ours, batch(version, kRuns, ok));
    }
    help = std::min(help, batch(add_help, 1, ok));
  }
  if (!ok) {
    std::fprintf(stderr, "could not run %s, %s or /bin/true\n", TRESK_BIN, MINI_VERSION_BIN);
    return 1;
  }
  struct stat st {};
  if (::stat(TRESK_BIN, &st) != 0) return 1;

  std::printf("best of %d rounds of %d runs      ms/run\n", kRounds, kRuns);
  std::printf("%-32s %7.3f\n", "tresk --version", ours / kRuns * 1e3);
  std::printf("%-32s %7.3f\n", "/bin/true", reference / kRuns * 1e3);
  std::printf("%-32s %7.3f\n", "C program printing one line", printed / kRuns * 1e3);
  std::printf("%-32s %7.3f\n", "tresk add --help (one run)", help * 1e3);
  std::printf("cli_binary size_bytes=%lld\n", static_cast<long long>(st.st_size));
  std::printf("cli_add_help time_us=%.0f\n", help * 1e6);
  tresk::bench::print_ratio("cli_parse", ours, reference);
  tresk::bench::print_ratio("start_version", ours, printed);
  return 0;
}
