#pragma once
// `Cli`, the parsed command line of `tresk`, and `Cmd`, its top-level
// command: one record per command, in the order that help lists them. Each
// record declares its own command (see grammar.hpp), so this file is also the
// command table.
//
// Field types: `std::string` text exactly as typed (UTF-8, may be empty),
// `std::filesystem::path` and raw words exactly as the OS passed them,
// `std::optional` absent when not given, `std::vector` in command-line order,
// defaults already applied.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/cli/grammar.hpp"
#include "tresk/cli/groups.hpp"
#include "tresk/cli/import.hpp"
#include "tresk/cli/party.hpp"
#include "tresk/cli/project.hpp"
#include "tresk/cli/settings.hpp"
#include "tresk/cli/space.hpp"
#include "tresk/cli/value_lists.hpp"
#include "tresk/proto/enums.hpp"

namespace tresk::cli {

// ---------------------------------------------------------------------------
// Secrets.

struct Init {
  static constexpr auto cli_command() {
    return grammar::command("init", "Initialize a new Vantrel vault on this machine");
  }
  friend bool operator==(const Init&, const Init&) = default;
};

struct Add {
  std::string name;
  proto::SecretKind kind = proto::SecretKind::Generic;
  std::optional<std::string> scope;
  std::optional<std::string> purpose;
  std::vector<std::string> fields;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("add", "Add a new secret. Value read from stdin (or prompted on a TTY)")
        .long_help(
            "On a TTY the fields the kind REQUIRES are prompted for as well, so `tresk add MYSITE --kind login` "
            "collects a username instead of producing a login that can never have one. Pipe the value in and only "
            "the primary value is read — scripts stay non-interactive.")
        .args(pos("name", &Add::name), opt("kind", &Add::kind).def("generic"), opt("scope", &Add::scope),
              opt("purpose", &Add::purpose),
              opt("fields", &Add::fields)
                  .long_name("field")
                  .value_name("SLUG[:KIND[:LABEL]]")
                  .help("Also collect a sub-field: `slug[:kind[:label]]`, repeatable. Kind is one of "
                        "text|password|otp|url|note|totp|email|phone|date (default text). e.g. `--field username "
                        "--field 'otp:totp:2FA seed'`"));
  }
  friend bool operator==(const Add&, const Add&) = default;
};

struct Field {
  FieldCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("field", "Inspect and edit a secret's structured sub-fields (username, host, otp…)")
        .long_help(
            "The values themselves are never printed — `ls` shows names, types and labels only, exactly what the "
            "model is allowed to see.")
        .group(&Field::cmd);
  }
  friend bool operator==(const Field&, const Field&) = default;
};

// `tresk history NAME` lists; `tresk history restore NAME INDEX` restores.
struct History {
  std::optional<HistoryCmd> cmd;
  std::optional<std::string> name;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("history",
                   "Previous values of a secret — replacement dates and lengths only; the values themselves are never "
                   "printed. `tresk history NAME` lists them; `tresk history restore NAME INDEX` puts one back (the "
                   "current value becomes the newest history entry, so a restore can be undone)")
        .args_conflict_with_subcommands()
        .group(&History::cmd)
        .args(pos("name", &History::name).help("Secret whose history to list"));
  }
  friend bool operator==(const History&, const History&) = default;
};

struct Merge {
  std::string source;
  std::string into;
  std::string target;
  std::optional<std::string> source_field;
  proto::FieldKind kind = proto::FieldKind::Text;
  std::optional<std::string> label;
  bool consume = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("merge",
                   "Fold one secret into another as a sub-field, so two halves of one credential become one item")
        .long_help(
            "The value moves INSIDE the daemon — it is never read out and written back. By default the source is "
            "kept, so a `{{SOURCE}}` in some script this vault has never seen keeps working; `--consume` moves it to "
            "the trash instead (recoverable with `tresk restore`).\n\n"
            "e.g. `tresk merge NAMECOM_USERNAME into NAMECOM_API_TOKEN.username`")
        .args(
            pos("source", &Merge::source).help("The secret being folded in"),
            pos("into", &Merge::into).list(lists::IntoArg).help("Literal `into`, so the direction reads unambiguously"),
            pos("target", &Merge::target).help("Destination as `TARGET.field`"),
            opt("source_field", &Merge::source_field)
                .help("Take this sub-field of the source instead of its primary value"),
            opt("kind", &Merge::kind).def("text").help("Display / masking kind for the new field"),
            opt("label", &Merge::label).help("Human label to store with the field"),
            flag("consume", &Merge::consume).help("Move the source to the trash after a successful merge"));
  }
  friend bool operator==(const Merge&, const Merge&) = default;
};

