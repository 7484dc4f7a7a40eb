/*
 * Describes what may follow each group's name on the command line as plain records, and ties every
 * record field to its argument. A record's static cli_command() builds that description from
 * pointers to the record's own members, so the grammar knows where each argument belongs before
 * any record exists. The group variants then carry the one chosen record, with its values, to
 * whatever runs it; nothing here performs a command. The pair records also form a four-step
 * exchange between two devices, where the output of one step is the input of another.
 */
#pragma once
// The nested command groups whose sub-commands are declared inline: field,
// history, autoupdate, audit, daemon, backup, passphrase, pair and sync. Each
// group record is a variant of its sub-command records, in declaration order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "tresk/base/secret.hpp"
#include "tresk/cli/grammar.hpp"
#include "tresk/cli/settings.hpp"
#include "tresk/cli/value_lists.hpp"
#include "tresk/proto/enums.hpp"

namespace tresk::cli {

// ---------------------------------------------------------------------------
// tresk field …

namespace field {

struct Ls {
  std::string name;

  // Renaming the member breaks the build at `&Ls::name`, but the quoted "name" is separate text
  // and would stay as it was.
  static constexpr auto cli_command() {
    using namespace grammar;
    return command("ls", "List a secret's sub-fields (names, types and labels — never values)")
        .args(pos("name", &Ls::name));
  }
  // Memberwise, like the other defaulted comparisons below. Comparing two group variants relies on
  // these: std::variant first checks that both hold the same alternative, then calls that
  // alternative's own ==.
  friend bool operator==(const Ls&, const Ls&) = default;
};

// The value itself has no field. It comes from stdin or a prompt, so it shows up neither in the
// process arguments nor in this record.
struct Set {
  std::string name;
  std::string field;
  // An omitted kind arrives as Text and looks the same as an explicit `text`. The default is
  // stated twice, here for a record built in code and as `.def("text")` for the grammar, so the
  // two have to change together.
  proto::FieldKind kind = proto::FieldKind::Text;
  std::optional<std::string> label;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("set", "Set (or replace) a sub-field's value. Read from stdin, or prompted on a TTY")
        .args(pos("name", &Set::name), pos("field", &Set::field), opt("kind", &Set::kind).def("text"),
              opt("label", &Set::label));
  }
  friend bool operator==(const Set&, const Set&) = default;
};

// `name` and `field` locate the sub-field; the rest say what to change about it. With only
// new_name given, new_kind and new_label stay nullopt and the edit is a plain rename.
struct Edit {
  std::string name;
  std::string field;
  std::optional<std::string> new_name;
  // Has no default text, unlike Set::kind: falling back to `text` would ask for a retype whenever
  // only the label was edited.
  std::optional<proto::FieldKind> new_kind;
  std::optional<std::string> new_label;
  // A separate flag, because an absent new_label already means that no new label was given and
  // cannot also stand for removal.
  bool clear_label = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("edit",
                   "Rename, retype or relabel a sub-field. The value is preserved and never re-sent — renaming only "
                   "changes what `{{NAME.slug}}` must say")
        .args(pos("name", &Edit::name), pos("field", &Edit::field), opt("new_name", &Edit::new_name),
              opt("new_kind", &Edit::new_kind), opt("new_label", &Edit::new_label),
              flag("clear_label", &Edit::clear_label));
  }
  friend bool operator==(const Edit&, const Edit&) = default;
};

// Both arguments are positional strings, so their order in `.args` is the only thing that tells
// them apart. Swapping them would still compile, yet change what users have to type.
struct Rm {
  std::string name;
  std::string field;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rm", "Remove a sub-field and its value").args(pos("name", &Rm::name), pos("field", &Rm::field));
  }
  friend bool operator==(const Rm&, const Rm&) = default;
};

}  // namespace field

using FieldCmd = std::variant<field::Ls, field::Set, field::Edit, field::Rm>;

// ---------------------------------------------------------------------------
// tresk history restore …

namespace history {

struct Restore {
  std::string name;
  // Counts back from the newest entry: 0 is the most recent, 1 the one before it. Whether such an
  // entry exists depends on the stored history, so it can only be checked when the command runs.
  std::uint32_t index = 0;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("restore", "Restore history entry INDEX (0 = most recent) as the current value")
        .args(pos("name", &Restore::name), pos("index", &Restore::index));
  }
  friend bool operator==(const Restore&, const Restore&) = default;
};

}  // namespace history

using HistoryCmd = std::variant<history::Restore>;

// ---------------------------------------------------------------------------
// tresk autoupdate …

