/*
 * Turns the daemon's argument list and environment into either a filled Args or a ParseExit that
 * carries text and an exit status. parse_args binds each option that takes a value to a local
 * string, lets validators judge the raw text, and fills Args only after the whole parse has
 * passed. Errors thrown by CLI11 and by the extra checks made after its parse end in the same
 * handlers, so the caller gets usage errors as a return value. The numeric validator and the later
 * conversion share parse_u64, which ties what is accepted to what is stored.
 */
#include "server/options.hpp"

#include <cstdlib>
#include <algorithm>

#include <CLI/CLI.hpp>

#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

constexpr const char* kAbout = "Vantrel daemon (user-level, no root)";

constexpr const char* kVaultHelp = "Path to the vault file. Defaults to `~/.tresk/vault.tresk`";
constexpr const char* kSocketHelp =
    "Unix socket path. Defaults to `$XDG_RUNTIME_DIR/tresk.sock` (Linux) or `~/.tresk/tresk.sock` \u2014 a "
    "`$TMPDIR`-independent, per-user path so every client resolves the same daemon regardless of launch context";
constexpr const char* kIdleHelp = "Idle auto-lock timeout in seconds. 0 disables auto-lock";
constexpr const char* kFsyncHelp =
    "When to fsync the audit log. `always` (default) syncs every append; `on-rotate` syncs only at "
    "rotation/shutdown (escape hatch for pathological call rates)";
constexpr const char* kRotateHelp =
    "Rotate the audit log when the live file exceeds this many bytes. 0 disables rotation. Archives are "
    "MAC-chained and never pruned";
constexpr const char* kForegroundHelp = "Log to stderr even when running detached";
constexpr const char* kKeystoreHelp =
    "Unlock the vault at startup with the passphrase `tresk install` stored in the OS keystore, then forget it. "
    "This is how the logon Scheduled Task on Windows brings the daemon up unlocked without a helper process: on "
    "macOS/Linux that job belongs to `vantrel-session`, and the flag is accepted but does nothing there. A missing "
    "or wrong keystore entry is logged and the daemon simply starts locked";
constexpr const char* kBrowserPinHelp =
    "DEVELOPMENT ONLY: accept a `browser`-role peer whose executable SHA-256 (lowercase hex) equals this value, in "
    "addition to the signed `tresk-browser-host`. Every accept through it is logged at `warn`. Deliberately a launch "
    "argument and NOT an environment variable: an agent can set env for processes it spawns, but it cannot rewrite "
    "the argv of the daemon that launchd already started";
constexpr const char* kBaselineHelp =
    "What to do with a peer whose executable is not in the install baseline (`~/.tresk/peer-baseline.json`, "
    "written by `tresk install`). `warn` (default) audits it and serves the request; `enforce` refuses it every "
    "privileged role and every role-less mutating method \u2014 the Fase 3 hard pin, opt-in. Like "
    "`--browser-dev-peer-sha256` this is a launch argument and NOT an environment variable, so a process the agent "
    "spawns cannot flip it. Not available on Windows yet: the named-pipe transport does not resolve the peer "
    "executable, so enforce would refuse every connection";

constexpr const char* kBreachUrlHelp =
    "Base address of the breach range service that `breach_check` asks, by the first 5 hex characters of each "
    "password's SHA-1 (requests go to <URL>/range/<prefix>). Must be https";
constexpr const char* kSyncCaHelp =
    "PEM certificates trusted for the sync relay, in addition to the system's roots";
constexpr const char* kBreachCaHelp =
    "A PEM file of CA certificates trusted for the breach range service in addition to the system roots";

// Decimal digits with at most one leading '+', fitting 64 bits unsigned.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // The sign is stripped once: "+5" gives 5, "+" leaves an empty text that is refused, and "++5"
  // fails on its second sign in the loop.
  if (text.starts_with('+')) text.remove_prefix(1);
  // The largest value, 18446744073709551615, has 20 digits. Leading zeros count towards the limit,
  // so 21 zeros are refused.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161, digit 5 gives a limit of 1844674407370955161 and passes; digit 6
    // gives 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// CLI11 takes an empty string from a validator as success and any other text as the error message.
