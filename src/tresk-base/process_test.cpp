#include "tresk/base/process.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tresk::base {
namespace {

// Checked in a child so the test runner itself stays dumpable for debuggers.
TEST(ProtectProcessMemory, LeavesNoCoreAndNoDumpableFlag) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    protect_process_memory();
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const bool ok = core.rlim_cur == 0 && core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tresk::base
