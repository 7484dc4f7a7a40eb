#pragma once
// The import runs: read an export (or run a tool), then send each item
// through a Sink under a conflict policy.
//
// Every run reads and checks its whole source before it sends anything, so
// a malformed export changes nothing. Then, item by item: a name the vault
// does not have is added; an existing name is updated, skipped or (abort)
// held back. An item the daemon refuses counts as errored, with a note that
// names it, and the run goes on; a failure that stops every request (no
// daemon, a locked vault) ends the run with an error saying how far it got.
// Under abort, once the other items were sent, the held-back names end the
// run with one error that lists them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tresk/import/error.hpp"
#include "tresk/import/format.hpp"
#include "tresk/import/item.hpp"
#include "tresk/import/outcome.hpp"
#include "tresk/import/sink.hpp"

namespace tresk::import {

// Sends items already read. The names the vault has are asked once, first.
std::expected<ImportOutcome, ImportError> send_items(std::vector<ImportItem> items, ConflictPolicy policy, Sink& sink);

// Every KEY=VALUE pair of a `.env` file.
std::expected<ImportOutcome, ImportError> run_dotenv_import(const std::filesystem::path& path, ConflictPolicy policy,
                                                            Sink& sink);

// The items of a 1Password account through `op` (`op item list`, then `op
// item get` for each), restricted to `vault` and signed in as `account` when
// given. Ends the process (status 2) when `op` is not on PATH.
std::expected<ImportOutcome, ImportError> run_onepassword_import(const std::optional<std::string>& vault,
                                                                 const std::optional<std::string>& account,
                                                                 ConflictPolicy policy, Sink& sink);

// An export file in `format`, or in the format `detect` tells from its
// content when absent.
std::expected<ImportOutcome, ImportError> run_file_import(const std::filesystem::path& path,
                                                          std::optional<Format> format, ConflictPolicy policy,
                                                          Sink& sink);

// The secrets of one Doppler config through `doppler secrets download`. Ends
// the process (status 2) when `doppler` is not on PATH.
std::expected<ImportOutcome, ImportError> run_doppler_import(const std::string& project, const std::string& config,
                                                             ConflictPolicy policy, Sink& sink);

}  // namespace tresk::import
