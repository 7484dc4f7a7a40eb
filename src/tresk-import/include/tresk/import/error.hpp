#pragma once
// ImportError: why an import run stopped. Its texts name the file and, where
// there is one, the line; they never hold a value read from an export.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tresk/import/outcome.hpp"

namespace tresk::import {

class ImportError {
 public:
  enum class Kind : std::uint8_t {
    Io,             // the export could not be read
    Malformed,      // the export is not what its format says
    UnknownFormat,  // no format could be told from the content
    Tool,           // `op` or `doppler` failed or printed something unreadable, or
                    // a library the format needs is not installed
    Daemon,         // the daemon could not be asked or refused to go on
    Conflicts,      // abort policy: names that already exist were not imported
  };

  // "reading {path}: {system message}"
  static ImportError io(const std::filesystem::path& path, std::error_code code);
  // "{path}: line {line}: {what}", or "{path}: {what}" when line is 0.
  static ImportError malformed(const std::filesystem::path& path, std::uint32_t line, std::string_view what);
  // "{path}: {what}" for faults whose text carries its own position.
  static ImportError malformed(const std::filesystem::path& path, std::string_view what);
  static ImportError unknown_format(const std::filesystem::path& path);
  static ImportError tool(std::string text);
  // A daemon failure after `sent` shows how far the run got.
  static ImportError daemon(std::string text, ImportOutcome sent = {});
  static ImportError conflicts(std::vector<std::string> names, ImportOutcome sent);

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  std::error_code code;  // the operating-system error behind an Io error

  // What had been done before the run stopped (Daemon, Conflicts); counts
  // and notes of the items that were handled.
  const ImportOutcome& outcome() const noexcept { return outcome_; }
  // The names that already existed (Conflicts), in export order.
  const std::vector<std::string>& conflicting_names() const noexcept { return names_; }

 private:
  ImportError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  ImportOutcome outcome_;
  std::vector<std::string> names_;
};

}  // namespace tresk::import
