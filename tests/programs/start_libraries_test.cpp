// Every program starts on each agent tool call or script line, so at start it
// may map only the C library's own pieces: the C++ runtime and the C and C++
// dependencies are linked in, and the desktop libraries are opened on first
// use. The list of programs comes from the build, so a new program is checked
// without being named here.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/drain_pipes.hpp"
#include "programs.hpp"

extern char** environ;

namespace {

// glibc's libraries and the kernel's vDSO; anything else is a regression.
const std::set<std::string> kAllowed = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6",      "libm.so.6",
    "libdl.so.2",      "libpthread.so.0",      "libresolv.so.2", "librt.so.1",
};

struct Ldd {
  int status = -1;
  std::string out;
  std::string err;
};

Ldd run_ldd(const std::string& path) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string ldd = "ldd";
  std::string target = path;
  char* argv[] = {ldd.data(), target.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "ldd", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Ldd result;
  tresk::cli::e2e::drain_pipes(out[0], err[0], result.out, result.err);
  if (spawned != 0) return result;
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

struct Libraries {
  std::vector<std::string> names;
  bool statically_linked = false;  // a static PIE: nothing is mapped at all
};

// The soname of each line: "libc.so.6 => /lib/.../libc.so.6 (0x...)",
// "linux-vdso.so.1 (0x...)", "/lib64/ld-linux-x86-64.so.2 (0x...)", or
// "libfoo.so.1 => not found"; a static program is one "statically linked".
Libraries libraries(const std::string& ldd_output) {
  Libraries found;
  std::istringstream lines(ldd_output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    std::string second;
    if (first == "statically" && words >> second && second == "linked") {
      found.statically_linked = true;
      continue;
    }
    const auto slash = first.rfind('/');
    found.names.push_back(slash == std::string::npos ? first : first.substr(slash + 1));
  }
  return found;
}

TEST(StartLibraries, ReadsEachLineOfTheLoadersReport) {
  const std::string sample =
      "\tlinux-vdso.so.1 (0x00007ffd)\n"
      "\tlibzip.so.4 => /lib/x86_64-linux-gnu/libzip.so.4 (0x00007f9c)\n"
      "\tlibgone.so.2 => not found\n"
      "\t/lib64/ld-linux-x86-64.so.2 (0x00007f9c)\n";
  const Libraries dynamic = libraries(sample);
  EXPECT_EQ(dynamic.names,
            (std::vector<std::string>{"linux-vdso.so.1", "libzip.so.4", "libgone.so.2", "ld-linux-x86-64.so.2"}));
  EXPECT_FALSE(dynamic.statically_linked);
  const Libraries fixed = libraries("\tstatically linked\n");
  EXPECT_TRUE(fixed.names.empty());
  EXPECT_TRUE(fixed.statically_linked);
}

TEST(StartLibraries, TheBuildNamesEveryProgram) {
  std::set<std::string> names;
  for (const auto& p : tresk::testing::kPrograms) names.insert(p.name);
  for (const char* expected : {"tresk", "treskd", "tresk-scrub"}) EXPECT_TRUE(names.contains(expected)) << expected;
}

class ProgramStartLibraries : public ::testing::TestWithParam<tresk::testing::Program> {};

TEST_P(ProgramStartLibraries, MapsOnlyTheCLibrary) {
  const auto& program = GetParam();
  const Ldd ldd = run_ldd(program.path);
  ASSERT_EQ(ldd.status, 0) << program.path << "\n" << ldd.out << ldd.err;
  const Libraries found = libraries(ldd.out);
  // A static program has the C library linked in and maps nothing; any other
  // must name the C library, or the report was not read.
  if (found.statically_linked)
    EXPECT_TRUE(found.names.empty()) << ldd.out;
  else
    EXPECT_TRUE(std::ranges::find(found.names, "libc.so.6") != found.names.end()) << ldd.out;
  for (const auto& name : found.names)
    EXPECT_TRUE(kAllowed.contains(name)) << program.name << " maps " << name << "\n" << ldd.out;
}

// Linked statically or not, each program is position-independent, so the
// kernel loads it at a random address: a plain -static link would lose that.
TEST_P(ProgramStartLibraries, IsPositionIndependent) {
  const auto& program = GetParam();
  std::ifstream in(program.path, std::ios::binary);
  Elf64_Ehdr header{};
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header)) << program.path;
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << program.path;
  EXPECT_EQ(header.e_type, ET_DYN) << program.name << " is not a PIE";
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramStartLibraries, ::testing::ValuesIn(tresk::testing::kPrograms),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

}  // namespace