struct List {
  std::optional<std::string> scope;
  std::optional<std::string> provider;
  std::optional<std::string> project;
  std::optional<std::string> client;
  std::optional<proto::SecretEnv> env;
  std::optional<proto::SecretTier> tier;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("list", "List stored secrets (names + metadata only)")
        .args(opt("scope", &List::scope),
              opt("provider", &List::provider).help("Filter by inventory provider (e.g. stripe). Case-insensitive"),
              opt("project", &List::project).help("Filter by inventory project. Case-insensitive"),
              opt("client", &List::client).help("Filter by inventory client. Case-insensitive"),
              opt("env", &List::env).help("Filter by env classification (dev/staging/prod)"),
              opt("tier", &List::tier).help("Filter by tier classification (free/test/paid)"));
  }
  friend bool operator==(const List&, const List&) = default;
};

struct Get {
  std::string name;
  GetTargetArg to = GetTargetArg::Stdout;
  bool force_stdout = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("get", "Print a secret's value for a specific destination")
        .long_help(
            "When the daemon is running the value is retrieved over the local socket with `role=cli` (the MCP role "
            "is blocked).\n\n"
            "Refuses to print when stdout is not a terminal (pipes, agent harnesses) so plaintext can't land in a "
            "transcript or log. Pass `--force-stdout` for human-audited scripting from your own terminal — it still "
            "requires a controlling terminal.")
        .args(pos("name", &Get::name), opt("to", &Get::to).def("stdout"),
              flag("force_stdout", &Get::force_stdout)
                  .help("Print even when stdout is a pipe or a redirect. Still requires a controlling terminal, and "
                        "has no effect inside an AI agent session (env markers or agent ancestry) — those always "
                        "refuse"));
  }
  friend bool operator==(const Get&, const Get&) = default;
};

// `args` go to tresk-exec unchanged.
struct Run {
  std::vector<std::string> args;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("run",
                   "Run a command with `{{NAME}}` placeholders resolved into it — the values are injected into the "
                   "child process and scrubbed from its output as `[REDACTED:NAME]`; they never reach this terminal's "
                   "scrollback or an agent's transcript")
        .long_help(
            "Friendly alias for the `tresk-exec` shim, and the prefix agents WITHOUT Vantrel hooks (Cursor, Codex, "
            "generic MCP clients) should use for every command that references a secret:\n\n"
            "tresk run -- psql \"postgres://app:{{DB_PASSWORD}}@db.internal:5432/app\" tresk run --env-from "
            ".env.template -- npm test tresk run --render conf.tpl:app.conf -- ./srv -c app.conf\n\n"
            "`--env-from` injects KEY={{NAME}} lines straight into the child env (no file ever written); `--render` "
            "writes the file for the child's lifetime and deletes it before output is relayed.")
        .trailing_words()
        .args(pos("args", &Run::args).raw().help("Forwarded verbatim to tresk-exec (flags, `--`, program, args)"));
  }
  friend bool operator==(const Run&, const Run&) = default;
};

struct Render {
  std::filesystem::path template_path;
  std::filesystem::path dest;
  bool no_gitignore = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("render",
                   "Render a `{{NAME}}` template to a real file on disk (0600), for a tool that needs a persistent "
                   "config across commands. The daemon resolves and writes the plaintext; the model never sees it. "
                   "The destination is recorded in the taint registry so the Read/Edit/ Grep/Glob and Bash hooks "
                   "block the model from reading it back")
        .long_help(
            "Prefer the ephemeral `tresk run --env-from`/`--render` — those never leave plaintext on disk past a "
            "single command. This is the last-resort persistent variant; the file is gitignored by default.\n\n"
            "tresk render app.env.tpl ./apps/api/.env")
        .args(pos("template", &Render::template_path).help("Template file containing `{{NAME}}` placeholders"),
              pos("dest", &Render::dest).help("Destination path to write (created 0600, overwritten if present)"),
              flag("no_gitignore", &Render::no_gitignore)
                  .help("Do NOT append the destination to the repo's `.gitignore`"));
  }
  friend bool operator==(const Render&, const Render&) = default;
};

// `--capture`, `name` and then `rest` go to tresk-exec unchanged.
struct Capture {
  std::string name;
  std::vector<std::string> rest;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("capture",
                   "Rotate a secret by capturing a NEW value from a command's output — the model never sees the "
                   "value. Runs the command (use `{{NAME}}` so the OLD credential authenticates the rotation call), "
                   "pulls the new value out of its stdout, lands it in the vault, and scrubs BOTH the old and the new "
                   "value from the relayed output. Exits non-zero if nothing was captured or the vault update was "
                   "refused")
        .long_help(
            "tresk capture GH_PAT --json-path .token -- gh api -X POST /… tresk capture SESSION_KEY -- openssl rand "
            "-hex 32")
        .trailing_words()
        .args(pos("name", &Capture::name).help("Secret to rotate"),
              pos("rest", &Capture::rest)
                  .raw()
                  .help("Forwarded to tresk-exec: an optional `--json-path <dotted>` to pull the value from a JSON "
                        "field, then `-- <command>`. Without `--json-path` the trimmed whole stdout is the value"));
  }
  friend bool operator==(const Capture&, const Capture&) = default;
};

