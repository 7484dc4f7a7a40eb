#pragma once
// Helpers for the grammar's tests: parsing a word list, and an environment
// without the tool's own variables.

#include <stdlib.h>

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/cli/parse.hpp"

namespace tresk::cli::testing {

inline std::expected<Cli, Stop> parse(const std::vector<std::string_view>& args) {
  return parse_command_line(std::span<const std::string_view>(args));
}

inline std::string joined(const std::vector<std::string_view>& args) {
  std::string out = "tresk";
  for (auto a : args) out += " " + std::string(a);
  return out;
}

// Sets or clears a variable for one scope.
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

// Neither TRESK_VAULT_PATH nor TRESK_PASSPHRASE.
struct CleanEnv {
  ScopedEnv vault{"TRESK_VAULT_PATH", std::nullopt};
  ScopedEnv passphrase{"TRESK_PASSPHRASE", std::nullopt};
};

}  // namespace tresk::cli::testing
