#pragma once
// Helpers shared by this component's tests.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::keystore::testing {

// A fresh directory in the system temporary directory, removed with everything in it.
struct TempDir : base::testing::TempDir {
  TempDir() : base::testing::TempDir("tresk-keystore") {}
};

using base::testing::mode_of;

inline base::SecretBytes bytes(std::string_view text) { return base::to_secret_bytes(text); }

inline std::string text(const base::SecretBytes& secret) { return std::string(base::as_view(secret)); }

// Set in a child started by rerun_current_test.
inline bool in_child_run() { return std::getenv("TRESK_KEYSTORE_TEST_CHILD") != nullptr; }

// Runs the current test again in a fresh process of this binary, with the
// environment changed by `env` (absent value: unset), its command line
// prefixed by `wrapper` (the child's own command follows as "$0" "$1" for an
// `sh -c` wrapper). The bus connection that libsecret shares in a process
// cannot be swapped, so tests of another bus need a process of their own.
// Returns the child's exit status, or -1 when it could not be run.
inline int rerun_current_test(const std::vector<std::string>& wrapper,
                              const std::map<std::string, std::optional<std::string>>& env) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  std::vector<std::string> args = wrapper;
  args.push_back(self);
  args.push_back(filter);
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  merged["TRESK_KEYSTORE_TEST_CHILD"] = "1";

  std::vector<std::string> env_entries;
  for (const auto& [name, value] : merged) env_entries.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tresk::keystore::testing
