// The secret commands of `tresk` against a real `treskd`: what the user sees
// and what the daemon stored, read back through the same tool (list,
// describe, field ls, get) or, where an agent is the other side, through the
// requests tresk-exec sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "real_vault.hpp"
#include "tresk/proto/wire/refusals.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

using SecretsReal = RealVaultTest;

// ---------------------------------------------------------------------------
// add

TEST_F(SecretsReal, EveryKindIsStoredWithItsFieldsAndListedInOrder) {
  struct Kind {
    std::string word, shown;
  };
  const std::vector<Kind> kinds{{"api-key", "ApiKey"},   {"password", "Password"},      {"token", "Token"},
                                {"env", "Env"},          {"ssh-key", "SshKey"},         {"cert", "Cert"},
                                {"generic", "Generic"},  {"login", "Login"},            {"database", "Database"},
                                {"cloud", "Cloud"},      {"credit-card", "CreditCard"}, {"identity", "Identity"},
                                {"wifi", "Wifi"},        {"secure-note", "SecureNote"}};
  std::string expected_list;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string name = "K" + std::to_string(i);
    add(name, "value-" + std::to_string(i), {"--kind", kinds[i].word});
    const Result set = tresk({"field", "set", name, "remark", "--kind", "note", "--label", "Where from"},
                             "note-" + std::to_string(i) + "\n");
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Set '" + name + ".remark' — reference it as {{" + name + ".remark}}.\n");
    expected_list += name + std::string(24 - name.size(), ' ') + " " + kinds[i].shown + "\n";
  }
  // The daemon keeps the order in which the secrets were added.
  EXPECT_EQ(tresk({"list"}).out, expected_list);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string name = "K" + std::to_string(i);
    EXPECT_EQ(value_of(name), "value-" + std::to_string(i)) << kinds[i].word;
    const Result ls = tresk({"field", "ls", name});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_TRUE(has(ls.out, "  remark               note       Where from\n")) << kinds[i].word << "\n" << ls.out;
  }
  // Required fields that the stored kind lacks are pointed out.
  EXPECT_TRUE(has(tresk({"field", "ls", "K8"}).out,
                  "  Missing for a `Database`: username, host\n  Add one with: tresk field set K8 username\n"));
  EXPECT_TRUE(has(tresk({"field", "ls", "K10"}).out, "  Missing for a `Credit card`: cardholder, cvv, expiration\n"));
}

TEST_F(SecretsReal, AddReadsAWholeFileFromStandardInput) {
  const std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----\n\n";
  const fs::path file = home_.dir() / "id_test";
  write_file(file, pem);
  const Result r = tresk_sh("exec \"$0\" add DEPLOY_KEY --kind ssh-key < '" + file.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Stored 'DEPLOY_KEY' via daemon.\n");
  // One final line feed goes; the blank line before it stays.
  EXPECT_EQ(value_of("DEPLOY_KEY"), pem.substr(0, pem.size() - 1));
  // Bytes that are not UTF-8 are stored as they are and refused on output.
  write_file(file, std::string("\xff\xfe\x00\x01", 4));
  ASSERT_EQ(tresk_sh("exec \"$0\" add BLOB < '" + file.string() + "'").status, 0);
  const Result get = run_with_terminal(home_, {"get", "BLOB", "--force-stdout"}, {kRealPass});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.err, "error: secret value is not valid UTF-8; use --to file when available\n");
  EXPECT_EQ(get.out, "");
}

TEST_F(SecretsReal, AddOnATerminalAsksForTheFieldsAndTheDaemonKeepsThem) {
  const std::string seed = "JBSWY3DPEHPK3PXP";
  {
    PtySession add(home_, {"add", "SITE", "--kind", "login", "--field", "otp:totp:2FA seed", "--field",
                           "url:url:Sign-in page"},
                   {kRealPass});
    ASSERT_TRUE(add.expect("Value (input hidden): "));
    ASSERT_TRUE(add.echo_turned_off());
    add.send("hunter2\n");
    ASSERT_TRUE(add.expect("2FA seed (blank to skip): "));
    add.send(seed + "\n");
    ASSERT_TRUE(add.expect("Sign-in page (blank to skip): "));
    add.send("https://example.com/login\n");
    ASSERT_TRUE(add.expect("Username / email (blank to skip): "));
    add.send("  alice@example.com \n");
    EXPECT_EQ(add.wait(), 0);
    EXPECT_TRUE(has(add.transcript(),
                    "Stored 'SITE' via daemon.\r\n  3 field(s) stored — use {{SITE.<slug>}} to reference one.\r\n"))
        << add.transcript();
    for (std::string_view typed : {"hunter2", "JBSWY3DP", "alice@"}) EXPECT_FALSE(has(add.transcript(), typed));
  }
  EXPECT_EQ(tresk({"field", "ls", "SITE"}).out,
            "SITE  (Login)\n"
            "  (primary)            value      Password\n"
            "  otp                  totp       2FA seed\n"
            "  url                  url        Sign-in page\n"
            "  username             text       \n");
  EXPECT_EQ(value_of("SITE"), "hunter2");
  // The answers were trimmed; the seed gives TOTP codes, not itself.
  EXPECT_EQ(released(agent_resolve(home_.socket(), "SITE", std::nullopt, "username")), "alice@example.com");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "SITE", std::nullopt, "url")), "https://example.com/login");
  const std::time_t before = std::time(nullptr);
  const std::string code = released(agent_resolve(home_.socket(), "SITE", std::nullopt, "otp"));
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(code.size(), 6u) << code;
  // oathtool's code for every 30 s step the request may have fallen in.
  std::vector<std::string> expected;
  for (std::time_t t = before - before % 30; t <= after; t += 30) {
    const Result o = run(home_, {"--totp", "-b", "-N", "@" + std::to_string(t), seed}, {.program = "/usr/bin/oathtool"});
    ASSERT_EQ(o.status, 0) << o.err;
    expected.push_back(o.out.substr(0, o.out.find('\n')));
  }
  EXPECT_NE(std::find(expected.begin(), expected.end(), code), expected.end()) << code;

  // A blank answer skips the field.
  {
    PtySession add(home_, {"add", "BARE", "--kind", "login"}, {kRealPass});
    ASSERT_TRUE(add.expect("Value (input hidden): "));
    add.send("pw\n");
    ASSERT_TRUE(add.expect("Username / email (blank to skip): "));
    add.send("   \n");
    EXPECT_EQ(add.wait(), 0);
    EXPECT_FALSE(has(add.transcript(), "field(s) stored")) << add.transcript();
  }
  EXPECT_TRUE(has(tresk({"field", "ls", "BARE"}).out, "  (no sub-fields)\n"));
}