struct Rotate {
  std::string name;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rotate", "Replace an existing secret's value (rotation). Reads new value from stdin/TTY")
        .args(pos("name", &Rotate::name));
  }
  friend bool operator==(const Rotate&, const Rotate&) = default;
};

struct Delete {
  std::string name;
  bool purge = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("delete",
                   "Soft-delete a secret (moves it to the trash with a 30-day grace period). Pass `--purge` to "
                   "permanently remove it instead — that flow requires re-typing the name to confirm and wipes the "
                   "ciphertext for good, but leaves the audit trail intact")
        .args(pos("name", &Delete::name),
              flag("purge", &Delete::purge)
                  .help("Skip the trash and permanently remove the record. Prompts for name re-entry to defeat "
                        "accidental or automated deletion"));
  }
  friend bool operator==(const Delete&, const Delete&) = default;
};

struct Restore {
  std::string name;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("restore",
                   "Restore a soft-deleted secret from the trash. Fails if a live secret with the same name already "
                   "exists")
        .args(pos("name", &Restore::name));
  }
  friend bool operator==(const Restore&, const Restore&) = default;
};

struct Trash {
  static constexpr auto cli_command() {
    return grammar::command("trash",
                            "List soft-deleted secrets (the trash). Shows `deleted_at` and `purge_after` so you can "
                            "see what's scheduled to disappear");
  }
  friend bool operator==(const Trash&, const Trash&) = default;
};

struct Describe {
  std::string name;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("describe",
                   "Print a secret's metadata (name, kind, scope, tags, notes, timestamps). Never returns the value")
        .args(pos("name", &Describe::name));
  }
  friend bool operator==(const Describe&, const Describe&) = default;
};

// ---------------------------------------------------------------------------
// Metadata.

struct Tag {
  std::string name;
  std::vector<std::string> add;
  std::vector<std::string> remove;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("tag",
                   "Add or remove categorical tags on a secret. Tags are lowercased and deduplicated. Example: `tresk "
                   "tag DEPLOY_TOKEN --add prod --add ci`")
        .args(pos("name", &Tag::name), opt("add", &Tag::add).value_name("TAG").help("Tags to add (repeatable)"),
              opt("remove", &Tag::remove).value_name("TAG").help("Tags to remove (repeatable)"));
  }
  friend bool operator==(const Tag&, const Tag&) = default;
};

struct Note {
  std::string name;
  std::optional<std::string> text;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("note",
                   "Attach or replace a free-form note on a secret. The note is stored inside the encrypted body "
                   "but is plaintext once decrypted, so NEVER paste a secret value into it. Pass `--clear` to "
                   "remove the note")
        .args(pos("name", &Note::name),
              pos("text", &Note::text).conflicts("clear").help("The note text (omit with `--clear`)"),
              flag("clear", &Note::clear).help("Clear the note"));
  }
  friend bool operator==(const Note&, const Note&) = default;
};
struct Purpose {
  std::string name;
  std::optional<std::string> text;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("purpose",
                   "Edit a secret's purpose — the human-readable description set at creation, which `add` "
                   "otherwise freezes. NON-secret descriptive text; never paste a value. Pass `--clear` to remove "
                   "it")
        .args(pos("name", &Purpose::name),
              pos("text", &Purpose::text).conflicts("clear").help("The new purpose text (omit with `--clear`)"),
              flag("clear", &Purpose::clear).help("Clear the purpose"));
  }
  friend bool operator==(const Purpose&, const Purpose&) = default;
};
struct Scope {
  std::string name;
  std::optional<std::string> text;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("scope",
                   "Edit a secret's scope — the free-form descriptive scope string set at creation. NON-secret; "
                   "never a value. Pass `--clear` to remove it")
        .args(pos("name", &Scope::name),
              pos("text", &Scope::text).conflicts("clear").help("The new scope text (omit with `--clear`)"),
              flag("clear", &Scope::clear).help("Clear the scope"));
  }
  friend bool operator==(const Scope&, const Scope&) = default;
};