const CLI::Validator kUnsigned64(
    [](std::string& v) -> std::string {
      return parse_u64(v) ? std::string() : "'" + v + "' is not an unsigned 64-bit decimal integer";
    },
    "u64");

// Tests for emptiness alone. The file need not exist and the bytes need not be UTF-8.
const CLI::Validator kNonEmptyPath([](std::string& v) -> std::string { return v.empty() ? "a path must not be empty" : ""; },
                                   "PATH");

// For the pin and the range URL, which are handled as text. Neither the hex form nor the https
// scheme is checked here.
const CLI::Validator kUtf8(
    [](std::string& v) -> std::string { return base::unicode::is_valid_utf8(v) ? "" : "the value is not valid UTF-8"; }, "TEXT");

}  // namespace

std::string_view log_form(PeerBaselineMode mode) { return mode == PeerBaselineMode::Enforce ? "Enforce" : "Warn"; }

std::variant<Args, ParseExit> parse_args(const std::vector<std::string>& argv) {
  CLI::App app{kAbout, "treskd"};
  app.set_version_flag("-V,--version", std::string("treskd ") + std::string(kVersion));
  // Unknown options and stray positional words become parse errors instead of being collected as
  // leftovers.
  app.allow_extras(false);

  // The numbers are bound as text too, so parse_u64 alone decides their syntax; an integer target
  // would bring in CLI11's own number rules, such as hex input. A string that is still empty after
  // the parse stands for "not given".
  std::string vault, socket, idle, fsync, rotate, pin, mode, breach_url, breach_ca, sync_ca;
  auto* o_vault = app.add_option("--vault", vault, kVaultHelp)->type_name("VAULT")->check(kNonEmptyPath);
  auto* o_socket = app.add_option("--socket", socket, kSocketHelp)->type_name("SOCKET")->check(kNonEmptyPath);
  auto* o_idle = app.add_option("--idle-lock-secs", idle, kIdleHelp)->type_name("IDLE_LOCK_SECS")->check(kUnsigned64);
  auto* o_fsync = app.add_option("--audit-fsync", fsync, kFsyncHelp)
                      ->type_name("AUDIT_FSYNC")
                      ->check(CLI::IsMember({"always", "on-rotate"}));
  auto* o_rotate =
      app.add_option("--audit-rotate-bytes", rotate, kRotateHelp)->type_name("AUDIT_ROTATE_BYTES")->check(kUnsigned64);
  // Without disable_flag_override a flag would also take a value, as in `--foreground=yes`; here
  // that form is an error.
  auto* o_fg = app.add_flag("--foreground", kForegroundHelp)->disable_flag_override();
  auto* o_keystore = app.add_flag("--unlock-from-keystore", kKeystoreHelp)->disable_flag_override();
  auto* o_pin = app.add_option("--browser-dev-peer-sha256", pin, kBrowserPinHelp)->type_name("HEX")->check(kUtf8);
  auto* o_mode = app.add_option("--peer-baseline-mode", mode, kBaselineHelp)
                     ->type_name("PEER_BASELINE_MODE")
                     ->check(CLI::IsMember({"warn", "enforce"}));
  auto* o_breach_url =
      app.add_option("--breach-range-url", breach_url, kBreachUrlHelp)->type_name("URL")->check(kUtf8);
  auto* o_breach_ca =
      app.add_option("--breach-ca-file", breach_ca, kBreachCaHelp)->type_name("PATH")->check(kNonEmptyPath);
  auto* o_sync_ca = app.add_option("--sync-ca-file", sync_ca, kSyncCaHelp)->type_name("PATH")->check(kNonEmptyPath);

  // The help names each variable and the defaults.
  o_vault->envname("TRESK_VAULT_PATH");
  o_socket->envname("TRESK_SOCKET");
  // default_str only feeds the help text and never reaches the bound string. The default in effect
  // is the initialiser in Args, so the two have to be changed together.
  o_idle->envname("TRESK_IDLE_LOCK_SECS")->default_str("900");
  o_fsync->envname("TRESK_AUDIT_FSYNC")->default_str("always");
  o_rotate->envname("TRESK_AUDIT_ROTATE_BYTES")->default_str("67108864");
  // This option and the browser pin get no envname, so the environment cannot set them.
  o_mode->default_str("warn");
  o_breach_url->envname("TRESK_BREACH_RANGE_URL")->default_str("https://api.pwnedpasswords.com");
  o_breach_ca->envname("TRESK_BREACH_CA_FILE");
  o_sync_ca->envname("TRESK_SYNC_CA_FILE");
  // Giving one of these twice is an error rather than the last one winning. The two flags are not
  // in this list; their repeats are caught by count after the parse.
  for (auto* o : {o_vault, o_socket, o_idle, o_fsync, o_rotate, o_pin, o_mode, o_breach_url, o_breach_ca, o_sync_ca}) {
    o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  // Drops the program name. An argv with one entry or none gives an empty range, so begin() + 1 is
  // never formed on an empty vector.
  std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first

  try {
    app.parse(args);
    // CLI11 merely counts a repeated flag, so `--foreground --foreground` parses with a count of 2
    // and has to be refused by hand.
    if (o_fg->count() > 1) throw CLI::ArgumentMismatch::AtMost("--foreground", 1, o_fg->count());
    if (o_keystore->count() > 1) throw CLI::ArgumentMismatch::AtMost("--unlock-from-keystore", 1, o_keystore->count());
    // CLI11 passes over a variable set to the empty text; here it is a
    // value like any other, and no option takes an empty one.
    for (auto* o : {o_vault, o_socket, o_idle, o_fsync, o_rotate, o_breach_url, o_breach_ca, o_sync_ca}) {
      // Runs after app.parse because count() is 0 only when neither the command line nor the
      // environment supplied a value. An option given on the command line therefore hides an empty
      // variable.
      const char* v = o->count() == 0 ? std::getenv(o->get_envname().c_str()) : nullptr;
      if (v != nullptr && *v == '\0') {
        throw CLI::ValidationError(o->get_name() + " (from " + o->get_envname() + ")", "the value must not be empty");
      }
    }
  } catch (const CLI::CallForHelp&) {
    // CLI11 derives its help and version signals from ParseError, so both handlers must come
    // before the general one; otherwise `--help` would end with status 2.
    return ParseExit{0, app.help(), ""};
  } catch (const CLI::CallForVersion&) {
    return ParseExit{0, std::string("treskd ") + std::string(kVersion) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    std::string text = e.what();
    text += "\nUsage: treskd [OPTIONS]\nFor more information, try --help\n";
    return ParseExit{2, "", "error: " + text};
  }
  Args out;
  // Leaving the optional unset keeps "not given" distinct from a path, so no default path is
  // filled in here.
  if (!vault.empty()) out.vault = vault;
  if (!socket.empty()) out.socket = socket;
  // The dereference relies on kUnsigned64 having passed this same text through parse_u64. Dropping
  // that check from the option would make it undefined for bad input.
  if (!idle.empty()) out.idle_lock_secs = *parse_u64(idle);
  // IsMember admits exactly two spellings, so whatever is not "on-rotate" is "always" here.
  if (!fsync.empty()) out.audit_fsync = fsync == "on-rotate" ? AuditFsync::OnRotate : AuditFsync::Always;
  if (!rotate.empty()) out.audit_rotate_bytes = *parse_u64(rotate);
  out.foreground = o_fg->count() != 0;
  out.unlock_from_keystore = o_keystore->count() != 0;
  // Goes by count rather than by emptiness, and stores the text as typed, including blanks and
  // letter case.
  if (o_pin->count() != 0) out.browser_dev_peer_sha256 = pin;
  // Both "warn" and a missing option leave the initialiser, Warn, in place.
  if (mode == "enforce") out.peer_baseline_mode = PeerBaselineMode::Enforce;
  if (!breach_url.empty()) out.breach_range_url = breach_url;
  if (!breach_ca.empty()) out.breach_ca_file = breach_ca;
  if (!sync_ca.empty()) out.sync_ca_file = sync_ca;
  return out;
}

}  // namespace tresk::daemon::server
