#pragma once
// The choices of `tresk import`: the conflict policy and the export format
// each sub-command hands to its import run.

#include <filesystem>
#include <optional>
#include <string_view>

#include "tresk/cli/value_lists.hpp"
#include "tresk/import/format.hpp"
#include "tresk/import/outcome.hpp"

namespace tresk::cli {

import::ConflictPolicy conflict_policy(ImportConflictArg arg);

// `import csv --flavor`: absent lets the run detect the dialect.
std::optional<import::Format> csv_format(std::optional<CsvFlavorArg> flavor);

// `import bitwarden`: Bitwarden CSV when the first bytes say so, JSON in
// every other case (an empty or unreadable file included: the run then
// reports it).
import::Format bitwarden_format_of(const std::filesystem::path& file, std::string_view sample);
// Reads up to the detection sample of `file` and decides as above.
import::Format bitwarden_format(const std::filesystem::path& file);

}  // namespace tresk::cli