namespace autoupdate {

struct Enable {
  // 24 hours means one check a day. The grammar gets the same number as text in `.def("24")`;
  // changing only one would make a record built in code differ from a parsed one.
  std::uint64_t interval_hours = 24;
  bool app = false;
  bool force = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("enable", "Install the scheduled job that keeps Vantrel current")
        .args(opt("interval_hours", &Enable::interval_hours).def("24").help("How often to check, in hours"),
              flag("app", &Enable::app).help("Also keep the desktop app bundle current (macOS)"),
              flag("force", &Enable::force).help("Rewrite the job even if it is already installed"));
  }
  friend bool operator==(const Enable&, const Enable&) = default;
};

// Without fields, any two of these are equal, and the alternative held by AutoupdateCmd is the
// whole request.
struct Disable {
  static constexpr auto cli_command() {
    return grammar::command("disable", "Remove the scheduled job. Nothing else is touched");
  }
  friend bool operator==(const Disable&, const Disable&) = default;
};

struct Status {
  static constexpr auto cli_command() {
    return grammar::command("status", "Show whether it is scheduled, and how the last run went");
  }
  friend bool operator==(const Status&, const Status&) = default;
};

// Serves both a user at the terminal and the scheduled job, so a change to its flags or defaults
// also affects runs that nobody is watching.
struct Run {
  bool check = false;
  bool app = false;
  // Differs from Enable::force, which only rewrites the job. Here it accepts a daemon restart
  // while the vault is unlocked, so a caller that sets it must be ready for the vault to lock
  // under other users of it.
  bool force = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("run", "Do the check now. This is what the scheduled job invokes")
        .args(flag("check", &Run::check).help("Report what would happen; change nothing"),
              flag("app", &Run::app).help("Also update the desktop app bundle (macOS)"),
              flag("force", &Run::force)
                  .help("Apply even though the vault is unlocked. This restarts the daemon, which locks the vault "
                        "and interrupts anything using it right now"));
  }
  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace autoupdate

using AutoupdateCmd = std::variant<autoupdate::Enable, autoupdate::Disable, autoupdate::Status, autoupdate::Run>;

// ---------------------------------------------------------------------------
// tresk audit …

namespace audit {

struct Tail {
  // An upper bound on entries, not a promise: a log holding 12 entries can yield no more than 12.
  std::uint64_t limit = 50;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("tail", "Show the N most recent entries (newest first)")
        .args(opt("limit", &Tail::limit).machine_word().def("50"));
  }
  friend bool operator==(const Tail&, const Tail&) = default;
};

struct Verify {
  // Stays nullopt when not given, because the fallback is derived from the vault path of the run.
  // A fixed `.def` text could not express that, so the code running the check has to fill it in.
  std::optional<std::filesystem::path> dir;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("verify", "Verify the HMAC chain end-to-end")
        .args(opt("dir", &Verify::dir).help("Path to the audit log dir. Defaults to the vault's parent dir"));
  }
  friend bool operator==(const Verify&, const Verify&) = default;
};

}  // namespace audit

using AuditCmd = std::variant<audit::Tail, audit::Verify>;

// ---------------------------------------------------------------------------
// tresk daemon …

namespace daemon {

struct Start {
  // 900 seconds are 15 minutes. 0 turns the auto-lock off and does not mean an immediate lock, so
  // code that computes a deadline from it must test for 0 first.
  std::uint64_t idle_lock_secs = 900;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("start", "Spawn `treskd` in the background and write a PID file")
        .args(opt("idle_lock_secs", &Start::idle_lock_secs).def("900").help("Idle auto-lock seconds. 0 disables"));
  }
  friend bool operator==(const Start&, const Start&) = default;
};

// Takes no argument, since the process is found through the PID file that `daemon start` writes.
struct Stop {
  static constexpr auto cli_command() {
    return grammar::command("stop", "SIGTERM the running daemon (reads PID file)");
  }
  friend bool operator==(const Stop&, const Stop&) = default;
};

struct Log {
  // Counts lines of text, where audit's Tail::limit counts log entries.
  std::uint64_t tail = 50;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("log", "Print the last N lines of the daemon log")
        .args(opt("tail", &Log::tail).machine_word().def("50"));
  }
  friend bool operator==(const Log&, const Log&) = default;
};

}  // namespace daemon

using DaemonCmd = std::variant<daemon::Start, daemon::Stop, daemon::Log>;

// ---------------------------------------------------------------------------
// tresk backup …