struct Env {
  std::string name;
  std::optional<proto::SecretEnv> value;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("env",
                   "Classify a secret's deployment environment (dev/staging/prod). Strict enum — policies can reason "
                   "about it")
        .args(pos("name", &Env::name),
              pos("value", &Env::value).conflicts("clear").help("Target environment (omit with `--clear`)"),
              flag("clear", &Env::clear).help("Clear the env classification"));
  }
  friend bool operator==(const Env&, const Env&) = default;
};

struct Tier {
  std::string name;
  std::optional<proto::SecretTier> value;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("tier", "Classify a secret's billing / blast-radius tier (free/test/paid)")
        .args(pos("name", &Tier::name),
              pos("value", &Tier::value).conflicts("clear").help("Target tier (omit with `--clear`)"),
              flag("clear", &Tier::clear).help("Clear the tier classification"));
  }
  friend bool operator==(const Tier&, const Tier&) = default;
};

// ---------------------------------------------------------------------------
// Inventory, usage and links.

struct Inventory {
  std::string name;
  std::optional<std::string> provider;
  std::optional<std::string> account;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> dashboard;
  std::optional<std::string> runbook;
  std::optional<std::string> owner;
  bool clear_provider = false;
  bool clear_account = false;
  bool clear_client = false;
  bool clear_project = false;
  bool clear_dashboard = false;
  bool clear_runbook = false;
  bool clear_owner = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("inventory",
                   "Set CRM / inventory metadata on a secret: which provider, account, client, project, "
                   "dashboard/runbook URLs, and owner it relates to. All NON-secret organizational context — never "
                   "the value. Pass `--clear-<field>` to remove a field")
        .args(pos("name", &Inventory::name),
              opt("provider", &Inventory::provider).help("Provider slug (stripe/vercel/railway/…)"),
              opt("account", &Inventory::account).help("Provider account / org / team id (acct_…, team_…)"),
              opt("client", &Inventory::client).help("Customer / client this credential belongs to"),
              opt("project", &Inventory::project).help("Logical project / product name"),
              opt("dashboard", &Inventory::dashboard).help("Provider console URL (http/https)"),
              opt("runbook", &Inventory::runbook).help("Rotation / revocation runbook URL (http/https)"),
              opt("owner", &Inventory::owner).help("Owning person / team for escalation"),
              flag("clear_provider", &Inventory::clear_provider), flag("clear_account", &Inventory::clear_account),
              flag("clear_client", &Inventory::clear_client), flag("clear_project", &Inventory::clear_project),
              flag("clear_dashboard", &Inventory::clear_dashboard), flag("clear_runbook", &Inventory::clear_runbook),
              flag("clear_owner", &Inventory::clear_owner));
  }
  friend bool operator==(const Inventory&, const Inventory&) = default;
};

struct MigrateInventory {
  bool apply = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("migrate-inventory",
                   "Backfill structured inventory from the legacy free-form `scope` string of every secret. Parses "
                   "common patterns (`railway:<svc>`, `supabase:<name> (project ref <ref>)`, `project:<name>`, "
                   "`github:<org>/<repo>`, bare `<name>`) into provider / project / provider_account, filling ONLY "
                   "fields that are currently EMPTY (never overwrites). Previews by default; pass `--apply` to write. "
                   "`scope` itself is left untouched")
        .args(flag("apply", &MigrateInventory::apply).help("Apply the changes (default: preview only)"));
  }
  friend bool operator==(const MigrateInventory&, const MigrateInventory&) = default;
};

struct Usage {
  std::string name;
  std::string platform;
  std::optional<std::string> project_name;
  std::optional<std::string> project_id;
  std::optional<std::string> url;
  std::optional<std::string> env;
  bool remove = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("usage",
                   "Record (or remove) WHERE a secret is deployed/used: platform + project + id + url + env. Builds a "
                   "living inventory of what touches each credential. Pass `--remove` to drop the matching usage")
        .args(pos("name", &Usage::name),
              opt("platform", &Usage::platform).help("Platform / host slug (vercel/railway/github-actions/…)"),
              opt("project_name", &Usage::project_name),
              opt("project_id", &Usage::project_id)
                  .help("Stable platform id (Vercel prj_…, Railway service id, owner/repo)"),
              opt("url", &Usage::url).help("Deployment URL the credential powers (http/https)"),
              opt("env", &Usage::env).help("Environment label (production/preview/staging/…)"),
              flag("remove", &Usage::remove).help("Remove the matching usage instead of adding it"));
  }
  friend bool operator==(const Usage&, const Usage&) = default;
};

