#pragma once
// Helpers shared by this component's tests.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tresk/base/testing/run_coro.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::ipc::testing {

// A fresh directory under /tmp itself, whatever TMPDIR says: socket paths
// in it must stay short.
struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("tresk-ipc-test", "/tmp") {}
};

using base::testing::run_coro;

}  // namespace tresk::ipc::testing
