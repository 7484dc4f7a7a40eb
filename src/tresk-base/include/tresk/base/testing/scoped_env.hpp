#pragma once
// An environment variable set or cleared for one scope, for tests.

#include <stdlib.h>

#include <optional>
#include <string>

namespace tresk::base::testing {

// Sets `name` to `value` (or clears it when absent) and puts back what was
// there when the scope ends. Process-wide; not for concurrent tests.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tresk::base::testing
