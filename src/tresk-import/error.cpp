/*
 * Builds the import's errors, each with a kind and a finished message. Errors about a file start
 * with or contain its path, and those raised after sending has begun also carry the outcome so
 * far, so a caller can report what was already stored.
 */
#include "tresk/import/error.hpp"

#include <fmt/format.h>

namespace tresk::import {

ImportError ImportError::io(const std::filesystem::path& path, std::error_code code) {
  ImportError e(Kind::Io, fmt::format("reading {}: {}", path.string(), code.message()));
  // Kept beside the text, so callers can test the cause without parsing the message.
  e.code = code;
  return e;
}

ImportError ImportError::malformed(const std::filesystem::path& path, std::uint32_t line, std::string_view what) {
  if (line == 0) return malformed(path, what);
  return ImportError(Kind::Malformed, fmt::format("{}: line {}: {}", path.string(), line, what));
}

ImportError ImportError::malformed(const std::filesystem::path& path, std::string_view what) {
  return ImportError(Kind::Malformed, fmt::format("{}: {}", path.string(), what));
}

ImportError ImportError::unknown_format(const std::filesystem::path& path) {
  return ImportError(Kind::UnknownFormat,
                     fmt::format("{}: not a recognised export (expected a 1Password .1pux archive, a Bitwarden "
                                 "JSON export, or a 1Password, Bitwarden or browser password CSV with its "
                                 "header row)",
                                 path.string()));
}

ImportError ImportError::tool(std::string text) { return ImportError(Kind::Tool, std::move(text)); }

ImportError ImportError::daemon(std::string text, ImportOutcome sent) {
  ImportError e(Kind::Daemon, std::move(text));
  e.outcome_ = std::move(sent);
  return e;
}

ImportError ImportError::conflicts(std::vector<std::string> names, ImportOutcome sent) {
  std::string list;
  for (const std::string& n : names) {
    if (!list.empty()) list += ", ";
    list += "'" + n + "'";
  }
  // Widening the first count makes the whole sum run in std::size_t.
  const std::size_t handled = std::size_t{sent.imported} + sent.skipped + sent.errored;
  std::string rest =
      handled == 0 ? std::string("nothing else was imported") : "the other items were sent: " + sent.summary();
  // With the one name 'TAKEN' and 2 items imported, this reads "1 name is already in the vault and
  // was not imported: 'TAKEN'" and ends with "imported 2 secrets, skipped 0, errored 0".
  ImportError e(Kind::Conflicts,
                fmt::format("{} {} already in the vault and {} not imported: {} (use --on-conflict update or "
                            "--on-conflict skip to import {}); {}",
                            names.size(), names.size() == 1 ? "name is" : "names are",
                            names.size() == 1 ? "was" : "were", list, names.size() == 1 ? "it" : "them", rest));
  // Both moves come last, because the message above still reads sent and names.
  e.outcome_ = std::move(sent);
  e.names_ = std::move(names);
  return e;
}

}  // namespace tresk::import