struct Link {
  std::string name;
  std::string label;
  std::optional<std::string> url;
  bool remove = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("link",
                   "Attach or remove a labelled external link (dashboard, status, logs) on a secret. Pass `--remove` "
                   "with `--label` to delete a link")
        .args(pos("name", &Link::name), opt("label", &Link::label).help("Short link label (e.g. \"status\", \"logs\")"),
              opt("url", &Link::url).help("Destination URL (http/https). Required unless `--remove`"),
              flag("remove", &Link::remove).help("Remove the link with this label"));
  }
  friend bool operator==(const Link&, const Link&) = default;
};

struct Manifest {
  std::optional<std::string> dir;
  bool best_effort = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("manifest",
                   "Write/refresh the \"Available Vantrel secrets\" block in this project's AGENTS.md so agents know "
                   "what credentials already exist (names / provider / project / purpose — never values) and stop "
                   "asking you to paste tokens that are already stored. Reads the vault, so the daemon must be "
                   "running and unlocked")
        .args(opt("dir", &Manifest::dir).help("Project directory whose AGENTS.md to write (default: current dir)"),
              flag("best_effort", &Manifest::best_effort)
                  .help("Exit 0 and print nothing when the daemon is unreachable or the vault is locked. For the "
                        "Claude Code SessionStart hook: refreshing the manifest is a courtesy, never something that "
                        "may block or clutter a session start"));
  }
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// ---------------------------------------------------------------------------
// Rotation and policy.

struct Rotation {
  std::string name;
  std::optional<std::uint32_t> days;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rotation",
                   "Configure (or clear) a secret's rotation schedule. With a schedule active, every `tresk update` "
                   "bumps `last_rotated_at` and `next_due_at`. Pass `--clear` to remove the schedule entirely")
        .args(pos("name", &Rotation::name),
              pos("days", &Rotation::days)
                  .conflicts("clear")
                  .help("Rotation cadence in days (1-3650). Omit with `--clear`"),
              flag("clear", &Rotation::clear).help("Remove the rotation schedule"));
  }
  friend bool operator==(const Rotation&, const Rotation&) = default;
};

struct RotationQueue {
  std::int64_t within_days = 14;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("rotation-queue",
                   "List secrets due for rotation within the next N days (default 14), oldest-first. Overdue items "
                   "appear first (negative `days_remaining`)")
        .args(opt("within_days", &RotationQueue::within_days)
                  .def("14")
                  .help("Include secrets whose next rotation falls within this many days"));
  }
  friend bool operator==(const RotationQueue&, const RotationQueue&) = default;
};

inline constexpr auto kBreachCheckMoreHelp = settings::join(
    "Only the first 5 hex characters of each value's SHA-1 are sent to ", settings::kBreachRangeHost,
    "; the comparison happens on this machine. No value, full hash or secret name leaves it. Refused inside an AI "
    "agent session — whether a credential is breached is a fact about its value.");

struct BreachCheck {
  std::vector<std::string> names;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("breach-check", "Check password-like secrets against Have I Been Pwned (k-anonymity)")
        .long_help(settings::view(kBreachCheckMoreHelp))
        .args(opt("names", &BreachCheck::names)
                  .split(',')
                  .help("Only check these secrets (repeatable, or comma-separated)"));
  }
  friend bool operator==(const BreachCheck&, const BreachCheck&) = default;
};

struct Protect {
  std::string name;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("protect",
                   "Mark a secret as view-protected. Once protected, Vantrel refuses every reveal/copy of this secret "
                   "— even from the desktop UI with a fresh Touch ID. The value is still consumable via `tresk exec` "
                   "and Hook flows, so the secret stays useful for agents and shell commands; only the "
                   "screen-display path is blocked. Suitable for production-tier credentials, signing keys, and "
                   "break-glass tokens")
        .args(pos("name", &Protect::name).help("Secret name to protect"));
  }
  friend bool operator==(const Protect&, const Protect&) = default;
};
struct Unprotect {
  std::string name;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("unprotect",
                   "Remove view-protection from a secret. Reveal and copy work again after this; agents and exec "
                   "flows are unaffected (they could already use the value)")
        .args(pos("name", &Unprotect::name).help("Secret name to unprotect"));
  }
  friend bool operator==(const Unprotect&, const Unprotect&) = default;
};

struct Approval {
  std::string name;
  proto::ApprovalMode mode = proto::ApprovalMode::Always;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("approval",
                   "Set a secret's approval policy — the human ceiling on automated use. `always` resolves without "
                   "friction (default); `ask` makes agent use require a `tresk approve` grant first; `never` freezes "
                   "the secret against agent use entirely (you can still use it yourself in an interactive terminal)")
        .args(pos("name", &Approval::name).help("Secret name"), opt("mode", &Approval::mode).help("Desired policy"));
  }
  friend bool operator==(const Approval&, const Approval&) = default;
};

