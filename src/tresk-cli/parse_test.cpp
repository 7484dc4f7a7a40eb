/*
 * Command lines are fed to the parser and checked three ways: the record an accepted line yields,
 * the status and text a refused one gives, and the agreement between the two readers in parse.cpp.
 * Most tests are tables handed to expect_accepted or expect_refused, which hold a CleanEnv while
 * they parse because options can fall back to environment variables. Other tests parse by
 * themselves to look at global options, fallbacks and secrets. Near the end, lines are generated
 * from the declarations and read with and without CLI11, so a command or argument added to the
 * tree joins that comparison by itself.
 */
#include "tresk/cli/parse.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.hpp"

namespace tresk::cli {
namespace {

using testing::joined;
using testing::parse;
using V = std::vector<std::string_view>;

// One line and the command it must give. The words start after the program name, and the views
// point at string literals in the tables, so they outlive the parse.
struct Accepted {
  V args;
  // The whole command is compared, so a member left out of an initialiser is not ignored: it is
  // checked to hold its default.
  Cmd want;
};

// Looks at the command alone. Global options such as the vault path sit beside `cmd` in the record
// and are not compared here, so a test that cares about them has to parse and check for itself.
void expect_accepted(const std::vector<Accepted>& cases) {
  testing::CleanEnv env;
  for (const auto& c : cases) {
    auto got = parse(c.args);
    // The lines below read through `got`, so a refusal has to stop here. ASSERT returns from this
    // helper, not from the test: the remaining rows are skipped, but the caller carries on after
    // the call.
    ASSERT_TRUE(got) << joined(c.args) << "\n" << got.error().text;
    // The index tells a wrong command from the right command with wrong members. It sees the top
    // level alone: `field ls` and `field set` share an index, and the comparison below tells them
    // apart.
    EXPECT_EQ(got->cmd.index(), c.want.index()) << joined(c.args);
    EXPECT_TRUE(got->cmd == c.want) << joined(c.args);
  }
}

// One line that must fail with a usage error, and a piece of the text it must give.
struct Refused {
  V args;
  std::string_view says;  // part of the message
};

// Help and version also come back on the error side, with status 0, so a failed parse alone proves
// little. The status and the shape of the text are checked as well.
void expect_refused(const std::vector<Refused>& cases) {
  testing::CleanEnv env;
  for (const auto& c : cases) {
    auto got = parse(c.args);
    // An accepted line has no error() to read, so the helper must leave here before the checks
    // that use it.
    ASSERT_FALSE(got) << joined(c.args) << " was accepted";
    EXPECT_EQ(got.error().status, 2) << joined(c.args);
    // The frame of a usage error is fixed: it opens with `error: `, has a usage line somewhere
    // after the message, and closes with the pointer to --help. The row's own text may stand
    // anywhere in it.
    EXPECT_TRUE(got.error().text.starts_with("error: ")) << joined(c.args) << "\n" << got.error().text;
    EXPECT_NE(got.error().text.find(c.says), std::string::npos) << joined(c.args) << "\n" << got.error().text;
    EXPECT_NE(got.error().text.find("\nUsage: tresk"), std::string::npos) << got.error().text;
    EXPECT_TRUE(got.error().text.ends_with("For more information, try '--help'.\n")) << got.error().text;
  }
}

// A value joined by `=` may begin with a dash, so `--purpose=-x` is accepted here while `--purpose
// -x` is among the refusals. After `--` a word loses its special meaning: `history -- restore`
// gives a History whose name is `restore`, not the restore sub-command, and `describe -- -x` takes
// `-x` as the name.
TEST(Parse, SecretCommands) {
  // 4294967295 is the largest index 32 bits can hold, and the refusals try 4294967296, one past
  // it. The word `into` is a positional with a single possible value and is kept in the record. A
  // field given as `otp:totp:2FA seed` stays one string at this stage. `--new-label X
  // --clear-label` is accepted, and both members reach the command.
  expect_accepted({
      {{"init"}, Init{}},
      {{"add", "DB"}, Add{.name = "DB"}},
      {{"add", "DB", "--field", "username", "--field", "otp:totp:2FA seed"},
       Add{.name = "DB", .fields = {"username", "otp:totp:2FA seed"}}},
      {{"add", "DB", "--kind", "login"}, Add{.name = "DB", .kind = proto::SecretKind::Login}},
      {{"add", "DB", "--kind=login"}, Add{.name = "DB", .kind = proto::SecretKind::Login}},
      {{"add", "DB", "--kind", "api-key", "--scope", "a", "--purpose=-x"},
       Add{.name = "DB", .kind = proto::SecretKind::ApiKey, .scope = "a", .purpose = "-x"}},
      {{"add", "DB", "--kind", "secure-note"}, Add{.name = "DB", .kind = proto::SecretKind::SecureNote}},
      {{"field", "ls", "DB"}, Field{field::Ls{"DB"}}},
      {{"field", "set", "DB", "user"}, Field{field::Set{.name = "DB", .field = "user"}}},
      {{"field", "set", "DB", "otp", "--kind", "totp", "--label", "2FA"},
       Field{field::Set{.name = "DB", .field = "otp", .kind = proto::FieldKind::Totp, .label = "2FA"}}},
      {{"field", "edit", "DB", "user"}, Field{field::Edit{.name = "DB", .field = "user"}}},
      {{"field", "edit", "DB", "user", "--new-label", "X", "--clear-label"},
       Field{field::Edit{.name = "DB", .field = "user", .new_label = "X", .clear_label = true}}},
      {{"field", "edit", "DB", "user", "--new-name", "login", "--new-kind", "email"},
       Field{field::Edit{.name = "DB", .field = "user", .new_name = "login", .new_kind = proto::FieldKind::Email}}},
      {{"field", "rm", "DB", "user"}, Field{field::Rm{"DB", "user"}}},
      {{"history"}, History{}},
      {{"history", "DB"}, History{.name = "DB"}},
      {{"history", "restore", "DB", "0"}, History{.cmd = history::Restore{"DB", 0}}},
      {{"history", "restore", "DB", "4294967295"}, History{.cmd = history::Restore{"DB", 4294967295u}}},
      {{"history", "--", "restore"}, History{.name = "restore"}},
      {{"merge", "A", "into", "B.user"}, Merge{.source = "A", .into = "into", .target = "B.user"}},
      {{"merge", "A", "into", "B.otp", "--kind", "totp", "--source-field", "seed", "--label", "2FA", "--consume"},
       Merge{.source = "A",
             .into = "into",
             .target = "B.otp",
             .source_field = "seed",
             .kind = proto::FieldKind::Totp,
             .label = "2FA",
             .consume = true}},
      {{"list"}, List{}},
      {{"list", "--provider", "Stripe", "--env", "prod", "--tier", "paid", "--scope", "s", "--project", "p", "--client",
        "c"},
       List{.scope = "s",
            .provider = "Stripe",
            .project = "p",
            .client = "c",
            .env = proto::SecretEnv::Prod,
            .tier = proto::SecretTier::Paid}},
      {{"get", "DB"}, Get{.name = "DB"}},
      {{"get", "DB", "--to", "env", "--force-stdout"},
       Get{.name = "DB", .to = GetTargetArg::Env, .force_stdout = true}},
      {{"render", "app.tpl", "./out/.env"}, Render{.template_path = "app.tpl", .dest = "./out/.env"}},
      {{"render", "a", "b", "--no-gitignore"}, Render{.template_path = "a", .dest = "b", .no_gitignore = true}},
      {{"rotate", "DB"}, Rotate{"DB"}},
      {{"delete", "DB"}, Delete{.name = "DB"}},
      {{"delete", "DB", "--purge"}, Delete{.name = "DB", .purge = true}},
      {{"restore", "DB"}, Restore{"DB"}},
      {{"trash"}, Trash{}},
      {{"describe", "DB"}, Describe{"DB"}},
      {{"describe", "--", "-x"}, Describe{"-x"}},
      // A value may be empty, and may hold any text.
      {{"describe", ""}, Describe{""}},
      {{"add", "DB", "--scope", ""}, Add{.name = "DB", .scope = ""}},
  });
}

// From the first trailing word on, options belong to the wrapped command: after `npm`, words such
// as `-h`, `help` and `--vault` land in Run's list. A `--` before the first trailing word is
// dropped, so `run -- psql x` gives {psql, x}, but a later one is kept, as in `run npm test --
// --watch`. An option that the tool does not take there, like `--env-from`, starts the trailing
// words itself, so the `--` behind it stays.
TEST(Parse, TrailingWordsOfRunAndCapture) {
  // capture takes its name first, even one with a dash: `capture -x cmd` gives the name `-x` and
  // the rest {cmd}. The `--` straight after SESSION_KEY is dropped, while the GH_PAT row keeps its
  // own because `--json-path` has already begun the trailing words. Both commands may come without
  // trailing words.
  expect_accepted({
      {{"run"}, cli::Run{}},
      {{"run", "--", "psql", "x"}, cli::Run{{"psql", "x"}}},
      {{"run", "--env-from", ".env.template", "--", "npm", "test"},
       cli::Run{{"--env-from", ".env.template", "--", "npm", "test"}}},
      {{"run", "npm", "test", "--", "--watch"}, cli::Run{{"npm", "test", "--", "--watch"}}},
      {{"run", "npm", "-h", "--help", "-V", "help", "--vault", "./v"},
       cli::Run{{"npm", "-h", "--help", "-V", "help", "--vault", "./v"}}},
      {{"run", "-x"}, cli::Run{{"-x"}}},
      {{"capture", "DB"}, Capture{.name = "DB"}},
      {{"capture", "GH_PAT", "--json-path", ".token", "--", "gh", "api", "-X", "POST", "/x"},
       Capture{.name = "GH_PAT", .rest = {"--json-path", ".token", "--", "gh", "api", "-X", "POST", "/x"}}},
      {{"capture", "-x", "cmd"}, Capture{.name = "-x", .rest = {"cmd"}}},
      {{"capture", "SESSION_KEY", "--", "openssl", "rand"},
       Capture{.name = "SESSION_KEY", .rest = {"openssl", "rand"}}},
      {{"capture", "A", "B", "C", "D"}, Capture{.name = "A", .rest = {"B", "C", "D"}}},
  });
  // The CleanEnv inside expect_accepted ended with that call, so the parses below need their own.
  testing::CleanEnv env;
  // Global options count only before the trailing words begin.
  auto before = parse({"run", "--vault", "./v", "npm", "test"});
  ASSERT_TRUE(before) << before.error().text;
  EXPECT_EQ(before->vault, std::filesystem::path("./v"));
  EXPECT_TRUE(before->cmd == Cmd(cli::Run{{"npm", "test"}}));
  auto after = parse({"run", "npm", "--vault", "./v"});
  ASSERT_TRUE(after) << after.error().text;
  // Here `npm` came first, so `--vault ./v` went to the wrapped command and the global option
  // stays unset.
  EXPECT_FALSE(after->vault);
  // Words are kept byte for byte, UTF-8 or not.
  auto raw = parse({"run", "printf", "\xff\xfe"});
  // The bytes 0xFF and 0xFE occur in no UTF-8 text. Trailing words stay with the walk, so the
  // value check that parse.cpp applies to other arguments is not run on them.
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_TRUE(raw->cmd == Cmd(cli::Run{{"printf", "\xff\xfe"}}));
}

// Splitting on commas belongs to the argument, not to lists in general: `--names a,b --names c`
// gives {a, b, c}, while `--allow-path /srv/app,old` remains one path. Repeated options keep their
// order and spelling, so `--add Prod --add prod` gives two entries. A negative number has to be
// attached, as in `--within-days=-3`, since a separate `-3` is refused.
TEST(Parse, MetadataInventoryAndPolicyCommands) {
  // The parser checks words and declared relations, not whether a request makes sense. `note DB`
  // with neither text nor --clear, and `inventory DB` with both --provider and --clear-provider,
  // come back as records, so the commands must cope with them. The long numbers are limits:
  // -9223372036854775808 is the lowest signed 64-bit value and 18446744073709551615 the highest
  // unsigned one. `rotation-queue` without its option pins the default of 14.
  expect_accepted({
      {{"tag", "DB"}, Tag{.name = "DB"}},
      {{"tag", "DB", "--add", "prod", "--add", "ci", "--remove", "old"},
       Tag{.name = "DB", .add = {"prod", "ci"}, .remove = {"old"}}},
      {{"tag", "DB", "--add", "Prod", "--add", "prod"}, Tag{.name = "DB", .add = {"Prod", "prod"}}},
      {{"note", "DB", "rotate quarterly"}, Note{.name = "DB", .text = "rotate quarterly"}},
      {{"note", "DB", "--clear"}, Note{.name = "DB", .clear = true}},
      {{"note", "DB"}, Note{.name = "DB"}},
      {{"purpose", "DB", "--", "-internal-"}, Purpose{.name = "DB", .text = "-internal-"}},
      {{"scope", "DB", "--clear"}, Scope{.name = "DB", .clear = true}},
      {{"env", "DB", "prod"}, Env{.name = "DB", .value = proto::SecretEnv::Prod}},
      {{"env", "DB", "--clear"}, Env{.name = "DB", .clear = true}},
      {{"tier", "DB", "paid"}, Tier{.name = "DB", .value = proto::SecretTier::Paid}},
      {{"inventory", "DB"}, Inventory{.name = "DB"}},
      {{"inventory", "DB", "--provider", "stripe", "--clear-provider", "--owner", "ops", "--clear-runbook"},
       Inventory{.name = "DB", .provider = "stripe", .owner = "ops", .clear_provider = true, .clear_runbook = true}},
      {{"migrate-inventory", "--apply"}, MigrateInventory{true}},
      {{"usage", "DB", "--platform", "vercel", "--remove"}, Usage{.name = "DB", .platform = "vercel", .remove = true}},
      {{"usage", "DB", "--platform", "vercel", "--project-name", "web", "--project-id", "prj_1", "--url", "https://x",
        "--env=-x"},
       Usage{.name = "DB",
             .platform = "vercel",
             .project_name = "web",
             .project_id = "prj_1",
             .url = "https://x",
             .env = "-x"}},
      {{"link", "DB", "--label", "status"}, Link{.name = "DB", .label = "status"}},
      {{"link", "DB", "--label", "status", "--url", "https://s", "--remove"},
       Link{.name = "DB", .label = "status", .url = "https://s", .remove = true}},
      {{"manifest", "--best-effort"}, Manifest{.best_effort = true}},
      {{"manifest", "--dir", "some/dir"}, Manifest{.dir = "some/dir"}},
      {{"rotation", "NAME", "90"}, Rotation{.name = "NAME", .days = 90}},
      {{"rotation", "NAME", "--clear"}, Rotation{.name = "NAME", .clear = true}},
      {{"rotation", "NAME", "0"}, Rotation{.name = "NAME", .days = 0}},
      {{"rotation", "NAME", "5000"}, Rotation{.name = "NAME", .days = 5000}},
      {{"rotation", "NAME"}, Rotation{.name = "NAME"}},
      {{"rotation-queue"}, RotationQueue{14}},
      {{"rotation-queue", "--within-days=-3"}, RotationQueue{-3}},
      {{"rotation-queue", "--within-days=-9223372036854775808"}, RotationQueue{INT64_MIN}},
      {{"breach-check"}, BreachCheck{}},
      {{"breach-check", "--names", "a,b", "--names", "c"}, BreachCheck{{"a", "b", "c"}}},
      {{"protect", "DB"}, Protect{"DB"}},
      {{"unprotect", "DB"}, Unprotect{"DB"}},
      {{"approval", "NAME", "--mode", "ask"}, Approval{.name = "NAME", .mode = proto::ApprovalMode::Ask}},
      {{"approval", "NAME", "--mode", "never"}, Approval{.name = "NAME", .mode = proto::ApprovalMode::Never}},
      {{"acl", "NAME", "--allow-path", "~/work", "--allow-path", "/srv/app,old"},
       Acl{.name = "NAME", .allow_path = {"~/work", "/srv/app,old"}}},
      {{"acl", "NAME", "--allow-path", "/a", "--clear"}, Acl{.name = "NAME", .allow_path = {"/a"}, .clear = true}},
      {{"acl", "NAME"}, Acl{.name = "NAME"}},
      {{"approvals"}, Approvals{}},
      {{"approve", "NAME"}, Approve{.name = "NAME"}},
      {{"approve", "NAME", "--ttl", "0"}, Approve{.name = "NAME", .ttl = 0}},
      {{"approve", "NAME", "--once", "--session", "abc", "--ttl", "18446744073709551615"},
       Approve{.name = "NAME", .once = true, .ttl = UINT64_MAX, .session = "abc"}},
  });
}

// Rows without options pin the defaults: 50 for `audit tail` and `daemon log`, 900 for `daemon
// start`. Zero is a value like the others, so `--limit 0` gives 0 and does not fall back to 50. A
// leading plus is allowed: `+7` reads as 7.
TEST(Parse, UpdateInstallAndServiceCommands) {
  // A flag that depends on another is shown with its companion, `--fix` with `--secrets` and
  // `--uninstall` with `--browser`, because requirement_error turns down either one alone. The
  // braces without member names follow declaration order, so reordering the members of a command
  // such as Enable changes what its row expects.
  expect_accepted({
      {{"autoupdate", "enable"}, Autoupdate{autoupdate::Enable{}}},
      {{"autoupdate", "enable", "--interval-hours", "6", "--app", "--force"},
       Autoupdate{autoupdate::Enable{6, true, true}}},
      {{"autoupdate", "enable", "--interval-hours", "0"}, Autoupdate{autoupdate::Enable{.interval_hours = 0}}},
      {{"autoupdate", "disable"}, Autoupdate{autoupdate::Disable{}}},
      {{"autoupdate", "status"}, Autoupdate{autoupdate::Status{}}},
      {{"autoupdate", "run", "--check", "--force"}, Autoupdate{autoupdate::Run{.check = true, .force = true}}},
      {{"install"}, Install{}},
      {{"install", "--client", "codex"}, Install{.client = clients::Client::Codex}},
      {{"install", "--client", "cursor", "--no-rules", "--no-autoupdate"},
       Install{.client = clients::Client::Cursor, .no_rules = true, .no_autoupdate = true}},
      {{"install", "--browser", "--uninstall"}, Install{.browser = true, .uninstall = true}},
      {{"install", "--claude-only", "--no-autoupdate", "--allow-homebrew-clobber"},
       Install{.allow_homebrew_clobber = true, .no_autoupdate = true, .claude_only = true}},
      {{"install", "--force", "--no-keychain", "--client", "generic"},
       Install{.force = true, .no_keychain = true, .client = clients::Client::Generic}},
      {{"install", "--service-only"}, Install{.service_only = true}},
      {{"install", "--baseline-only", "--no-rules"}, Install{.no_rules = true, .baseline_only = true}},
      {{"setup", "--no-first-secret"}, cli::Setup{true}},
      {{"doctor"}, Doctor{}},
      {{"doctor", "--secrets", "--fix"}, Doctor{.secrets = true, .fix = true}},
      {{"doctor", "--json", "--secrets"}, Doctor{.json = true, .secrets = true}},
      {{"doctor", "--client", "cursor", "--json"}, Doctor{.json = true, .client = clients::Client::Cursor}},
      {{"lock"}, Lock{}},
      {{"unlock"}, Unlock{}},
      {{"status"}, Status{}},
      {{"audit", "tail"}, Audit{audit::Tail{50}}},
      {{"audit", "tail", "--limit", "0"}, Audit{audit::Tail{0}}},
      {{"audit", "tail", "--limit", "+7"}, Audit{audit::Tail{7}}},
      {{"audit", "verify"}, Audit{audit::Verify{}}},
      {{"audit", "verify", "--dir", "/var/a"}, Audit{audit::Verify{std::filesystem::path("/var/a")}}},
      {{"daemon", "start"}, Daemon{daemon::Start{900}}},
      {{"daemon", "start", "--idle-lock-secs", "0"}, Daemon{daemon::Start{0}}},
      {{"daemon", "stop"}, Daemon{daemon::Stop{}}},
      {{"daemon", "log"}, Daemon{daemon::Log{50}}},
      {{"daemon", "log", "--tail", "3"}, Daemon{daemon::Log{3}}},
      {{"import", "dotenv", ".env"}, Import{imports::Dotenv{".env"}}},
      {{"import", "dotenv", ".env", "--on-conflict", "update"},
       Import{imports::Dotenv{".env", ImportConflictArg::Update}}},
      {{"import", "1password"}, Import{imports::OnePassword{}}},
      {{"import", "1pux", "x.1pux", "--on-conflict", "skip"},
       Import{imports::OnePux{"x.1pux", ImportConflictArg::Skip}}},
      {{"import", "bitwarden", "bw.json"}, Import{imports::Bitwarden{"bw.json"}}},
      {{"import", "csv", "p.csv", "--flavor", "1password"}, Import{imports::Csv{"p.csv", CsvFlavorArg::OnePassword}}},
      {{"import", "csv", "p.csv"}, Import{imports::Csv{"p.csv"}}},
      {{"import", "doppler", "--project", "api", "--config", "dev"}, Import{imports::Doppler{"api", "dev"}}},
  });
}

// A short option takes its value apart or joined on: `-o b.tresk-backup` and `-ob.tresk-backup`
// give the same Export. Options may stand between positionals, even inside a variadic list's
// command: `party merge X --apply A` still gives X first and then the list {A}.
TEST(Parse, BackupPairSyncAndOrganisingCommands) {
  // The contents of a value are left to the command where the declaration asks for plain text:
  // `not base64!` passes as a peer message, and a pairing code keeps its spaces or hyphens as
  // typed. `--add A,B --add A` on `space edit` gives the two entries `A,B` and `A`, since that
  // option does not split on commas. Opposites such as --archive and --unarchive are accepted
  // together and both set.
  expect_accepted({
      {{"backup", "export", "-o", "b.tresk-backup"}, Backup{backup::Export{"b.tresk-backup"}}},
      {{"backup", "export", "-ob.tresk-backup"}, Backup{backup::Export{"b.tresk-backup"}}},
      {{"backup", "export", "--out", "b.tresk-backup", "--force"}, Backup{backup::Export{"b.tresk-backup", true}}},
      {{"backup", "import", "-i", "b.tresk-backup"}, Backup{backup::Import{"b.tresk-backup"}}},
      {{"backup", "import", "--input=b", "--on-conflict", "overwrite"},
       Backup{backup::Import{"b", BackupConflictArg::Overwrite}}},
      {{"passphrase", "rotate"}, Passphrase{passphrase::Rotate{}}},
      {{"passphrase", "restash-keychain"}, Passphrase{passphrase::RestashKeychain{}}},
      {{"pair", "init-start", "--relay", "R"}, Pair{pair::InitStart{.relay = "R"}}},
      {{"pair", "init-start", "--relay", "R", "--session-id", "S", "--force"}, Pair{pair::InitStart{"R", "S", true}}},
      {{"pair", "init-finish", "--pair-session", "S", "--peer-msg", "not base64!"},
       Pair{pair::InitFinish{"S", "not base64!"}}},
      {{"pair", "accept-start", "--code", "alpha bravo charlie delta echo foxtrot"},
       Pair{pair::AcceptStart{base::SecretString("alpha bravo charlie delta echo foxtrot")}}},
      {{"pair", "accept-start", "--code", "alpha-bravo-charlie-delta-echo-foxtrot", "--force"},
       Pair{pair::AcceptStart{base::SecretString("alpha-bravo-charlie-delta-echo-foxtrot"), true}}},
      {{"pair", "accept-finish", "--pair-session", "S", "--peer-msg", "M", "--sealed-handoff", "H"},
       Pair{pair::AcceptFinish{"S", "M", "H"}}},
      {{"sync", "status"}, Sync{sync::Status{}}},
      {{"sync", "forget"}, Sync{sync::Forget{}}},
      {{"sync", "now"}, Sync{sync::Now{}}},
      {{"sync", "configure"}, Sync{sync::Configure{}}},
      {{"sync", "configure", "--token", "T", "--clear-token"},
       Sync{sync::Configure{.token = base::SecretString("T"), .clear_token = true}}},
      {{"sync", "configure", "--relay", ""}, Sync{sync::Configure{.relay = ""}}},
      {{"sync", "configure", "--clear-token"}, Sync{sync::Configure{.clear_token = true}}},
      {{"party", "add", "--kind", "org", "Acme"},
       Party{party::Add{.kind = proto::PartyKind::Organization, .name = "Acme"}}},
      {{"party", "add", "Ada", "--kind", "person", "--title", "DBA", "--email", "a@x", "--phone", "1", "--domain", "d",
        "--legal-name", "L"},
       Party{party::Add{proto::PartyKind::Person, "Ada", "L", "d", "DBA", "a@x", "1"}}},
      {{"party", "merge", "X", "A", "B", "--apply"}, Party{party::Merge{"X", {"A", "B"}, true}}},
      {{"party", "merge", "X", "--apply", "A"}, Party{party::Merge{"X", {"A"}, true}}},
      {{"party", "list"}, Party{party::List{}}},
      {{"party", "show", "p1"}, Party{party::Show{"p1"}}},
      {{"party", "edit", "ID", "--title", "T", "--clear-title"},
       Party{party::Edit{.id = "ID", .title = "T", .clear_title = true}}},
      {{"party", "rm", "p1"}, Party{party::Rm{"p1"}}},
      {{"party", "link", "S", "P"}, Party{party::Link{.secret = "S", .party_id = "P"}}},
      {{"party", "link", "S", "P", "--role", "billing", "--primary"},
       Party{party::Link{"S", "P", proto::SecretPartyRole::Billing, true}}},
      {{"party", "unlink", "S", "P"}, Party{party::Unlink{"S", "P"}}},
      {{"space", "new", "Billing"}, Space{space::New{.name = "Billing"}}},
      {{"space", "new", "Billing", "--project", "web"}, Space{space::New{.name = "Billing", .project = "web"}}},
      {{"space", "list"}, Space{space::List{}}},
      {{"space", "show", "S"}, Space{space::Show{"S"}}},
      {{"space", "edit", "S"}, Space{space::Edit{.id = "S"}}},
      {{"space", "edit", "S", "--order", "0"}, Space{space::Edit{.id = "S", .order = 0u}}},
      {{"space", "edit", "S", "--order", "4294967295"}, Space{space::Edit{.id = "S", .order = 4294967295u}}},
      {{"space", "edit", "S", "--confidential", "true"}, Space{space::Edit{.id = "S", .confidential = true}}},
      {{"space", "edit", "S", "--confidential", "false"}, Space{space::Edit{.id = "S", .confidential = false}}},
      {{"space", "edit", "S", "--add", "A", "--add", "B", "--remove", "C", "--name", "N"},
       Space{space::Edit{.id = "S", .name = "N", .add_include = {"A", "B"}, .remove_include = {"C"}}}},
      {{"space", "edit", "S", "--add", "A,B", "--add", "A", "--remove", "A"},
       Space{space::Edit{.id = "S", .add_include = {"A,B", "A"}, .remove_include = {"A"}}}},
      {{"space", "rm", "S"}, Space{space::Rm{"S"}}},
      {{"project", "add", ""}, Project{project::Add{.name = ""}}},
      {{"project", "add", "Orion Web", "--party", "p1", "--repo", "~/src/orion", "--alias", "orion", "--alias", "ow"},
       Project{project::Add{"Orion Web", "p1", "~/src/orion", {"orion", "ow"}}}},
      {{"project", "list", "--all"}, Project{project::List{true}}},
      {{"project", "show", "orion"}, Project{project::Show{"orion"}}},
      {{"project", "edit", "ID", "--alias", "a", "--alias", "b", "--remove-alias", "c", "--confidential", "false"},
       Project{project::Edit{.id = "ID", .add_aliases = {"a", "b"}, .remove_aliases = {"c"}, .confidential = false}}},
      {{"project", "edit", "ID", "--archive", "--unarchive", "--party", "p", "--clear-party", "--repo", "r",
        "--clear-repo", "--name", "N"},
       Project{project::Edit{.id = "ID",
                             .name = "N",
                             .party_id = "p",
                             .clear_party = true,
                             .repo_path = "r",
                             .clear_repo = true,
                             .archive = true,
                             .unarchive = true}}},
      {{"project", "rm", "ID"}, Project{project::Rm{"ID"}}},
      {{"project", "backfill", "--apply", "--no-split"}, Project{project::Backfill{true, true}}},
      {{"project", "merge", "X", "A", "B"}, Project{project::Merge{"X", {"A", "B"}}}},
      {{"project", "link", "S", "ID"}, Project{project::Link{"S", "ID"}}},
      {{"project", "unlink", "S", "ID"}, Project{project::Unlink{"S", "ID"}}},
  });
}

// The expected text is searched for as a part of the message, so a short entry such as `--scope`
// pins which argument is named and leaves the wording free, while a longer one pins the wording
// too. Once `history` has taken a name, `restore` no longer starts a sub-command: `history DB
// restore` has one word too many.
TEST(Parse, RefusalsOfTheSecretCommands) {
  // A word with a leading dash is taken for an option before its value is looked at, so `restore
  // DB -1` is an unexpected argument and not a number out of range. Flags take no value, not even
  // `true`, although parse.cpp records a given flag with that very word. An empty value for an
  // argument with a list of choices counts as none supplied, and the message then lists the
  // choices.
  expect_refused({
      {{"field", "ls"}, "NAME"},
      {{"add"}, "NAME"},
      {{"add", "DB", "--kind", "Login"}, "invalid value 'Login' for '--kind <KIND>'"},
      {{"add", "DB", "--scope", "a", "--scope", "b"}, "--scope"},
      {{"add", "DB", "--purpose", "-x"}, "a value is required for '--purpose <PURPOSE>' but none was supplied"},
      {{"add", "DB", "--kind"}, "a value is required for '--kind <KIND>' but none was supplied"},
      {{"add", "DB", "--bogus"}, "unexpected argument '--bogus' found"},
      {{"history", "restore", "DB", "4294967296"}, "4294967296 is not in 0..=4294967295"},
      {{"history", "restore", "DB", "-1"}, "unexpected argument '-1' found"},
      {{"history", "restore", "DB", "x"}, "invalid digit found in string"},
      {{"history", "restore", "DB"}, "INDEX"},
      {{"history", "DB", "restore"}, "unexpected argument 'restore' found"},
      {{"history", "DB", "restore", "DB", "1"}, "unexpected argument 'restore' found"},
      {{"merge", "A", "B.user"}, "invalid value 'B.user' for '<INTO>'\n  [possible values: into]"},
      {{"merge", "A", "into", "B", "--consume", "--consume"}, "--consume"},
      {{"get", "DB", "--to", "file"}, "[possible values: env, stdout]"},
      {{"render", "app.tpl"}, "DEST"},
      {{"delete", "DB", "--purge=yes"}, "unexpected value 'yes' for '--purge' found"},
      {{"delete", "DB", "--purge=true"}, "unexpected value 'true' for '--purge' found"},
      {{"trash", "extra"}, "unexpected argument 'extra' found"},
      {{"describe", "-x"}, "unexpected argument '-x' found"},
      {{"describe", "A", "B"}, "unexpected argument 'B' found"},
      {{"capture"}, "NAME"},
      {{"pair", "accept-start"}, "--code is required"},
      {{"pair", "accept-start", "--force"}, "--code is required"},
      {{"field", "set", "DB", "f", "--kind", ""},
       "a value is required for '--kind <KIND>' but none was supplied\n  [possible values: text, password, otp, url, "
       "note, totp, email, phone, date]"},
      {{"field", "bogus"}, "unrecognized subcommand 'bogus'"},
      {{"field", "--vault", "v"}, "subcommand"},
  });
}

// `note DB hello --clear` and `note DB --clear hello` fail alike, since requirement_error looks
// for a conflict declared on either side and takes no notice of the typed order. Values are judged
// before relations: `env DB production --clear` breaks both rules, yet reports the bad value,
// because the conflict is looked for once the words have been read.
TEST(Parse, RefusalsOfTheOtherCommands) {
  // Number messages differ by width. For a 32-bit argument `--order=-1` is out of the range
  // 0..=4294967295, while for an unsigned 64-bit one `--ttl=-1` has an invalid digit, and
  // 18446744073709551616, one past the limit, is too large. An empty value is missing for a number
  // or a path, as with `--limit=` and `--dir ""`, though text options such as `--scope` accept it.
  expect_refused({
      {{"note", "DB", "rotate", "quarterly"}, "unexpected argument 'quarterly' found"},
      {{"note", "DB", "hello", "--clear"}, "excludes"},
      {{"note", "DB", "--clear", "hello"}, "excludes"},
      {{"scope", "DB", "a", "b"}, "unexpected argument 'b' found"},
      {{"scope", "DB", "--clear", "--clear"}, "--clear"},
      {{"note", "DB", "--clear=yes"}, "unexpected value 'yes' for '--clear'"},
      {{"env", "DB", "Prod"}, "[possible values: dev, staging, prod]"},
      {{"env", "DB", "production", "--clear"}, "invalid value 'production' for '<VALUE>'"},
      {{"tier", "DB", "premium"}, "[possible values: free, test, paid]"},
      {{"inventory", "NAME", "EXTRA"}, "unexpected argument 'EXTRA' found"},
      {{"usage", "NAME", "--remove"}, "--platform"},
      {{"usage", "NAME", "--platform", "v", "--env", "-x"}, "a value is required for '--env <ENV>'"},
      {{"link", "NAME", "--url", "https://x"}, "--label"},
      {{"manifest", "some/dir"}, "unexpected argument 'some/dir' found"},
      {{"migrate-inventory", "--apply", "--apply"}, "--apply"},
      {{"rotation", "NAME", "90", "--clear"}, "excludes"},
      {{"rotation", "NAME", "4294967296"}, "is not in 0..=4294967295"},
      {{"rotation", "NAME", "-1"}, "unexpected argument '-1' found"},
      {{"rotation-queue", "--within-days", "-3"}, "a value is required for '--within-days <WITHIN_DAYS>'"},
      {{"rotation-queue", "--within-days=9223372036854775808"}, "number too large to fit in target type"},
      {{"approval", "NAME", "--mode", "ASK"}, "[possible values: always, ask, never]"},
      {{"approval", "NAME"}, "--mode"},
      {{"approval", "NAME", "ask"}, "unexpected argument 'ask' found"},
      {{"approvals", "extra"}, "unexpected argument 'extra' found"},
      {{"approve", "NAME", "--ttl=-1"}, "invalid digit found in string"},
      {{"approve", "NAME", "--ttl", "18446744073709551616"}, "number too large to fit in target type"},
      {{"autoupdate", "disable", "--force"}, "unexpected argument '--force' found"},
      {{"autoupdate", "--app"}, "unexpected argument '--app' found"},
      {{"autoupdate", "enable", "--interval-hours=-1"}, "invalid digit found in string"},
      {{"install", "--client", "vscode"}, "[possible values: cursor, codex, windsurf, gemini, generic]"},
      {{"install", "--claude-only", "--force"}, "excludes"},
      // Two conflicts of one flag: it names the one declared first, whatever the order given.
      {{"install", "--service-only", "--claude-only", "--force"}, "error: --force excludes --claude-only\n"},
      {{"install", "--claude-only", "--service-only"}, "excludes"},
      {{"install", "--browser", "--baseline-only"}, "excludes"},
      {{"install", "--browser", "--client", "codex"}, "excludes"},
      {{"install", "--no-keychain", "--service-only"}, "excludes"},
      {{"install", "--uninstall"}, "--uninstall requires --browser"},
      {{"doctor", "--fix"}, "--fix requires --secrets"},
      {{"doctor", "--client", "Cursor"}, "invalid value 'Cursor' for '--client <CLIENT>'"},
      {{"doctor", "--client", "foo"}, "invalid value 'foo'"},
      {{"audit", "tail", "--limit", "-1"}, "a value is required for '--limit <LIMIT>'"},
      {{"audit", "tail", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>'"},
      {{"audit", "tail", "--limit="}, "a value is required for '--limit <LIMIT>'"},
      {{"audit", "verify", "--dir", ""}, "a value is required for '--dir <DIR>'"},
      {{"audit", "verify", "--dir="}, "a value is required for '--dir <DIR>'"},
      {{"daemon", "start", "--idle-lock-secs", "18446744073709551616"}, "number too large"},
      {{"lock", "now"}, "unexpected argument 'now' found"},
      {{"status", "--json"}, "unexpected argument '--json' found"},
      {{"setup", "--no-first-secret", "--no-first-secret"}, "--no-first-secret"},
      {{"import", "doppler", "--project", "api"}, "--config"},
      {{"import", "csv", "f.csv", "--flavor", "firefox"}, "[possible values: 1password, bitwarden, chrome]"},
      {{"import", "csv", "f.csv", "--flavor", "csv"}, "[possible values: 1password, bitwarden, chrome]"},
      {{"backup", "export"}, "--out"},
      {{"backup", "export", "--force"}, "--out"},
      {{"backup", "export", "--out="}, "a value is required for '--out <OUT>'"},
      {{"backup", "import", "-i", "b", "--on-conflict", "update"}, "[possible values: fail, skip, overwrite]"},
      {{"backup", "import", "-i", "b", "--on-conflict", "Skip"}, "invalid value 'Skip'"},
      {{"pair", "init-start"}, "--relay"},
      {{"pair", "accept-start", "--code", "alpha", "bravo"}, "unexpected argument 'bravo' found"},
      {{"pair", "accept-finish", "--pair-session", "S", "--peer-msg", "M"}, "--sealed-handoff"},
      {{"passphrase", "rotate", "--new", "X"}, "unexpected argument '--new' found"},
      {{"space", "new", "Billing", "--project", "web", "--party", "p1"}, "excludes"},
      {{"space", "new", "Billing", "--provider", "stripe", "--party", "p1"}, "excludes"},
      {{"space", "new", "--project", "web"}, "NAME"},
      {{"space", "edit", "S", "--order", "4294967296"}, "is not in 0..=4294967295"},
      {{"space", "edit", "S", "--order=-1"}, "-1 is not in 0..=4294967295"},
      {{"space", "edit", "S", "--order", "-1"}, "a value is required for '--order <ORDER>'"},
      {{"space", "edit", "S", "--confidential", "yes"}, "[possible values: true, false]"},
      {{"space", "edit", "S", "--confidential", "TRUE"}, "invalid value 'TRUE'"},
      {{"space", "edit", "S", "--confidential"}, "a value is required for '--confidential <CONFIDENTIAL>'"},
      {{"space", "edit", "S", "--name", "a", "--name", "b"}, "--name"},
      {{"space", "list", "extra"}, "unexpected argument 'extra' found"},
      {{"party", "add", "Example"}, "--kind"},
      {{"party", "add", "--kind", "organization", "X"}, "tip: a similar value exists: 'org'"},
      {{"party", "merge", "A"}, "ABSORBED"},
      {{"party", "link", "S", "P", "--role", "admin"},
       "[possible values: account, owner, billing, technical, security, contact]"},
      {{"project", "merge", "X"}, "ABSORBED"},
      {{"project", "edit", "ID", "--confidential", "yes"}, "[possible values: true, false]"},
      {{"project", "bogus"}, "unrecognized subcommand 'bogus'"},
  });
}

// Global options may stand before the command, after it or between its words, and give the same
// record from each place. A command that declares an option of the same name takes over that name
// for the words that follow it.
TEST(Parse, GlobalOptionsAtAnyDepth) {
  testing::CleanEnv env;
  // Three spellings of one request: after the name, before the command, and attached between the
  // command and its name.
  const std::vector<V> same = {
      {"get", "NAME", "--vault", "/tmp/v.tresk"},
      {"--vault", "/tmp/v.tresk", "get", "NAME"},
      {"get", "--vault=/tmp/v.tresk", "NAME"},
  };
  for (const auto& args : same) {
    auto got = parse(args);
    ASSERT_TRUE(got) << joined(args) << got.error().text;
    EXPECT_EQ(got->vault, std::filesystem::path("/tmp/v.tresk")) << joined(args);
    EXPECT_TRUE(got->cmd == Cmd(Get{.name = "NAME"})) << joined(args);
  }
  // The flag stands between DB and `user`, two positionals of a nested command, so picking it out
  // must not break up the words around it.
  auto deep = parse({"field", "set", "DB", "--passphrase-stdin", "user", "--vault", "./v"});
  ASSERT_TRUE(deep) << deep.error().text;
  EXPECT_TRUE(deep->passphrase_stdin);
  EXPECT_EQ(deep->vault, std::filesystem::path("./v"));
  // The flag notes a request and leaves `passphrase` unset; the two are separate members of the
  // record.
  EXPECT_FALSE(deep->passphrase);

  auto stdin_flag = parse({"--passphrase-stdin", "status"});
  ASSERT_TRUE(stdin_flag);
  EXPECT_TRUE(stdin_flag->passphrase_stdin);
  EXPECT_FALSE(stdin_flag->passphrase);

  auto pass = parse({"space", "edit", "S", "--passphrase", "hunter2 two", "--order", "1"});
  ASSERT_TRUE(pass) << pass.error().text;
  // The line being accepted does not mean that a passphrase was found, and reading through an
  // empty optional is undefined, hence a second assertion.
  ASSERT_TRUE(pass->passphrase);
  EXPECT_EQ(pass->passphrase->view(), "hunter2 two");

  // A path is taken as the OS passed it.
  auto raw_path = parse({"--vault", "/tmp/\xff.tresk", "status"});
  ASSERT_TRUE(raw_path) << raw_path.error().text;
  // Comparing native() checks the stored bytes themselves. 0xFF cannot be part of UTF-8, so a
  // check or conversion of the encoding on the way would show up here.
  EXPECT_EQ(raw_path->vault->native(), "/tmp/\xff.tresk");

  // Within `import 1password`, `--vault` is the 1Password vault's name.
  auto shadowed = parse({"--vault", "/v", "import", "1password", "--vault", "Work"});
  ASSERT_TRUE(shadowed) << shadowed.error().text;
  // The first `--vault` comes before `import` and sets the global option; the second comes after
  // `1password`, which declares its own. Both values survive, and the line is not refused for
  // giving an option twice.
  EXPECT_EQ(shadowed->vault, std::filesystem::path("/v"));
  EXPECT_TRUE(shadowed->cmd == Cmd(Import{imports::OnePassword{.vault = "Work"}}));
}

// Global does not mean that each root option works everywhere: `--version` is answered at the
// root, but `status --version` is refused. A global option does not stand in for a command either,
// so `--vault /a` alone lacks a subcommand. After `--` the word `status` is a plain argument, and
// the root takes none.
TEST(Parse, RefusalsOfTheGlobalOptions) {
  expect_refused({
      {{"--vault", "/a"}, "subcommand"},
      {{"status", "--version"}, "unexpected argument '--version' found"},
      {{"status", "-V"}, "unexpected argument '-V' found"},
      {{"--vault", "a", "--vault", "b", "status"}, "--vault"},
      {{"status", "--vault"}, "a value is required for '--vault <VAULT>'"},
      {{"status", "--vault="}, "a value is required for '--vault <VAULT>'"},
      {{"--passphrase-stdin=1", "status"}, "unexpected value '1' for '--passphrase-stdin'"},
      {{"--passphrase", "a", "--passphrase", "b", "status"}, "cannot be used multiple times"},
      {{"--", "status"}, "unexpected argument 'status' found"},
  });
}

// Covers the order in which a value is found: the option on the line first, then the variable,
// then nothing. The braces end each ScopedEnv before the next block begins.
TEST(Parse, EnvironmentFallbacks) {
  testing::CleanEnv clean;
  {
    testing::ScopedEnv vault("TRESK_VAULT_PATH", "/a");
    auto from_env = parse({"status"});
    ASSERT_TRUE(from_env);
    EXPECT_EQ(from_env->vault, std::filesystem::path("/a"));
    // read_without_parser looks at the variable when the line gave the option no words, so `/b` on
    // the line wins over `/a` in the environment.
    auto option_wins = parse({"--vault", "/b", "status"});
    ASSERT_TRUE(option_wins);
    EXPECT_EQ(option_wins->vault, std::filesystem::path("/b"));
  }
  {
    // An empty variable counts as unset. If it were passed on as a value, this line would fail the
    // way `--vault=` does, since an empty path is refused.
    testing::ScopedEnv empty("TRESK_VAULT_PATH", "");
    auto got = parse({"status"});
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->vault);
  }
  {
    testing::ScopedEnv pass("TRESK_PASSPHRASE", "from env");
    // The variable and the flag do not exclude each other: the record holds both the passphrase
    // and the request for standard input, and the caller has to choose.
    auto from_env = parse({"--passphrase-stdin", "status"});
    ASSERT_TRUE(from_env);
    ASSERT_TRUE(from_env->passphrase);
    EXPECT_EQ(from_env->passphrase->view(), "from env");
    EXPECT_TRUE(from_env->passphrase_stdin);
    // An empty option differs from an empty variable: it was given, so it overrides `from env` and
    // the passphrase is present with no characters in it.
    auto option_wins = parse({"unlock", "--passphrase", ""});
    ASSERT_TRUE(option_wins);
    ASSERT_TRUE(option_wins->passphrase);
    EXPECT_EQ(option_wins->passphrase->view(), "");
  }
  {
    // 0xE9 opens a three-byte sequence in UTF-8, and here nothing follows it, so the value is
    // ill-formed and refused.
    testing::ScopedEnv bad("TRESK_PASSPHRASE", "caf\xe9");
    auto got = parse({"status"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status, 2);
    EXPECT_NE(got.error().text.find("TRESK_PASSPHRASE"), std::string::npos);
    // The message has to name the variable so that the user can find the fault, but the value is a
    // passphrase, so not even its readable part may appear.
    EXPECT_EQ(got.error().text.find("caf"), std::string::npos) << got.error().text;
  }
}

// Lines made from the declarations, for every command and group of the tree:
// given bare; with its required arguments; with each other argument added
// once, twice, attached, short, with a value it refuses or an empty one; with
// every argument at once (conflicts); with a required one left out; with the
// positionals after `--`; with global and secret options, help, and words too
// many.
std::vector<std::vector<std::string>> lines_of_the_tree() {
  using grammar::ArgSpec;
  using grammar::Form;
  using grammar::Kind;
  // Gives a value the argument should accept. A list yields its last entry here and its first in a
  // line of its own further down, so both ends are tried. An argument that splits gets two parts
  // around its separator, such as `a,b` for a comma, and other text holds a space to show that one
  // word stays one word.
  const auto sample = [](const ArgSpec& a) -> std::string {
    switch (a.kind) {
      case Kind::U32:
      case Kind::I64:
      case Kind::U64:
      case Kind::Usize: return "7";
      case Kind::List:
      case Kind::Bool: return std::string(a.list->entries.back().name);
      case Kind::Path: return "/p/v.tresk";
      default: return a.split != 0 ? std::string("a") + a.split + "b" : "x y";
    }
  };
  // Gives a value meant to be turned down: a number with a letter behind it, a name that is not in
  // the list, or bytes that are not UTF-8. Paths fall under the default as well and may hold such
  // bytes, so a line built from this can still be accepted. The comparison asks for agreement
  // between the readers, not for a refusal.
  const auto refused = [](const ArgSpec& a) -> std::string {
    switch (a.kind) {
      case Kind::U32:
      case Kind::I64:
      case Kind::U64:
      case Kind::Usize: return "7x";
      case Kind::List:
      case Kind::Bool: return "Bogus";
      default: return "caf\xe9";
    }
  };
  std::vector<std::vector<std::string>> lines;
  // The command words that lead to the command being visited, shared by the whole recursion. Each
  // push is undone after the sub-command returns, and the root adds no word.
  std::vector<std::string> path;
  // A lambda cannot call itself by its variable's name here, so it is handed itself as `self`. The
  // `void` must be spelled out, since a deduced return type would not yet be known at the
  // recursive call.
  const auto visit = [&](const auto& self, const grammar::CommandSpec& c) -> void {
    std::vector<std::string> options;      // required options, with their values
    std::vector<std::string> positionals;  // required positionals
    // Collects what each line needs in order to be complete. A required argument that is not
    // positional is taken to have a value, so its name and sample go in as a pair, while a
    // positional adds one word, even a variadic one.
    for (const ArgSpec& a : c.args) {
      if (!a.required) continue;
      if (a.form == Form::Positional) {
        positionals.push_back(sample(a));
      } else {
        options.push_back("--" + grammar::long_name(a));
        options.push_back(sample(a));
      }
    }
    // Puts a line together: the path, the required options, the words of the case, perhaps a `--`,
    // then the required positionals. As the case's words come before the positionals, any plain
    // word among them takes the first positional place and pushes the samples along.
    const auto line = [&](std::vector<std::string> more, bool dashdash = false, bool with_positionals = true) {
      std::vector<std::string> l = path;
      l.insert(l.end(), options.begin(), options.end());
      l.insert(l.end(), more.begin(), more.end());
      if (dashdash) l.emplace_back("--");
      if (with_positionals) l.insert(l.end(), positionals.begin(), positionals.end());
      lines.push_back(std::move(l));
    };
    // At the root the path is empty, so this is also the line of a user who typed nothing after
    // the program's name.
    lines.push_back(path);
    line({});
    line({}, /*dashdash=*/true);
    line({"--vault", "/v"});
    // Gives the option twice in its two spellings, so that a repeat has to be noticed whether the
    // value is attached or apart.
    line({"--vault=/a", "--vault", "/b"});
    line({"--passphrase", "p w", "--passphrase-stdin"});
    line({"-h"});
    line({"--help"});
    line({"extra", "words"});
    line({"--bogus"});
    // Gathers one use of each optional flag and option for a single line after the loop. Required
    // ones stay out because line() adds them anyway.
    std::vector<std::string> every;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& a = c.args[i];
      const std::string name = "--" + grammar::long_name(a);
      std::vector<std::string> one;
      if (a.form == Form::Flag) {
        one = {name};
        line({name, name});
      } else if (a.form == Form::Option) {
        one = {name, sample(a)};
        // For a required option line() has already put in one pair, so this line and the next few
        // give it a second time.
        line({name + "=" + sample(a)});
        line({name, sample(a), name, sample(a)});
        line({name, refused(a)});
        line({name, ""});
        // Brackets around text with commas are a notation that CLI11 can take for several values,
        // which makes this a word on which the two readings could part.
        line({name, "[a,b]"});
        // The first `--` is a value, being attached by `=`, and the second ends the options. A
        // reader that mixed them up would give a different record or error.
        line({name + "=--", "--"});
        if (a.list != nullptr) line({name, std::string(a.list->entries.front().name)});
        if (a.short_name != 0) line({std::string("-") + a.short_name, sample(a)});
      } else if (!a.required) {
        line({sample(a)});
        line({refused(a)});
        line({"--", "[a,b]"});
      } else {
        // The refused word takes the command's first positional place, and the valid samples
        // follow behind the `--`, so a line may have both a bad value and a word too many.
        line({refused(a), "--"});
      }
      // A lone `-` begins like an option but names none, so it is put in the middle of a variadic
      // argument's words.
      if (a.arity == grammar::Arity::OneOrMore) line({sample(a), "-", "b"}, /*dashdash=*/true);
      if (a.required) {
        // Left out.
        std::vector<std::string> kept_options, kept_positionals;
        // Walks `positionals` in step with `j`. It has to advance for the left-out argument too:
        // with two required positionals and the first left out, positionals[0] is passed over and
        // positionals[1] kept. Without that step the wrong sample would be used.
        std::size_t p = 0;
        for (std::size_t j = 0; j < c.args.size(); ++j) {
          const ArgSpec& b = c.args[j];
          if (!b.required) continue;
          if (b.form == Form::Positional) {
            if (j != i) kept_positionals.push_back(positionals[p]);
            ++p;
          } else if (j != i) {
            kept_options.push_back("--" + grammar::long_name(b));
            kept_options.push_back(sample(b));
          }
        }
        // Built by hand, since line() would put the missing argument back in.
        std::vector<std::string> l = path;
        l.insert(l.end(), kept_options.begin(), kept_options.end());
        l.insert(l.end(), kept_positionals.begin(), kept_positionals.end());
        lines.push_back(std::move(l));
      } else if (!one.empty()) {
        line(one);
        every.insert(every.end(), one.begin(), one.end());
      }
    }
    // Options that exclude each other meet on this line, so several complaints are possible and
    // both readings must settle on the same one.
    if (!every.empty()) line(every);
    for (const grammar::CommandSpec* sub : c.subs) {
      path.emplace_back(sub->name);
      self(self, *sub);
      path.pop_back();
    }
  };
  // Starts from the same declaration that parse.cpp hands to the walk, so the generated lines and
  // the lines read share one tree.
  visit(visit, grammar::spec_of<Cli>());
  return lines;
}

// A line that needs nothing of the parser is read without it; for every line
// made from the tree, under the variables the parser reads, the result must
// be the parser's own, and for most the parser must not be needed.
TEST(Parse, LinesReadWithoutTheParserReadAsTheParserReadsThem) {
  testing::CleanEnv clean;
  const auto lines = lines_of_the_tree();
  // Guards the generator. If it yielded few lines or none, the comparisons below would pass with
  // next to nothing tested.
  ASSERT_GT(lines.size(), 1500u);
  std::size_t read_alone = 0;
  // Reads each line three ways: `parsed` goes through CLI11 whatever the line, `alone` does
  // without it or gives nothing, and `quick` is the public entry, which picks between them. The
  // first is the reference for the other two.
  const auto compare = [&](std::string_view setting) {
    // Reset for each setting, so the count belongs to the latest call and has to be read before
    // the next one.
    read_alone = 0;
    for (const auto& words : lines) {
      const V args(words.begin(), words.end());
      auto parsed = detail::parse_command_line_with_parser(args);
      auto alone = detail::parse_command_line_without_parser(args);
      auto quick = parse_command_line(args);
      // `alone` is an optional around an expected. An empty optional means the line needs CLI11
      // and is skipped as a null pointer; an inner error means that the line was answered with a
      // stop, which is compared like the rest.
      for (const auto* got : {&quick, alone ? &*alone : nullptr}) {
        if (got == nullptr) continue;
        ASSERT_EQ(got->has_value(), parsed.has_value())
            << joined(args) << " " << setting << "\n"
            << (parsed ? got->error().text : parsed.error().text);
        if (*got) {
          // The first star follows the pointer and the second opens the expected. This compares
          // the entire record, global options included, unlike the table tests.
          EXPECT_TRUE(**got == *parsed) << joined(args) << " " << setting;
        } else {
          // Help and version pages come this way too, so status and text must agree for them as
          // much as for usage errors.
          EXPECT_EQ(got->error().status, parsed.error().status) << joined(args) << " " << setting;
          EXPECT_EQ(got->error().text, parsed.error().text) << joined(args) << " " << setting;
        }
      }
      // A line that the walk answers, such as `--help`, also fills `alone`, although
      // read_without_parser did not run. Asking for an accepted record keeps those out of the
      // count.
      if (alone && parsed) ++read_alone;
    }
  };
  compare("with a clean environment");
  // Without this floor the quick reading could give up on each line and the test would still pass,
  // since `quick` would then go through CLI11 and agree with it. More than a quarter of the lines
  // must be accepted without the parser.
  EXPECT_GT(read_alone, lines.size() / 4);
  {
    testing::ScopedEnv vault("TRESK_VAULT_PATH", "/from/env");
    compare("with TRESK_VAULT_PATH");
  }
  {
    // Puts bytes that are not UTF-8 into a path that comes from a variable, where the two readers
    // fetch the value by different code.
    testing::ScopedEnv vault("TRESK_VAULT_PATH", "caf\xe9");
    compare("with TRESK_VAULT_PATH not UTF-8");
  }
  {
    // read_without_parser skips a variable that is empty, and this setting checks that CLI11 does
    // the same.
    testing::ScopedEnv empty("TRESK_VAULT_PATH", "");
    testing::ScopedEnv pass("TRESK_PASSPHRASE", "from env");
    compare("with TRESK_PASSPHRASE and an empty TRESK_VAULT_PATH");
  }
}

// The lines that scripts and agents run most are read without the parser.
TEST(Parse, CommonLinesNeedNoParser) {
  testing::CleanEnv clean;
  // A variable in the environment must not by itself send a line to CLI11. read_without_parser
  // gives up over one when it belongs to a flag or holds a value the argument refuses.
  testing::ScopedEnv socket("TRESK_SOCKET", "/tmp/s");
  const std::vector<V> lines = {
      {"status"},
      {"--version"},
      {"get", "STRIPE_KEY", "--force-stdout"},
      {"get", "DB", "--vault", "/v"},
      {"list"},
      {"describe", "DB"},
      {"run", "--only", "DB", "--", "env"},
      {"add", "DB", "--field", "username", "--field", "password", "--kind", "login"},
      {"history", "restore", "DB", "1"},
      {"import", "bitwarden", "f.json", "--on-conflict", "skip"},
      {"--passphrase-stdin", "unlock"},
      {"field", "set", "DB", "f", "--", "-x"},
  };
  for (const auto& args : lines) {
    auto alone = detail::parse_command_line_without_parser(args);
    // An empty optional is the failure looked for here. `--version` counts as answered, although
    // what it gives is a stop and not a record.
    ASSERT_TRUE(alone) << joined(args) << " needed the parser";
    auto parsed = detail::parse_command_line_with_parser(args);
    ASSERT_EQ(alone->has_value(), parsed.has_value()) << joined(args);
    // `--version` ends in an error on both sides, so there is no record to compare and the
    // agreement checked above has to do.
    if (parsed) {
      EXPECT_TRUE(**alone == *parsed) << joined(args);
    }
  }
}

// The passphrase, the sync token and the pairing code are never echoed.
TEST(Parse, SecretValuesStayOutOfMessages) {
  testing::CleanEnv env;
  // The lines fail for different reasons, each a chance to quote the value: bytes that are not
  // UTF-8, a value with a dash that reads as an option, and a misspelled option with its value
  // attached.
  const std::vector<V> lines = {
      {"--passphrase", "s3cr\xfft", "status"},       {"--passphrase", "--s3cret", "status"},
      {"sync", "configure", "--token", "--s3cret"},  {"sync", "configure", "--token", "t\xffk3n"},
      {"pair", "accept-start", "--code", "-s3cret"},
      {"--pasphrase=s3cret", "status"},
  };
  for (const auto& args : lines) {
    auto got = parse(args);
    ASSERT_FALSE(got) << joined(args);
    // Looks for pieces beside the bad byte, not for the whole value. A message that showed
    // `s3cr\xfft` with the byte escaped would no longer match the full secret, but it would still
    // contain `s3cr`; `k3n` does the same for the token.
    EXPECT_EQ(got.error().text.find("s3cr"), std::string::npos) << got.error().text;
    EXPECT_EQ(got.error().text.find("k3n"), std::string::npos) << got.error().text;
  }
  // Help names the variable behind an option, and a page that also printed its current value would
  // give the passphrase away, so one is set before asking for help.
  testing::ScopedEnv pass("TRESK_PASSPHRASE", "env-s3cret");
  auto help = parse({"--help"});
  // Help is a stop and comes back on the error side; status 0 is what sets it apart from a
  // refusal.
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  EXPECT_NE(help.error().text.find("[env: TRESK_PASSPHRASE]"), std::string::npos) << help.error().text;
  EXPECT_EQ(help.error().text.find("env-s3cret"), std::string::npos);
}

// command_path works from the parsed record, not from the typed words. `history` may stand without
// a sub-command, so append_path ends after one word there and goes on to `history restore` when
// the group holds one.
TEST(Parse, CommandPathNamesTheWords) {
  testing::CleanEnv env;
  // Names and values are left out, so `import 1pux f` gives `import 1pux`. The words are the
  // declared command names, which can differ from the C++ type, here OnePux.
  const std::vector<std::pair<V, std::string_view>> cases = {
      {{"status"}, "status"},
      {{"field", "set", "A", "b"}, "field set"},
      {{"history"}, "history"},
      {{"history", "restore", "A", "1"}, "history restore"},
      {{"import", "1pux", "f"}, "import 1pux"},
      {{"passphrase", "restash-keychain"}, "passphrase restash-keychain"},
  };
  for (const auto& [args, path] : cases) {
    auto got = parse(args);
    ASSERT_TRUE(got) << joined(args);
    EXPECT_EQ(command_path(got->cmd), path);
  }
}

}  // namespace
}  // namespace tresk::cli
