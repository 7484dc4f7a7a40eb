/*
 * Describes the arguments of each import source as a record and gathers the records in ImportCmd,
 * which carries the chosen one to the code that runs the import. Sources read from a file take its
 * path as a positional argument, while those fetched through another command-line tool take
 * options. Every record holds an on_conflict choice that starts as Abort, and conflict_policy
 * turns it into the policy of the import run.
 */
#pragma once
// `tresk import …`: one sub-command per source of secrets.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "tresk/cli/grammar.hpp"
#include "tresk/cli/value_lists.hpp"

namespace tresk::cli {
namespace imports {

// Shared by the sub-commands below except `dotenv`, which spells out its own help for the same
// option.
inline constexpr std::string_view kCollisionPolicy = "Collision policy";

struct Dotenv {
  std::filesystem::path path;
  // The initializer covers a record built in code and `.def("abort")` a parsed one, so both must
  // name the same choice, here and in the other records.
  ImportConflictArg on_conflict = ImportConflictArg::Abort;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("dotenv", "Import every KEY=VALUE pair from a `.env` file")
        .args(pos("path", &Dotenv::path).help("Path to the `.env` file"),
              opt("on_conflict", &Dotenv::on_conflict)
                  .def("abort")
                  .help("What to do when a secret with the same name already exists"));
  }
  friend bool operator==(const Dotenv&, const Dotenv&) = default;
};

// Its own `--vault` names the 1Password vault; there the tool's global
// `--vault` is not accepted after the sub-command's name.
struct OnePassword {
  // nullopt leaves the import unrestricted by vault, which an empty name would not clearly say.
  std::optional<std::string> vault;
  std::optional<std::string> account;
  ImportConflictArg on_conflict = ImportConflictArg::Abort;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("1password", "Import items from a 1Password vault via the `op` CLI")
        .args(opt("vault", &OnePassword::vault).help("Optional vault name to restrict the import"),
              opt("account", &OnePassword::account).help("Optional 1Password account handle"),
              opt("on_conflict", &OnePassword::on_conflict).def("abort").help(kCollisionPolicy));
  }
  friend bool operator==(const OnePassword&, const OnePassword&) = default;
};

// The typed name is `1pux`; a C++ identifier cannot begin with a digit, so type and command names
// differ here and in OnePassword.
struct OnePux {
  std::filesystem::path file;
  ImportConflictArg on_conflict = ImportConflictArg::Abort;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("1pux", "Import a 1Password `.1pux` export file (1Password 8: File → Export)")
        .args(pos("file", &OnePux::file).help("Path to the `.1pux` file"),
              opt("on_conflict", &OnePux::on_conflict).def("abort").help(kCollisionPolicy));
  }
  friend bool operator==(const OnePux&, const OnePux&) = default;
};

// Has no format option: bitwarden_format reads the start of the file and picks CSV when the bytes
// say so, otherwise JSON. An empty file therefore counts as JSON.
struct Bitwarden {
  std::filesystem::path file;
  ImportConflictArg on_conflict = ImportConflictArg::Abort;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("bitwarden", "Import a Bitwarden export (unencrypted `.json`; a `.csv` is detected)")
        .args(pos("file", &Bitwarden::file).help("Path to the export file"),
              opt("on_conflict", &Bitwarden::on_conflict).def("abort").help(kCollisionPolicy));
  }
  friend bool operator==(const Bitwarden&, const Bitwarden&) = default;
};

struct Csv {
  std::filesystem::path file;
  // Has no `.def`, because absence carries a meaning: csv_format passes it on and the run detects
  // the dialect. A default flavor would switch that detection off.
  std::optional<CsvFlavorArg> flavor;
  ImportConflictArg on_conflict = ImportConflictArg::Abort;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("csv", "Import a password CSV (1Password, Bitwarden, Chrome/Edge/Safari/Firefox)")
        .args(pos("file", &Csv::file).help("Path to the `.csv` file"),
              opt("flavor", &Csv::flavor).help("CSV dialect. Detected from the header row when omitted"),
              opt("on_conflict", &Csv::on_conflict).def("abort").help(kCollisionPolicy));
  }
  friend bool operator==(const Csv&, const Csv&) = default;
};

// Project and config are plain strings, not optionals as in OnePassword, so the record cannot tell
// an omitted one from an empty one.
struct Doppler {
  std::string project;
  std::string config;
  ImportConflictArg on_conflict = ImportConflictArg::Abort;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("doppler", "Import every secret from a Doppler project/config via `doppler`")
        .args(opt("project", &Doppler::project).help("Doppler project slug"),
              opt("config", &Doppler::config).help("Doppler config name (e.g. `dev`, `prd`)"),
              opt("on_conflict", &Doppler::on_conflict).def("abort").help(kCollisionPolicy));
  }
  friend bool operator==(const Doppler&, const Doppler&) = default;
};

}  // namespace imports

using ImportCmd = std::variant<imports::Dotenv, imports::OnePassword, imports::OnePux, imports::Bitwarden, imports::Csv,
                               imports::Doppler>;

}  // namespace tresk::cli