namespace backup {

// The backup passphrase is prompted for and has no field here. It is separate from the vault's
// own, so opening the bundle later depends on it.
struct Export {
  std::filesystem::path out;
  bool force = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("export",
                   "Write an encrypted backup bundle to `--out`. Prompts for a separate backup passphrase twice")
        .args(
            opt("out", &Export::out).short_name('o').help("Destination file. Must not already exist unless `--force`"),
            flag("force", &Export::force).help("Overwrite `--out` if it already exists"));
  }
  friend bool operator==(const Export&, const Export&) = default;
};

struct Import {
  std::filesystem::path input;
  // The initializer and `.def("fail")` must name the same choice. `tresk import` uses another
  // type, ImportConflictArg, with Abort as its default.
  BackupConflictArg on_conflict = BackupConflictArg::Fail;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("import",
                   "Read an encrypted backup bundle and merge its records into the live vault. Prompts for the backup "
                   "passphrase")
        .args(opt("input", &Import::input).short_name('i').help("Source file"),
              opt("on_conflict", &Import::on_conflict).def("fail").help("Collision policy"));
  }
  friend bool operator==(const Import&, const Import&) = default;
};

}  // namespace backup

using BackupCmd = std::variant<backup::Export, backup::Import>;

// ---------------------------------------------------------------------------
// tresk passphrase …

namespace passphrase {

// Neither passphrase is an argument: both are typed at prompts, which keeps them out of the shell
// history and the process list.
struct Rotate {
  static constexpr auto cli_command() {
    return grammar::command("rotate",
                            "Rotate the master passphrase. Prompts for the current passphrase once (to open the vault) "
                            "and the new passphrase twice (to confirm)")
        .long_help("When the daemon is running, locks it first so the new passphrase takes effect on next unlock.");
  }
  friend bool operator==(const Rotate&, const Rotate&) = default;
};

// The passphrase is tested against the vault before the keystore is written, so a mistyped one
// does not replace the stored entry.
struct RestashKeychain {
  static constexpr auto cli_command() {
    return grammar::command(
        "restash-keychain",
        "Re-stash the current passphrase in the OS keystore (e.g. after a rotation that left the Keychain entry "
        "pointing at the old one). Prompts for the passphrase, verifies it opens the vault, then writes it back with "
        "the correct biometric ACL — so Touch ID / Apple Watch unlock works again without a full reinstall");
  }
  friend bool operator==(const RestashKeychain&, const RestashKeychain&) = default;
};

}  // namespace passphrase

using PassphraseCmd = std::variant<passphrase::Rotate, passphrase::RestashKeychain>;

// ---------------------------------------------------------------------------
// tresk pair …

namespace pair {

// Lives at namespace scope because `.help` receives a view of it; text joined in a local of
// cli_command() would end with that call. Taking the example URL from settings keeps it written in
// one place.
inline constexpr auto kRelayHelp = settings::join("Base URL of the sync relay the responder will connect to (e.g. `",
                                                  settings::kExampleRelayUrl, "`)");

// Step one of four, on the initiator. The code goes to `accept-start`, the SPAKE2 message waits
// for `accept-finish`, and the emitted `pair_session` id returns to this side's `init-finish`.
struct InitStart {
  std::string relay;
  // Not the `pair_session` id that `init-finish` asks for: this one is shared with the relay.
  // nullopt leaves the choice of a fresh id to the code that runs the command.
  std::optional<std::string> session_id;
  bool force = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("init-start",
                   "Begin pairing as the *initiator*. Emits the 6-word code, the base64 SPAKE2 message to forward to "
                   "the responder, a QR URI pointing at the relay, and the `pair_session` id to feed into `pair "
                   "init-finish`")
        .args(opt("relay", &InitStart::relay).help(settings::view(kRelayHelp)),
              opt("session_id", &InitStart::session_id)
                  .help("Pairing-session id shared with the relay. Opaque to the daemon; defaults to a fresh UUIDv4"),
              flag("force", &InitStart::force).help("Re-pair over an existing sync config"));
  }
  friend bool operator==(const InitStart&, const InitStart&) = default;
};

// Step three, back on the initiator. It needs the responder's reply, so it cannot run before
// `accept-start` has; its sealed payload is what `accept-finish` takes as sealed_handoff.
struct InitFinish {
  std::string pair_session;
  std::string peer_msg;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("init-finish",
                   "Complete the initiator flow: consumes the responder's SPAKE2 message (base64) and emits the sealed "
                   "handoff payload to forward to the responder")
        .args(opt("pair_session", &InitFinish::pair_session).help("`pair_session` id from `pair init-start`"),
              opt("peer_msg", &InitFinish::peer_msg).help("Responder's SPAKE2 reply, base64"));
  }
  friend bool operator==(const InitFinish&, const InitFinish&) = default;
};

