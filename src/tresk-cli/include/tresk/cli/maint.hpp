#pragma once
// The maintenance commands' entry points: the secrets completeness scan and
// its repairs run through the daemon (`doctor --secrets [--fix]`), the
// installation checks (`doctor`), and the agent manifest block.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tresk/base/error.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::cli {

// Lists every secret through the daemon, prints each finding of the scan
// and, with `fix`, applies the high-confidence repairs that need no value
// from the user, each checked against the secret as the daemon describes it
// just before. True when nothing needed fixing or every repair attempted
// (and every value-needing one) is done; the vault path is not used — the
// daemon serves the vault.
std::expected<bool, base::Error> tidy_run(const std::filesystem::path& vault, bool fix);

}  // namespace tresk::cli