struct Acl {
  std::string name;
  std::vector<std::string> allow_path;
  bool clear = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("acl",
                   "Restrict a secret to specific project directories. An agent can only resolve it when its session "
                   "is rooted in one of these dirs (or a subdirectory). Pass `--allow-path` one or more times to set "
                   "the list, or `--clear` to remove the restriction. A guardrail against cross-project use, not a "
                   "hard wall (set it alongside `tresk approval --mode ask` for the human-in-the-loop ceiling)")
        .args(pos("name", &Acl::name).help("Secret name"),
              opt("allow_path", &Acl::allow_path)
                  .value_name("DIR")
                  .help("Directory the secret may be used from (repeatable). `~` expands to your home directory"),
              flag("clear", &Acl::clear).help("Remove all path restrictions (takes precedence)"));
  }
  friend bool operator==(const Acl&, const Acl&) = default;
};

struct Approvals {
  static constexpr auto cli_command() {
    return grammar::command("approvals",
                            "List pending approval requests — `ask` secrets an agent tried to use and is waiting on "
                            "you to approve. Each shows the secret, the requesting session, and where it's rooted");
  }
  friend bool operator==(const Approvals&, const Approvals&) = default;
};

struct Approve {
  std::string name;
  bool once = false;
  std::optional<std::uint64_t> ttl;
  std::optional<std::string> session;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("approve",
                   "Grant approval so an `approval=ask` secret can be resolved by an agent. Without flags the grant "
                   "lasts 15 minutes and covers any session; `--once` limits it to a single resolve")
        .args(pos("name", &Approve::name).help("Secret name to approve"),
              flag("once", &Approve::once).help("Consume the grant after a single successful resolve"),
              opt("ttl", &Approve::ttl).help("Grant lifetime in seconds (default 900 = 15 min)"),
              opt("session", &Approve::session)
                  .help("Scope the grant to a specific agent session id. Omit to grant session-agnostically (any "
                        "session may consume it)"));
  }
  friend bool operator==(const Approve&, const Approve&) = default;
};

// ---------------------------------------------------------------------------
// Update and installation.

struct Autoupdate {
  AutoupdateCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("autoupdate",
                            "Keep Vantrel current on its own. Updates apply only while the vault is locked, so a "
                            "scheduled run never interrupts a live session")
        .group(&Autoupdate::cmd);
  }
  friend bool operator==(const Autoupdate&, const Autoupdate&) = default;
};

inline constexpr auto kInstallBrowserHelp = settings::join(
    "Connect the Vantrel browser extension: write the native-messaging manifest (", settings::kBrowserManifestName,
    ") into every Chromium browser found (Chrome, Chrome Beta, Chromium, Edge, Brave, ChatGPT Atlas), pointing at the "
    "helper inside Vantrel.app, and do nothing else. Plain `tresk install` does this too when Vantrel.app is present. "
    "macOS only");

struct Install {
  bool force = false;
  bool no_keychain = false;
  std::optional<clients::Client> client;
  bool no_rules = false;
  bool allow_homebrew_clobber = false;
  bool no_autoupdate = false;
  bool claude_only = false;
  bool service_only = false;
  bool baseline_only = false;
  bool browser = false;
  bool uninstall = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("install",
                   "One-shot setup: install binaries to PATH, store passphrase in the OS keystore, register the "
                   "launchd agent (macOS) / systemd unit (Linux), and wire up Claude hooks/MCP globally")
        .args(flag("force", &Install::force).help("Overwrite existing setup without prompting"),
              flag("no_keychain", &Install::no_keychain)
                  .help("Do not stash the vault passphrase in the OS keystore. The daemon will require an interactive "
                        "`tresk unlock` at every session start, giving true zero-knowledge-of-host: only the user's "
                        "typed passphrase can unlock secrets. Trade-off: no seamless auto-unlock"),
              opt("client", &Install::client)
                  .help("Instead of the full Claude Code install, wire Vantrel's MCP server into another agent client "
                        "(Cursor, Codex, Windsurf, Gemini) and drop an AGENTS.md rules block in the current dir. "
                        "Requires `tresk install` to have staged the binaries first"),
              flag("no_rules", &Install::no_rules).help("With `--client`, skip writing the AGENTS.md rules block"),
              flag("allow_homebrew_clobber", &Install::allow_homebrew_clobber)
                  .help("Install into a Homebrew-managed prefix anyway, replacing brew's symlinks with real files. "
                        "Doing so silently breaks `brew upgrade` for Vantrel: brew updates the Cellar but cannot "
                        "relink over real files, so the binaries that actually run stay frozen. Deliberately separate "
                        "from `--force` — that means \"overwrite my setup\", not \"break my package manager\""),
              flag("no_autoupdate", &Install::no_autoupdate)
                  .help("Do not schedule automatic updates. By default `tresk install` registers a daily check that "
                        "only applies while the vault is locked, so it never interrupts a session in progress"),
              flag("claude_only", &Install::claude_only)
                  .conflicts("force no_keychain client")
                  .help("Wire Claude Code only — hooks + the MCP server entry — and skip everything else. No binaries "
                        "copied, no service registered, no keystore touched. Safe to repeat; used by the desktop app "
                        "to finish its own first run without sending the user to a terminal"),
              flag("service_only", &Install::service_only)
                  .conflicts("force no_keychain client claude_only")
                  .help("Register and start the background service only — no vault, no passphrase, no Claude wiring, "
                        "no binaries copied. Safe to repeat. Used by the desktop app on a fresh install, where "
                        "nothing has started a daemon yet and the app needs one to create a vault"),
              flag("baseline_only", &Install::baseline_only)
                  .conflicts("force no_keychain client claude_only service_only")
                  .help("Re-pin the peer baseline and do nothing else. Clears the `peers.baseline` warning from "
                        "`tresk doctor` after an upgrade or a rebuild, without redoing the keystore, the service or "
                        "the Claude wiring. Pins whatever `tresk` is on PATH"),
              flag("browser", &Install::browser)
                  .conflicts("force no_keychain client claude_only service_only baseline_only")
                  .help(settings::view(kInstallBrowserHelp)),
              flag("uninstall", &Install::uninstall)
                  .needs("browser")
                  .help("With `--browser`, remove the manifests instead"));
  }
  friend bool operator==(const Install&, const Install&) = default;
};