// The pairing code is the shared password of the key exchange: it is held as
// a secret and never echoed in a message.
struct AcceptStart {
  base::SecretString code;
  bool force = false;

  // Step two, on the responder. Only the code is taken here; the initiator's SPAKE2 message is not
  // asked for until `accept-finish`.
  static constexpr auto cli_command() {
    using namespace grammar;
    return command("accept-start",
                   "Begin pairing as the *responder*. Takes the 6-word code the initiator showed (any spacing / "
                   "hyphens ok) and emits the base64 SPAKE2 reply plus a `pair_session` id")
        .args(opt("code", &AcceptStart::code).help("6-word pairing code (typed by the user)"),
              flag("force", &AcceptStart::force).help("Re-pair over an existing sync config"));
  }
  friend bool operator==(const AcceptStart&, const AcceptStart&) = default;
};

// Step four, on the responder. pair_session is the id from this side's own `accept-start`, not the
// initiator's, while peer_msg comes from `init-start` and sealed_handoff from `init-finish`.
struct AcceptFinish {
  std::string pair_session;
  std::string peer_msg;
  std::string sealed_handoff;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("accept-finish",
                   "Complete the responder flow: takes the initiator's SPAKE2 message and sealed handoff, derives + "
                   "persists the sync KEK")
        .args(opt("pair_session", &AcceptFinish::pair_session).help("`pair_session` id from `pair accept-start`"),
              opt("peer_msg", &AcceptFinish::peer_msg).help("Initiator's SPAKE2 message, base64"),
              opt("sealed_handoff", &AcceptFinish::sealed_handoff)
                  .help("Sealed handoff payload from the initiator, base64"));
  }
  friend bool operator==(const AcceptFinish&, const AcceptFinish&) = default;
};

}  // namespace pair

using PairCmd = std::variant<pair::InitStart, pair::InitFinish, pair::AcceptStart, pair::AcceptFinish>;

// ---------------------------------------------------------------------------
// tresk sync …

namespace sync {

// A type of its own beside autoupdate::Status; the enclosing namespaces keep the two apart.
struct Status {
  static constexpr auto cli_command() {
    return grammar::command("status",
                            "Print sync / pairing state: device id, repo id (if paired), paired_at timestamp, relay "
                            "URL, bearer-set flag");
  }
  friend bool operator==(const Status&, const Status&) = default;
};

// Acts on this device alone, so the relay keeps whatever it holds about the device until that is
// revoked there.
struct Forget {
  static constexpr auto cli_command() {
    return grammar::command(
        "forget",
        "Forget local pairing. Does not notify the relay; run the relay's device-revoke separately once that lands");
  }
  friend bool operator==(const Forget&, const Forget&) = default;
};

// The relay's bearer token is a credential: it is held as a secret.
struct Configure {
  // nullopt means that no new URL was given, which is why clearing has its own flag. The same
  // split applies to token and clear_token.
  std::optional<std::string> relay;
  bool clear_relay = false;
  std::optional<base::SecretString> token;
  // Has no effect when token is given as well: with both present, the new token is the one that
  // counts.
  bool clear_token = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("configure",
                   "Set (or clear) the relay URL and/or bearer token for sync. The URL is persisted in the vault file; "
                   "the token is held in daemon RAM and has to be re-supplied after every unlock")
        .args(opt("relay", &Configure::relay).help("New relay URL (must start with http:// or https://)"),
              flag("clear_relay", &Configure::clear_relay).help("Clear the configured relay URL"),
              opt("token", &Configure::token)
                  .help("New bearer token for the relay. Takes precedence over `--clear-token`"),
              flag("clear_token", &Configure::clear_token).help("Clear the in-memory bearer token"));
  }
  friend bool operator==(const Configure&, const Configure&) = default;
};

// Names no relay or token, because the pass relies on what `sync configure` set. The token does
// not outlive a lock, so it must be supplied again after an unlock before this can use it.
struct Now {
  static constexpr auto cli_command() {
    return grammar::command("now", "Run one reconcile pass against the configured relay");
  }
  friend bool operator==(const Now&, const Now&) = default;
};

}  // namespace sync

using SyncCmd = std::variant<sync::Status, sync::Forget, sync::Configure, sync::Now>;

}  // namespace tresk::cli
