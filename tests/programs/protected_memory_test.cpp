// Every program may hold values, so each one makes itself non-dumpable and
// gives up core dumps first thing: another process of the same user must
// not read its memory, and a crash must not write it to disk. Each program
// is started as an unprivileged user and left waiting for input; then its
// /proc entries tell. The list comes from the build, so a new program must
// say here how it waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs.hpp"

namespace {

namespace fs = std::filesystem;
constexpr uid_t kOther = 65534;

// How each program is made to wait: it reads standard input, which the
// test holds open.
std::vector<std::string> waiting_arguments(std::string_view name, const fs::path& dir) {
  if (name == "tresk") return {"--passphrase-stdin", "list"};
  if (name == "treskd") return {"--socket", (dir / "tresk.sock").string()};
  if (name == "tresk-exec") return {"--", "cat"};
  if (name == "tresk-mcp" || name == "tresk-scrub") return {};
  ADD_FAILURE() << "say how " << name << " is made to wait";
  return {};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The "Max core file size" row of /proc/<pid>/limits: soft and hard.
std::string core_limits(pid_t pid) {
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream words(line.substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    words >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class ProgramMemory : public ::testing::TestWithParam<tresk::testing::Program> {};

TEST_P(ProgramMemory, IsNotDumpableAndWritesNoCore) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user (setpriv)";
  const auto& program = GetParam();
  char tmpl[] = "/tmp/tresk-memory-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  ::chmod(dir.c_str(), 0755);
  // Something at the vault path, so that the tool gets as far as asking.
  std::ofstream(dir / "vault.tresk") << "{}";
  for (const auto& p : {dir, dir / "vault.tresk"}) ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);

  std::vector<std::string> args{"setpriv", "--reuid=" + std::to_string(kOther),
                                "--regid=" + std::to_string(kOther), "--clear-groups", program.path};
  for (auto& a : waiting_arguments(program.name, dir)) args.push_back(std::move(a));
  std::vector<std::string> env_text{"HOME=" + dir.string(), "PATH=/usr/bin:/bin",
                                    "TRESK_VAULT_PATH=" + (dir / "vault.tresk").string(),
                                    "TRESK_SOCKET=" + (dir / "tresk.sock").string(),
                                    "XDG_RUNTIME_DIR=" + dir.string(), "NO_COLOR=1"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err").c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ASSERT_EQ(spawned, 0);

  const fs::path proc = "/proc/" + std::to_string(pid);
  const fs::path expected_exe = fs::canonical(program.path);
  auto running_program = [&] {
    std::error_code ec;
    return fs::read_symlink(proc / "exe", ec) == expected_exe;
  };
  // A non-dumpable process's /proc entries belong to root, whoever runs it.
  auto owner = [&] {
    struct stat st {};
    return ::stat((proc / "environ").c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  };
  const bool started = eventually(running_program);
  const bool protected_memory = started && eventually([&] { return owner() == 0; });
  const uid_t entries_owner = owner();
  const std::string limits = core_limits(pid);
  const bool still_running = ::waitpid(pid, nullptr, WNOHANG) == 0;

  ::close(input[1]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  const std::string err = read_text(dir / "err");
  fs::remove_all(dir);

  ASSERT_TRUE(started) << program.name << " never ran: " << err;
  EXPECT_TRUE(still_running) << program.name << " did not wait for its input: " << err;
  EXPECT_TRUE(protected_memory) << program.name << " stays dumpable (its /proc entries belong to uid "
                                << entries_owner << ")";
  EXPECT_EQ(limits, "0 0") << program.name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramMemory, ::testing::ValuesIn(tresk::testing::kPrograms),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

}  // namespace