// ---------------------------------------------------------------------------
// Service.

struct Setup {
  bool no_first_secret = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("setup",
                   "Run the first-run setup wizard in the terminal: vault passphrase, unlock method, and (optionally) "
                   "one starter secret — all in one guided flow. The desktop app auto-launches its own version of "
                   "this at the end of `tresk install`; use `tresk setup` when you're on SSH / a container / a server "
                   "without a display, or just prefer the terminal. Reuses the same daemon IPC (`first_run_commit`) "
                   "the GUI wizard does, so the result is identical")
        .args(flag("no_first_secret", &Setup::no_first_secret)
                  .help("Skip the prompt for an initial secret. Useful for scripted provisioning that doesn't have one "
                        "to seed yet"));
  }
  friend bool operator==(const Setup&, const Setup&) = default;
};

struct Doctor {
  bool json = false;
  std::optional<clients::Client> client;
  bool secrets = false;
  bool fix = false;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("doctor",
                   "Diagnose the installation: binaries, vault, keystore, daemon, Claude Code hook + MCP "
                   "registration, launchd agent. Read-only")
        .args(
            flag("json", &Doctor::json).help("Emit a machine-readable JSON report instead of a coloured human summary"),
            opt("client", &Doctor::client)
                .help("Check a third-party client wiring (Cursor, Codex, Windsurf, Gemini) instead of the local "
                      "Vantrel install: is the vantrel MCP entry present and does its binary exist?"),
            flag("secrets", &Doctor::secrets)
                .help("Check the CONTENTS of the vault instead of the installation: credentials whose identity is "
                      "stranded in the purpose text, two secrets that are one credential, and items typed wrongly"),
            flag("fix", &Doctor::fix)
                .needs("secrets")
                .help("With `--secrets`, apply every repair that is structurally certain. Metadata and intra-vault "
                      "moves only — no value is ever read out"));
  }
  friend bool operator==(const Doctor&, const Doctor&) = default;
};

struct Lock {
  static constexpr auto cli_command() { return grammar::command("lock", "Lock the daemon's in-memory KEK"); }
  friend bool operator==(const Lock&, const Lock&) = default;
};

struct Unlock {
  static constexpr auto cli_command() {
    return grammar::command("unlock", "Unlock the daemon by sending it the master passphrase over the local socket");
  }
  friend bool operator==(const Unlock&, const Unlock&) = default;
};

struct Status {
  static constexpr auto cli_command() {
    return grammar::command("status", "Print daemon status (reachable / unlocked / vault path)");
  }
  friend bool operator==(const Status&, const Status&) = default;
};

struct Audit {
  AuditCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("audit", "Read recent audit log entries, or verify the HMAC chain").group(&Audit::cmd);
  }
  friend bool operator==(const Audit&, const Audit&) = default;
};

struct Daemon {
  DaemonCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("daemon", "Manage the local `treskd` daemon process").group(&Daemon::cmd);
  }
  friend bool operator==(const Daemon&, const Daemon&) = default;
};