TEST_F(SecretsReal, AnIdentityMakesAPasswordALoginOnlyWhenAnswered) {
  for (const auto& [name, answer, kind] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"WITH_EMAIL", "me@example.com", "Login"}, {"WITHOUT", "", "Password"}}) {
    PtySession add(home_, {"add", name, "--kind", "password", "--field", "email"}, {kRealPass});
    ASSERT_TRUE(add.expect("Value (input hidden): "));
    add.send("pw\n");
    ASSERT_TRUE(add.expect("email (blank to skip): "));
    add.send(answer + "\n");
    EXPECT_EQ(add.wait(), 0);
    EXPECT_EQ(has(add.transcript(), "  Typed as `login` because it carries an identity.\r\n"), kind == "Login")
        << add.transcript();
    EXPECT_TRUE(has(tresk({"describe", name}).out, "kind:       " + kind + "\n")) << name;
  }
}

TEST_F(SecretsReal, AddErrorsReachTheUserAndStoreNothing) {
  add("DUP", "first");
  Result r = tresk({"add", "DUP"}, "second");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: A secret with that name already exists")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(value_of("DUP"), "first");
  // Field prompts need a terminal; without one nothing is stored.
  r = tresk({"add", "NO_TTY", "--field", "username"}, "v");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tresk({"list"}).out, "DUP                      Generic\n");
}

// ---------------------------------------------------------------------------
// get

