#pragma once
// Helpers for the grammar's tests: parsing a word list, and an environment
// without the tool's own variables.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/testing/scoped_env.hpp"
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

using base::testing::ScopedEnv;

// Neither TRESK_VAULT_PATH nor TRESK_PASSPHRASE.
struct CleanEnv {
  ScopedEnv vault{"TRESK_VAULT_PATH", std::nullopt};
  ScopedEnv passphrase{"TRESK_PASSPHRASE", std::nullopt};
};

}  // namespace tresk::cli::testing