struct Import {
  ImportCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("import", "Import existing secrets into Vantrel from common sources")
        .long_help(
            "All importers stream values through the local daemon — plaintext is never written to disk, logs, "
            "or stderr.")
        .group(&Import::cmd);
  }
  friend bool operator==(const Import&, const Import&) = default;
};

// ---------------------------------------------------------------------------
// Backup, passphrase, pairing and sync.

struct Backup {
  BackupCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("backup", "Export / import an encrypted `.tresk-backup` bundle")
        .long_help(
            "Backups are sealed with a **separate** passphrase using hardened Argon2id (512 MiB / 4 passes) and "
            "are safe to copy off-host.")
        .group(&Backup::cmd);
  }
  friend bool operator==(const Backup&, const Backup&) = default;
};

struct Passphrase {
  PassphraseCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("passphrase", "Rotate the master passphrase that protects the vault's KEK")
        .long_help(
            "Re-derives the KEK from the new passphrase and re-wraps every record's DEK. Per-secret ciphertext "
            "bodies are unchanged.")
        .group(&Passphrase::cmd);
  }
  friend bool operator==(const Passphrase&, const Passphrase&) = default;
};

struct Pair {
  PairCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("pair", "Pair this vault with another device for cross-device sync")
        .long_help(
            "Both devices must have an unlocked vault. The SPAKE2 handshake derives a shared sync KEK that is "
            "persisted on each side under the local vault KEK. The ferrying of SPAKE2 messages and the sealed "
            "handoff is left to the caller (relay or copy/paste in scripted tests).")
        .group(&Pair::cmd);
  }
  friend bool operator==(const Pair&, const Pair&) = default;
};

struct Sync {
  SyncCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("sync", "Inspect or forget cross-device sync state").group(&Sync::cmd);
  }
  friend bool operator==(const Sync&, const Sync&) = default;
};

// ---------------------------------------------------------------------------
// Organising records.

struct Party {
  PartyCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("party",
                            "Manage CRM Party entities (organizations / people) and link them to secrets by role. "
                            "Contact PII (email/phone) is stored encrypted and is never shown to the model")
        .group(&Party::cmd);
  }
  friend bool operator==(const Party&, const Party&) = default;
};

struct Space {
  SpaceCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("space",
                            "Manage Spaces — named lenses over the vault. A Space can follow an account, a project, a "
                            "saved filter, or nothing but what you put in it")
        .group(&Space::cmd);
  }
  friend bool operator==(const Space&, const Space&) = default;
};

struct Project {
  ProjectCmd cmd;

  static constexpr auto cli_command() {
    return grammar::command("project",
                            "Manage projects — the WHAT a secret is used by, as an entity rather than a string "
                            "repeated on every secret. Rename once, and every linked secret follows")
        .group(&Project::cmd);
  }
  friend bool operator==(const Project&, const Project&) = default;
};

// ---------------------------------------------------------------------------

using Cmd = std::variant<Init, Add, Field, History, Merge, List, Get, Run, Render, Capture, Rotate, Delete, Restore,
                         Trash, Describe, Tag, Note, Purpose, Scope, Env, Tier, Inventory, MigrateInventory, Usage,
                         Link, Manifest, Rotation, RotationQueue, BreachCheck, Protect, Unprotect, Approval, Acl,
                         Approvals, Approve, Autoupdate, Install, Setup, Doctor, Lock, Unlock, Status, Audit, Daemon,
                         Import, Backup, Passphrase, Pair, Sync, Party, Space, Project>;

// The whole command line. The passphrase is held as a secret: the parser never
// copies it into its own buffers, and no message shows it.
struct Cli {
  std::optional<std::filesystem::path> vault;
  std::optional<base::SecretString> passphrase;
  bool passphrase_stdin = false;
  Cmd cmd;

  static constexpr auto cli_command() {
    using namespace grammar;
    return command("tresk", "Vantrel — secrets your AI can use but can't see")
        .version(settings::kVersion)
        .group(&Cli::cmd)
        .args(opt("vault", &Cli::vault)
                  .global()
                  .env("TRESK_VAULT_PATH")
                  .help("Path to the vault file. Defaults to `~/.tresk/vault.tresk`"),
              opt("passphrase", &Cli::passphrase)
                  .global()
                  .env("TRESK_PASSPHRASE")
                  .hide_env_value()
                  .help("Master passphrase (env-var only; prefer the interactive prompt)"),
              flag("passphrase_stdin", &Cli::passphrase_stdin)
                  .global()
                  .hidden()
                  .help("Read the master passphrase as a single line from stdin. Intended for the installer and "
                        "other tooling that must avoid putting the value on the process argv or environment (where "
                        "`ps -eo args,env` could see it)"));
  }
  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace tresk::cli