TEST_F(SecretsReal, GetReleasesOnlyPastTheGuard) {
  add("API", "it's-a-secret");
  // A pipe without --force-stdout, no terminal at all, or an agent marker:
  // refused before the daemon is asked.
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{"get", "API"}, {}},
           {{"get", "API", "--force-stdout"}, {}},
           {{"get", "API", "--force-stdout"}, {"CLAUDECODE=1"}}}) {
    const Result r = tresk(args, std::nullopt, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: refusing to print 'API'")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const Result piped = run_with_terminal(home_, {"get", "API"}, {kRealPass});
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(piped.err.starts_with("error: refusing to print 'API' to a non-terminal stdout")) << piped.err;
  EXPECT_FALSE(has(tresk({"describe", "API"}).out, "resolve=")) << "a refused get reached the daemon";
  const Result forced = run_with_terminal(home_, {"get", "API", "--force-stdout"}, {kRealPass});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "it's-a-secret\n");
  EXPECT_EQ(forced.err, "");
  {
    PtySession env(home_, {"get", "API", "--to", "env"}, {kRealPass});
    EXPECT_EQ(env.wait(), 0);
    EXPECT_EQ(env.transcript(), "export TR_API='it'\\''s-a-secret'\r\n");
  }
  {
    PtySession plain(home_, {"get", "API"}, {kRealPass});
    EXPECT_EQ(plain.wait(), 0);
    EXPECT_EQ(plain.transcript(), "it's-a-secret\r\n");
  }
  // Each release is in the usage the daemon reports.
  const std::string describe = tresk({"describe", "API"}).out;
  EXPECT_TRUE(has(describe, "\nby tool:    resolve=3, ")) << describe;
  EXPECT_TRUE(has(describe, "\nlast use:   20")) << describe;

  // The daemon's refusals.
  Result r = run_with_terminal(home_, {"get", "MISSING", "--force-stdout"}, {kRealPass});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;
  ASSERT_EQ(tresk({"lock"}).status, 0);
  r = run_with_terminal(home_, {"get", "API", "--force-stdout"}, {kRealPass});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: The vault is locked. Run `tresk unlock` first.\n");
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// list and describe

TEST_F(SecretsReal, ListFiltersByScopeInventoryEnvAndTier) {
  add("STRIPE_LIVE", "a", {"--kind", "api-key", "--scope", "billing", "--purpose", "charges"});
  add("STRIPE_TEST", "b", {"--kind", "api-key", "--scope", "billing"});
  add("DB", "c", {"--kind", "database", "--scope", "shop"});
  add("NOTE", "d", {"--kind", "secure-note"});
  ASSERT_EQ(tresk({"inventory", "STRIPE_LIVE", "--provider", "stripe", "--client", "Acme", "--project", "checkout"})
                .status,
            0);
  ASSERT_EQ(tresk({"inventory", "STRIPE_TEST", "--provider", "stripe", "--project", "checkout"}).status, 0);
  ASSERT_EQ(tresk({"inventory", "DB", "--provider", "supabase", "--client", "Acme"}).status, 0);
  ASSERT_EQ(tresk({"env", "STRIPE_LIVE", "prod"}).status, 0);
  ASSERT_EQ(tresk({"env", "STRIPE_TEST", "dev"}).status, 0);
  ASSERT_EQ(tresk({"tier", "STRIPE_TEST", "test"}).status, 0);
  ASSERT_EQ(tresk({"tier", "DB", "paid"}).status, 0);

  const std::string live = "STRIPE_LIVE              ApiKey  [billing]  — charges\n";
  const std::string test = "STRIPE_TEST              ApiKey  [billing]\n";
  const std::string db = "DB                       Database  [shop]\n";
  const std::string note = "NOTE                     SecureNote\n";
  for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"list"}, live + test + db + note},
           {{"list", "--scope", "billing"}, live + test},
           {{"list", "--scope", "bill"}, "(empty)\n"},
           {{"list", "--provider", "stripe"}, live + test},
           {{"list", "--client", "Acme"}, live + db},
           {{"list", "--project", "checkout"}, live + test},
           {{"list", "--env", "prod"}, live},
           {{"list", "--tier", "paid"}, db},
           {{"list", "--provider", "stripe", "--env", "dev"}, test},
           {{"list", "--provider", "stripe", "--tier", "paid"}, "(empty)\n"},
       }) {
    const Result r = tresk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string label;
    for (const auto& a : args) label += a + " ";
    EXPECT_EQ(r.out, expected) << label;
  }
  // The trash is not listed.
  ASSERT_EQ(tresk({"delete", "DB"}).status, 0);
  EXPECT_EQ(tresk({"list", "--client", "Acme"}).out, live);
}

TEST_F(SecretsReal, DescribeShowsEverythingButTheValueWithItsUsage) {
  add("DB", "pg-secret", {"--kind", "database", "--scope", "shop", "--purpose", "orders database"});
  ASSERT_EQ(tresk({"tag", "DB", "--add", "Prod", "--add", "orders"}).status, 0);
  ASSERT_EQ(tresk({"note", "DB", "rotated by ops"}).status, 0);
  ASSERT_EQ(tresk({"env", "DB", "prod"}).status, 0);
  ASSERT_EQ(tresk({"tier", "DB", "paid"}).status, 0);
  ASSERT_EQ(tresk({"inventory", "DB", "--provider", "supabase", "--account", "acct-1", "--owner", "ops@example.com",
                   "--dashboard", "https://app.supabase.com/p/1"})
                .status,
            0);
  ASSERT_EQ(tresk({"usage", "DB", "--platform", "Vercel", "--project-name", "shop", "--project-id", "prj_1", "--env",
                   "production", "--url", "https://shop.example.com"})
                .status,
            0);
  ASSERT_EQ(tresk({"link", "DB", "--label", "runbook", "--url", "https://wiki.example.com/db"}).status, 0);
  const Result rotation = tresk({"rotation", "DB", "30"});
  ASSERT_EQ(rotation.status, 0) << rotation.err;
  EXPECT_TRUE(has(rotation.out, "rotation:   every 30d — last ")) << rotation.out;
  // Whole days, truncated: the due time is a moment less than 30 days away.
  EXPECT_TRUE(has(rotation.out, " (in 29d)\n")) << rotation.out;

  // Two releases to the user and one refused agent resolve.
  ASSERT_EQ(value_of("DB"), "pg-secret");
  ASSERT_EQ(value_of("DB"), "pg-secret");
  ASSERT_EQ(tresk({"approval", "DB", "--mode", "never"}).status, 0);
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "DB")).starts_with("forbidden: ")) << daemon_log();

  const Result r = tresk({"describe", "DB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_lines(r.out, {"created:", "last_used:", "rotation:", "last use:", "by tool:", "usage 7d:",
                                   "usage 30d:"}),
            "name:       DB\n"
            "kind:       Database\n"
            "scope:      shop\n"
            "env:        prod\n"
            "tier:       paid\n"
            "purpose:    orders database\n"
            "tags:       orders, prod\n"
            "notes:      rotated by ops\n"
            "provider:   supabase\n"
            "account:    acct-1\n"
            "owner:      ops@example.com\n"
            "dashboard:  https://app.supabase.com/p/1\n"
            "usage:      vercel shop (prj_1) [production] https://shop.example.com\n"
            "link:       runbook → https://wiki.example.com/db\n");
  // Every audited call on the secret counts; the refused resolve as denied.
  EXPECT_TRUE(has(r.out, ", denied=1, error=0 (")) << r.out;
  EXPECT_TRUE(has(r.out, "resolve=3")) << r.out;
  EXPECT_TRUE(has(r.out, "\nlast use:   20")) << r.out;
  EXPECT_FALSE(has(r.out, "pg-secret"));
  // describe needs the daemon's answer about a known secret.
  const Result missing = tresk({"describe", "NOPE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("error: Not found")) << missing.err;
}

// ---------------------------------------------------------------------------
// history, rotate, delete, restore, trash, purge, merge

TEST_F(SecretsReal, RotateKeepsHistoryAndRestoreBringsValuesBack) {
  add("TOKEN", "v1");
  EXPECT_EQ(tresk({"history", "TOKEN"}).out, "TOKEN: no previous values.\n");
  Result r = tresk({"rotate", "TOKEN"}, "value-two\n");
  EXPECT_EQ(r.out, "Rotated 'TOKEN' via daemon.\n");
  ASSERT_EQ(tresk({"rotate", "TOKEN"}, "v-three").status, 0);
  EXPECT_EQ(value_of("TOKEN"), "v-three");
  r = tresk({"history", "TOKEN"});
  EXPECT_EQ(without_lines(r.out, {"  0 ", "  1 "}),
            "TOKEN: 2 previous value(s), most recent first\n"
            "  index  replaced at                length\n"
            "\n"
            "  Restore one with `tresk history restore TOKEN <index>`.\n");
  // Newest first, with the lengths of the replaced values.
  EXPECT_TRUE(has(r.out, "\n  0      ")) << r.out;
  EXPECT_TRUE(r.out.find(" 9\n") < r.out.find(" 2\n")) << r.out;

  r = tresk({"history", "restore", "TOKEN", "1"});
  EXPECT_EQ(r.out,
            "Restored previous value #1 of 'TOKEN'.\n"
            "  The value it replaced is now history #0 — `tresk history restore TOKEN 0` undoes this.\n");
  EXPECT_EQ(value_of("TOKEN"), "v1");
  // Restoring #0 twice returns to where the first restore began.
  ASSERT_EQ(tresk({"history", "restore", "TOKEN", "0"}).status, 0);
  EXPECT_EQ(value_of("TOKEN"), "v-three");
  ASSERT_EQ(tresk({"history", "restore", "TOKEN", "0"}).status, 0);
  EXPECT_EQ(value_of("TOKEN"), "v1");

  r = tresk({"history", "restore", "TOKEN", "99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(value_of("TOKEN"), "v1");
  r = tresk({"rotate", "NOPE"}, "x");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;
}

TEST_F(SecretsReal, DeleteRestoreTrashAndPurge) {
  add("OLD", "old-value");
  add("KEEP", "keep");
  EXPECT_EQ(tresk({"trash"}).out, "(trash empty)\n");
  Result r = tresk({"delete", "OLD"});
  EXPECT_EQ(r.out,
            "Soft-deleted 'OLD' (30-day grace). Run `tresk restore OLD` to undo, or `tresk delete OLD --purge` to "
            "permanently destroy it.\n");
  EXPECT_EQ(tresk({"list"}).out, "KEEP                     Generic\n");
  r = tresk({"trash"});
  EXPECT_TRUE(r.out.starts_with("OLD                      deleted=20")) << r.out;
  EXPECT_TRUE(has(r.out, "  purge_after=20")) << r.out;
  EXPECT_FALSE(has(r.out, "?")) << r.out;
  EXPECT_TRUE(value_of("OLD").starts_with("error: Not found")) << value_of("OLD");

  // A trashed name is not free for a new secret.
  r = tresk({"add", "OLD"}, "newer");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: A secret with that name already exists")) << r.err;
  r = tresk({"restore", "OLD"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Restored 'OLD'.\n");
  EXPECT_EQ(value_of("OLD"), "old-value");
  EXPECT_EQ(tresk({"trash"}).out, "(trash empty)\n");
  // Restoring what is live already is refused.
  r = tresk({"restore", "OLD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: A secret with that name already exists")) << r.err;
  ASSERT_EQ(tresk({"delete", "OLD"}).status, 0);

  // Purge: a wrong answer purges nothing, the name with blanks does.
  {
    PtySession purge(home_, {"delete", "OLD", "--purge"}, {kRealPass});
    ASSERT_TRUE(purge.expect("> "));
    purge.send("old\n");
    EXPECT_EQ(purge.wait(), 1);
    EXPECT_TRUE(has(purge.transcript(), "error: confirmation mismatch (typed 'old', expected 'OLD') — nothing purged"))
        << purge.transcript();
  }
  EXPECT_TRUE(has(tresk({"trash"}).out, "OLD ")) << tresk({"trash"}).out;
  {
    PtySession purge(home_, {"delete", "OLD", "--purge"}, {kRealPass});
    ASSERT_TRUE(purge.expect("Permanently purge 'OLD'?"));
    ASSERT_TRUE(purge.expect("> "));
    purge.send("  OLD \n");
    EXPECT_EQ(purge.wait(), 0);
    EXPECT_TRUE(has(purge.transcript(), "Purged 'OLD' permanently.\r\n")) << purge.transcript() << daemon_log();
  }
  r = tresk({"restore", "OLD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;
  EXPECT_EQ(tresk({"list"}).out, "KEEP                     Generic\n");

  // A live secret is purged in the same one confirmed step, trash skipped.
  add("LIVE", "live-value");
  {
    PtySession purge(home_, {"delete", "LIVE", "--purge"}, {kRealPass});
    ASSERT_TRUE(purge.expect("> "));
    purge.send("LIVE\n");
    EXPECT_EQ(purge.wait(), 0);
    EXPECT_TRUE(has(purge.transcript(), "Purged 'LIVE' permanently.\r\n")) << purge.transcript() << daemon_log();
  }
  EXPECT_EQ(tresk({"list"}).out, "KEEP                     Generic\n");
  EXPECT_EQ(tresk({"trash"}).out, "(trash empty)\n");
}

TEST_F(SecretsReal, MergeMovesAValueIntoAFieldInsideTheStore) {
  add("NAMECOM_USER", "alice");
  add("NAMECOM_API_TOKEN", "tok-123", {"--kind", "api-key"});
  Result r = tresk({"merge", "NAMECOM_USER", "into", "NAMECOM_API_TOKEN.username", "--label", "Account"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Merged 'NAMECOM_USER' into 'NAMECOM_API_TOKEN.username'.\n"
            "  Reference it as {{NAMECOM_API_TOKEN.username}}.\n"
            "  'NAMECOM_USER' kept, so any existing {{NAMECOM_USER}} still resolves.\n");
  EXPECT_TRUE(has(tresk({"field", "ls", "NAMECOM_API_TOKEN"}).out, "  username             text       Account\n"));
  EXPECT_EQ(released(agent_resolve(home_.socket(), "NAMECOM_API_TOKEN", std::nullopt, "username")), "alice");
  EXPECT_EQ(value_of("NAMECOM_USER"), "alice");

  // A sub-field as the source, consumed.
  ASSERT_EQ(tresk({"field", "set", "NAMECOM_USER", "pin", "--kind", "password"}, "4321").status, 0);
  r = tresk({"merge", "NAMECOM_USER", "into", "NAMECOM_API_TOKEN.pin", "--source-field", "pin", "--kind", "password",
             "--consume"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  'NAMECOM_USER' moved to the trash — `tresk restore NAMECOM_USER` undoes that.\n"));
  EXPECT_EQ(released(agent_resolve(home_.socket(), "NAMECOM_API_TOKEN", std::nullopt, "pin")), "4321");
  EXPECT_EQ(tresk({"list"}).out, "NAMECOM_API_TOKEN        ApiKey\n");
  EXPECT_TRUE(has(tresk({"trash"}).out, "NAMECOM_USER")) << tresk({"trash"}).out;

  r = tresk({"merge", "GHOST", "into", "NAMECOM_API_TOKEN.x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(SecretsReal, FieldEditAndRemoveKeepTheValue) {
  add("ACME", "pw", {"--kind", "login"});
  ASSERT_EQ(tresk({"field", "set", "ACME", "user"}, "bob").status, 0);
  Result r = tresk({"field", "edit", "ACME", "user", "--new-name", "username", "--new-kind", "email", "--new-label",
                    "Sign-in"});
  EXPECT_EQ(r.out,
            "Renamed 'ACME.user' to 'ACME.username' — value preserved. Any existing {{ACME.user}} no longer "
            "resolves.\n");
  EXPECT_EQ(tresk({"field", "ls", "ACME"}).out,
            "ACME  (Login)\n  (primary)            value      Password\n  username             email      Sign-in\n");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "ACME", std::nullopt, "username")), "bob");
  r = tresk({"field", "edit", "ACME", "username", "--clear-label"});
  EXPECT_EQ(r.out, "Updated 'ACME.username' — value preserved.\n");
  EXPECT_TRUE(has(tresk({"field", "ls", "ACME"}).out, "  username             email      \n"));
  r = tresk({"field", "rm", "ACME", "username"});
  EXPECT_EQ(r.out, "Removed 'ACME.username'.\n");
  const std::string gone = released(agent_resolve(home_.socket(), "ACME", std::nullopt, "username"));
  EXPECT_TRUE(gone.starts_with("not_found: ")) << gone;
  r = tresk({"field", "rm", "ACME", "username"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// render

TEST_F(SecretsReal, RenderWritesTheFileInsideAGitRepository) {
  add("DB_URL", "postgres://u:p@h/db");
  add("SMTP", "smtp-pass", {"--kind", "login"});
  ASSERT_EQ(tresk({"field", "set", "SMTP", "username"}, "mailer").status, 0);
  const fs::path repo = home_.dir() / "app";
  fs::create_directories(repo);
  ASSERT_EQ(run(home_, {"-C", repo.string(), "init", "-q"}, {.program = "/usr/bin/git"}).status, 0);
  write_file(repo / "env.tpl", "DATABASE_URL={{DB_URL}}\nSMTP_USER={{SMTP.username}}\nSMTP_PASS={{SMTP}}\n");

  Result r = tresk_sh("cd '" + repo.string() + "' && exec \"$0\" render env.tpl .env");
  ASSERT_EQ(r.status, 0) << r.err << daemon_log();
  // Three placeholders: a sub-field counts on its own.
  EXPECT_EQ(r.out, "✓ Rendered 3 secret(s) into " + (repo / ".env").string() +
                       " (added to .gitignore)\n"
                       "  Agents are blocked from reading it back. Delete it when the tool no longer needs it.\n");
  EXPECT_EQ(read_file(repo / ".env"), "DATABASE_URL=postgres://u:p@h/db\nSMTP_USER=mailer\nSMTP_PASS=smtp-pass\n");
  EXPECT_EQ((fs::status(repo / ".env").permissions() & (fs::perms::group_all | fs::perms::others_all)),
            fs::perms::none);
  EXPECT_EQ(run(home_, {"-C", repo.string(), "check-ignore", "-q", ".env"}, {.program = "/usr/bin/git"}).status, 0);
  // A second render neither repeats the entry nor needs it.
  ASSERT_EQ(tresk_sh("cd '" + repo.string() + "' && exec \"$0\" render env.tpl .env").status, 0);
  EXPECT_EQ(read_file(repo / ".gitignore"), ".env\n.*.tresk-*.tmp\n");

  // Without the entry, and outside a repository.
  r = tresk({"render", (repo / "env.tpl").string(), (repo / "other.env").string(), "--no-gitignore"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("✓ Rendered 3 secret(s) into " + (repo / "other.env").string() + "\n")) << r.out;
  EXPECT_EQ(read_file(repo / ".gitignore"), ".env\n.*.tresk-*.tmp\n");

  // A placeholder that resolves to nothing writes nothing.
  write_file(repo / "bad.tpl", "X={{NOT_THERE}}\n");
  r = tresk({"render", (repo / "bad.tpl").string(), (repo / "bad.env").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_FALSE(fs::exists(repo / "bad.env"));
}

// ---------------------------------------------------------------------------
// metadata, inventory, usage

TEST_F(SecretsReal, MetadataEditsAreStoredAndCleared) {
  add("K", "v", {"--scope", "old-scope"});
  Result r = tresk({"tag", "K", "--add", "Billing", "--add", "billing", "--add", "ci"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "tags:       billing, ci\n")) << r.out;
  EXPECT_FALSE(has(r.out, "usage")) << "no statistics after an edit";
  r = tresk({"tag", "K", "--remove", "CI"});
  EXPECT_TRUE(has(r.out, "tags:       billing\n")) << r.out;
  r = tresk({"scope", "K", "new-scope"});
  EXPECT_TRUE(has(r.out, "scope:      new-scope\n")) << r.out;
  r = tresk({"purpose", "K", "deploys"});
  EXPECT_TRUE(has(r.out, "purpose:    deploys\n")) << r.out;
  r = tresk({"note", "K", "from the old server"});
  EXPECT_TRUE(has(r.out, "notes:      from the old server\n")) << r.out;
  r = tresk({"env", "K", "staging"});
  EXPECT_TRUE(has(r.out, "env:        staging\n")) << r.out;
  r = tresk({"tier", "K", "free"});
  EXPECT_TRUE(has(r.out, "tier:       free\n")) << r.out;

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"scope", "K", "--clear"}, {"purpose", "K", "--clear"}, {"note", "K", "--clear"},
           {"env", "K", "--clear"},   {"tier", "K", "--clear"},    {"tag", "K", "--remove", "billing"}}) {
    r = tresk(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(without_lines(tresk({"describe", "K"}).out, {"created:", "usage 7d:", "usage 30d:", "by tool:"}),
            "name:       K\nkind:       Generic\n");
  r = tresk({"note", "MISSING", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;
}

TEST_F(SecretsReal, RotationScheduleAndQueue) {
  add("SOON", "v");
  add("LATER", "v");
  add("NONE", "v");
  Result r = tresk({"rotation-queue"});
  EXPECT_EQ(r.out, "nothing due within 14 days (only secrets with a rotation schedule are tracked)\n");
  ASSERT_EQ(tresk({"rotation", "SOON", "7"}).status, 0);
  ASSERT_EQ(tresk({"rotation", "LATER", "90"}).status, 0);
  r = tresk({"rotation-queue"});
  EXPECT_EQ(without_lines(r.out, {"SOON"}), "name                                due  next_due_at\n");
  EXPECT_TRUE(has(r.out, "SOON                              in 6d  20")) << r.out;
  r = tresk({"rotation-queue", "--within-days", "100"});
  EXPECT_TRUE(r.out.find("SOON") < r.out.find("LATER")) << r.out;
  EXPECT_FALSE(has(r.out, "NONE")) << r.out;
  // The daemon keeps the cadence within its range and reports what it kept.
  r = tresk({"rotation", "LATER", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "rotation:   every 1d — last ")) << r.out;
  EXPECT_TRUE(has(r.out, " (due today)\n")) << r.out;
  r = tresk({"rotation", "SOON", "--clear"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.out, "rotation:")) << r.out;
  EXPECT_FALSE(has(tresk({"rotation-queue", "--within-days", "100"}).out, "SOON"));
}

TEST_F(SecretsReal, InventoryUsageAndLinksAreStoredAndRemoved) {
  add("K", "v", {"--scope", "railway: api"});
  Result r = tresk({"inventory", "K"});
  EXPECT_EQ(r.err, "error: pass at least one field to set or a --clear-<field> flag\n");
  r = tresk({"inventory", "K", "--provider", "railway", "--runbook", "https://wiki.example.com/k", "--client", "Acme"});
  EXPECT_TRUE(has(r.out, "provider:   railway\nclient:     Acme\n")) << r.out;
  EXPECT_TRUE(has(r.out, "runbook:    https://wiki.example.com/k\n")) << r.out;
  r = tresk({"inventory", "K", "--clear-client", "--clear-runbook"});
  EXPECT_FALSE(has(r.out, "client:")) << r.out;
  EXPECT_FALSE(has(r.out, "runbook:")) << r.out;
  // A URL the daemon refuses.
  r = tresk({"inventory", "K", "--dashboard", "javascript:alert(1)"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(has(tresk({"describe", "K"}).out, "javascript")) << "refused URL stored";

  r = tresk({"usage", "K", "--platform", "Vercel", "--project-id", "prj_1", "--env", "Production"});
  // The daemon lower-cases the platform and the environment.
  EXPECT_TRUE(has(r.out, "usage:      vercel (prj_1) [production]\n")) << r.out;
  r = tresk({"usage", "K", "--platform", "Fly", "--project-name", "api"});
  EXPECT_TRUE(has(r.out, "usage:      fly api\n")) << r.out;
  // Removal goes by the normalised key.
  r = tresk({"usage", "K", "--platform", "vercel ", "--project-id", "PRJ_1", "--env", "production", "--remove"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.out, "vercel")) << r.out;
  EXPECT_TRUE(has(r.out, "usage:      fly api\n")) << r.out;

  r = tresk({"link", "K", "--label", "logs", "--url", "https://logs.example.com"});
  EXPECT_TRUE(has(r.out, "link:       logs → https://logs.example.com\n")) << r.out;
  r = tresk({"link", "K", "--label", "logs", "--remove"});
  EXPECT_FALSE(has(r.out, "link:")) << r.out;

  // migrate-inventory fills only what is empty: the provider is set, the
  // project is not.
  r = tresk({"migrate-inventory"});
  EXPECT_EQ(r.out,
            "  fill  K                            scope 'railway: api' → project=api\n\n"
            "1 secret(s) would be updated; 0 unrecognized scope(s) skipped. Re-run with --apply to write.\n");
  EXPECT_FALSE(has(tresk({"describe", "K"}).out, "project:")) << "the preview wrote";
  r = tresk({"migrate-inventory", "--apply"});
  EXPECT_TRUE(has(r.out, "Applied inventory to 1 secret(s); 0 unrecognized scope(s) skipped.\n")) << r.out;
  EXPECT_TRUE(has(tresk({"describe", "K"}).out, "project:    api\n"));
  r = tresk({"migrate-inventory"});
  EXPECT_EQ(r.out, "\n0 secret(s) would be updated; 0 unrecognized scope(s) skipped. Re-run with --apply to write.\n");
}

// ---------------------------------------------------------------------------
// policy and approvals

TEST_F(SecretsReal, AnAskSecretIsGrantedFromTheCliWhileTheAgentWaits) {
  add("DEPLOY_TOKEN", "dt-1");
  const fs::path work = home_.dir() / "work";
  fs::create_directories(work);
  Result r = tresk({"approval", "DEPLOY_TOKEN", "--mode", "ask"});
  EXPECT_EQ(r.out,
            "✓ 'DEPLOY_TOKEN' approval = Ask — now requires `tresk approve` before an agent can resolve it.\n");
  EXPECT_EQ(tresk({"approvals"}).out, "No pending approval requests.\n");

  // The agent's session registers its directory, then resolves.
  m::ScrubRegister reg;
  reg.session_id = "sess-1";
  reg.names = {"DEPLOY_TOKEN"};
  reg.cwd = work.string();
  reg.role = proto::ipc::CallerRole::Exec;
  ASSERT_TRUE(std::holds_alternative<ResponseBody>(daemon_request_from(work, home_.socket(), reg)));
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-1")).starts_with("approval_required: "));
  // The human's own get is not held up.
  EXPECT_EQ(value_of("DEPLOY_TOKEN"), "dt-1");

  r = tresk({"approvals"});
  EXPECT_TRUE(r.out.starts_with("1 pending approval request(s):\n  • DEPLOY_TOKEN  in " + work.string() + "  (20"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(")\n\nApprove with: tresk approve <NAME>\n")) << r.out;

  r = tresk({"approve", "DEPLOY_TOKEN", "--once"});
  EXPECT_EQ(r.out, "✓ approved 'DEPLOY_TOKEN' for a single resolve. The agent can resolve it now.\n");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-1")), "dt-1");
  // A single-use grant is used up.
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-1")).starts_with("approval_required: "));

  // A grant for one session leaves another waiting.
  r = tresk({"approve", "DEPLOY_TOKEN", "--session", "sess-1", "--ttl", "600"});
  EXPECT_EQ(r.out, "✓ approved 'DEPLOY_TOKEN' for 600s. The agent can resolve it now.\n");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-1")), "dt-1");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-1")), "dt-1");
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-2")).starts_with("approval_required: "));

  r = tresk({"approve", "NOPE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;

  // never freezes it for agents; always frees it.
  r = tresk({"approval", "DEPLOY_TOKEN", "--mode", "never"});
  EXPECT_TRUE(has(r.out, "approval = Never — is frozen against agent use")) << r.out;
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-1")).starts_with("forbidden: "));
  ASSERT_EQ(tresk({"approval", "DEPLOY_TOKEN", "--mode", "always"}).status, 0);
  EXPECT_EQ(released(agent_resolve(home_.socket(), "DEPLOY_TOKEN", "sess-2")), "dt-1");
}

TEST_F(SecretsReal, AclAndViewProtection) {
  add("REPO_KEY", "rk");
  const fs::path inside = home_.dir() / "proj" / "sub";
  const fs::path outside = home_.dir() / "elsewhere";
  fs::create_directories(inside);
  fs::create_directories(outside);
  Result r = tresk({"acl", "REPO_KEY", "--allow-path", (home_.dir() / "proj").string()});
  EXPECT_EQ(r.out, "✓ 'REPO_KEY' is restricted to:\n    " + (home_.dir() / "proj").string() +
                       "\n  Agents resolve it only from sessions rooted in these directories.\n");
  // "~" is the daemon's to expand, against its own HOME.
  r = tresk({"acl", "REPO_KEY", "--allow-path", (home_.dir() / "proj").string(), "--allow-path", "~/other"});
  EXPECT_TRUE(has(r.out, "    " + (home_.dir() / "other").string() + "\n")) << r.out;

  auto session_in = [&](const std::string& id, const fs::path& cwd) {
    m::ScrubRegister reg;
    reg.session_id = id;
    reg.names = {"REPO_KEY"};
    reg.cwd = cwd.string();
    reg.role = proto::ipc::CallerRole::Exec;
    return std::holds_alternative<ResponseBody>(daemon_request_from(cwd, home_.socket(), reg));
  };
  ASSERT_TRUE(session_in("in", inside));
  ASSERT_TRUE(session_in("out", outside));
  EXPECT_EQ(released(agent_resolve(home_.socket(), "REPO_KEY", "in")), "rk");
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "REPO_KEY", "out")).starts_with("forbidden: "));
  EXPECT_TRUE(released(agent_resolve(home_.socket(), "REPO_KEY")).starts_with("forbidden: "));
  r = tresk({"acl", "REPO_KEY", "--clear", "--allow-path", "/x"});
  EXPECT_EQ(r.out, "✓ 'REPO_KEY' has no project restriction (any session may use it).\n");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "REPO_KEY", "out")), "rk");

  // View protection names the stored secret and leaves agents their use;
  // the person's own `get` is refused with the daemon's reason.
  r = tresk({"protect", "REPO_KEY"});
  EXPECT_TRUE(r.out.starts_with("✓ 'REPO_KEY' is now view-protected.")) << r.out;
  EXPECT_EQ(released(agent_resolve(home_.socket(), "REPO_KEY")), "rk");
  EXPECT_EQ(value_of("REPO_KEY"), "error: Not allowed: " + std::string(proto::ipc::kViewProtected) + "\n");
  r = tresk({"unprotect", "REPO_KEY"});
  EXPECT_TRUE(r.out.starts_with("✓ 'REPO_KEY' is no longer view-protected.")) << r.out;
  EXPECT_EQ(value_of("REPO_KEY"), "rk");
  r = tresk({"protect", "NOPE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error: Not found")) << r.err;
}

TEST_F(SecretsReal, BreachCheckReportsTheDaemonsAnswer) {
  add("PW", "hunter2", {"--kind", "password"});
  const Result r = tresk({"breach-check"}, std::nullopt, {"TRESK_BREACH_RANGE_URL=https://127.0.0.1:1"});
  // The range service (a closed local port here) does not answer: the tool
  // names the host the daemon asks, then says nothing could be checked,
  // never that nothing was found, and never the value.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Sending the first 5 hex characters of each password's SHA-1 to 127.0.0.1 (nothing else leaves this "
            "machine)…\n"
            "1 value(s) could not be checked (network error); try again later\n"
            "error: breach check failed: none of 1 password(s) could be checked\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(has(r.err, "hunter2"));
}

TEST_F(SecretsReal, DaemonOnlyCommandsNeedTheSocketAndALiveVault) {
  add("K", "v");
  ASSERT_EQ(tresk({"lock"}).status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list"}, {"describe", "K"}, {"tag", "K", "--add", "x"}, {"trash"}, {"history", "K"}}) {
    const Result r = tresk(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "error: The vault is locked. Run `tresk unlock` first.\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  ASSERT_EQ(tresk({"unlock"}).status, 0);
  EXPECT_EQ(tresk({"list"}).out, "K                        Generic\n");
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif
