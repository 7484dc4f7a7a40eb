// The maintenance commands against a real daemon: `tresk doctor --secrets`
// with the completeness scan's report and `--fix` repairing it, read back
// through the daemon; `tresk manifest` writing a project's block.
#include <gtest/gtest.h>

#include "real_vault.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

using SecretsDoctor = RealVaultTest;

TEST_F(SecretsDoctor, ReportsThenRepairsWhatNeedsNoValue) {
  add("DB_USER", "app_rw");
  add("DB_PASSWORD", "pw-1", {"--kind", "password"});
  add("GH", "gh-pw", {"--kind", "password", "--purpose", "GitHub, username: hubot42, sms +15551234567"});
  add("CARD", "4000", {"--kind", "credit-card", "--purpose", "team card"});
  add("STRIPE", "sk", {"--kind", "api-key", "--purpose", "billing"});

  Result report = tresk({"doctor", "--secrets"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_TRUE(report.out.starts_with("Checked 5 secret(s): 6 finding(s).\n")) << report.out;
  EXPECT_TRUE(has(report.out, "  DB_USER  orphan_pair (high): holds the `username` of DB_PASSWORD; keep it as that "
                              "secret's `username` field (this secret stays until nothing uses it) — copy it into "
                              "DB_PASSWORD as `username`\n"))
      << report.out;
  EXPECT_TRUE(has(report.out, "  CARD  template_gap (high): a credit_card needs the `cardholder` field (Cardholder); "
                              "only you can supply it — add it: tresk field set <NAME> cardholder --kind text\n"))
      << report.out;
  EXPECT_TRUE(has(report.out, "3 repair(s) can be applied with `tresk doctor --secrets --fix`.\n3 field(s) need a "
                              "value only you can type.\n"))
      << report.out;
  // The report repeats neither the identity nor the phone number.
  EXPECT_FALSE(has(report.out, "hubot42"));
  EXPECT_FALSE(has(report.out, "5551234567"));
  EXPECT_EQ(report.err, "");

  Result fixed = tresk({"doctor", "--secrets", "--fix"});
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(fixed.err, "error: one or more repairs failed\n");
  EXPECT_TRUE(has(fixed.out, "✓ DB_USER: copy it into DB_PASSWORD as `username`\n")) << fixed.out;
  EXPECT_TRUE(has(fixed.out, "✓ GH: move it into the `username` field, kind login\n")) << fixed.out;
  EXPECT_TRUE(has(fixed.out, "✓ GH: cut it from the purpose\n")) << fixed.out;
  // The merge made DB_PASSWORD a login in all but name; the next round says so.
  EXPECT_TRUE(has(fixed.out, "✓ DB_PASSWORD: retype to login\n")) << fixed.out;
  EXPECT_TRUE(has(fixed.out, "– CARD: only you can supply this value: add it: tresk field set <NAME> cvv --kind "
                             "password\n"))
      << fixed.out;

  EXPECT_EQ(released(agent_resolve(home_.socket(), "DB_PASSWORD", std::nullopt, "username")), "app_rw");
  EXPECT_EQ(value_of("DB_USER"), "app_rw");
  EXPECT_EQ(released(agent_resolve(home_.socket(), "GH", std::nullopt, "username")), "hubot42");
  const std::string gh = tresk({"describe", "GH"}).out;
  EXPECT_TRUE(has(gh, "kind:       Login\n")) << gh;
  EXPECT_TRUE(has(gh, "GitHub, sms")) << gh;
  EXPECT_FALSE(has(gh, "5551234567")) << gh;
  EXPECT_EQ(value_of("GH"), "gh-pw");

  // What is left needs the user; a second run repairs nothing more.
  Result again = tresk({"doctor", "--secrets", "--fix"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.out.starts_with("Checked 5 secret(s): 3 finding(s).\n")) << again.out;
  EXPECT_TRUE(has(tresk({"describe", "DB_PASSWORD"}).out, "kind:       Login\n"));
  EXPECT_FALSE(has(again.out, "✓")) << again.out;

  ASSERT_EQ(tresk({"delete", "CARD"}).status, 0);
  Result clean = tresk({"doctor", "--secrets", "--fix"});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "Checked 4 secret(s): nothing to repair.\n");
}

TEST_F(SecretsDoctor, NeedsTheDaemonBeforeAnything) {
  daemon_.reset();
  Result r = tresk({"doctor", "--secrets", "--fix"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: the daemon is not running — start the Vantrel app (or `tresk unlock`) so the vault can be read\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(SecretsDoctor, ManifestListsTheProjectsSecretsAndKeepsTheUsersText) {
  const fs::path project = home_.dir() / "proj";
  const fs::path elsewhere = home_.dir() / "other";
  fs::create_directories(project);
  fs::create_directories(elsewhere);
  add("OPENAI_API_KEY", "sk-live-value-1", {"--kind", "api-key", "--purpose", "summariser"});
  add("OTHER_TOKEN", "tok-value-2", {"--kind", "token"});
  ASSERT_EQ(tresk({"acl", "OTHER_TOKEN", "--allow-path", elsewhere.string()}).status, 0);
  write_file(project / "AGENTS.local.md", "# Mine\nkeep this line\n");

  Result first = tresk({"manifest", "--dir", project.string()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Wrote 1 secret(s) to " + (project / "AGENTS.local.md").string() + "\n");
  const std::string text = read_file(project / "AGENTS.local.md");
  EXPECT_TRUE(text.starts_with("# Mine\nkeep this line\n\n<!-- vantrel:secrets:begin -->\n")) << text;
  EXPECT_TRUE(has(text, "| `OPENAI_API_KEY` | api_key | — | — | summariser |\n")) << text;
  EXPECT_FALSE(has(text, "OTHER_TOKEN")) << text;
  EXPECT_FALSE(has(text, "sk-live-value-1")) << text;
  EXPECT_TRUE(text.ends_with("<!-- vantrel:secrets:end -->\n")) << text;

  Result second = tresk_sh("cd '" + project.string() + "' && exec \"$0\" manifest");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "Manifest already current at " + (project / "AGENTS.local.md").string() + "\n");

  // A half block is never cut to the end of the file; quietly with --best-effort.
  const std::string half = "mine\n<!-- vantrel:secrets:begin -->\nmore of mine\n";
  write_file(project / "AGENTS.local.md", half);
  Result refused = tresk({"manifest", "--dir", project.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "begin marker and no end marker")) << refused.err;
  Result quiet = tresk({"manifest", "--dir", project.string(), "--best-effort"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(read_file(project / "AGENTS.local.md"), half);
}

TEST_F(SecretsDoctor, ManifestWithoutADaemonOrUnlockedVault) {
  const fs::path project = home_.dir() / "proj";
  fs::create_directories(project);
  ASSERT_EQ(tresk({"lock"}).status, 0);
  Result locked = tresk({"manifest", "--dir", project.string(), "--best-effort"});
  EXPECT_EQ(locked.status, 0);
  EXPECT_EQ(locked.out + locked.err, "");
  Result loud = tresk({"manifest", "--dir", project.string()});
  EXPECT_EQ(loud.status, 1);
  EXPECT_NE(loud.err, "");
  daemon_.reset();
  Result gone = tresk({"manifest", "--dir", project.string(), "--best-effort"});
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.out + gone.err, "");
  EXPECT_EQ(tresk({"manifest", "--dir", project.string()}).err, kUnreachableDaemon);
  EXPECT_FALSE(fs::exists(project / "AGENTS.local.md"));
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif
