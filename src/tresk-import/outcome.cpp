/*
 * Writes the notes and then the line of counts, flushing the notes first so they stay ahead even
 * where both streams reach one terminal.
 */
#include "tresk/import/outcome.hpp"

#include <fmt/format.h>

namespace tresk::import {

std::string ImportOutcome::summary() const {
  return fmt::format("imported {} secrets, skipped {}, errored {}", imported, skipped, errored);
}

void ImportOutcome::print_summary(std::FILE* summary_to, std::FILE* notes_to) const {
  for (const std::string& note : notes) fmt::print(notes_to, "{}\n", note);
  std::fflush(notes_to);
  fmt::print(summary_to, "{}\n", summary());
  std::fflush(summary_to);
}

}  // namespace tresk::import
