#pragma once
// What one import run did, and what it does with names the vault already has.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tresk::import {

// What happens to an item whose name a live secret of the vault already has.
// In the order of the command line's value list (abort, update, skip).
enum class ConflictPolicy : std::uint8_t {
  // Such items are not sent; the other items are, and the run then ends with
  // one error that lists the conflicting names.
  Abort,
  // The existing secret takes the item's value (unless the item has none)
  // and sub-fields, and its notes, tags and pin when the item has them; its
  // kind stays. It counts as imported.
  Update,
  // The existing secret is kept; the item counts as skipped.
  Skip,
};

// The counts of one run and its notes. Every item of the export lands in
// exactly one count. A note names the item (where it was in the export and
// its name) and says what went wrong or what was changed; notes never hold
// a value.
struct ImportOutcome {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errored = 0;
  std::vector<std::string> notes;

  // "imported {} secrets, skipped {}, errored {}"
  std::string summary() const;

  // Writes each note on its own line to `notes_to` (standard error by
  // default), then the summary and a line feed to `summary_to` (standard
  // output).
  void print_summary(std::FILE* summary_to = stdout, std::FILE* notes_to = stderr) const;

  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

}  // namespace tresk::import
