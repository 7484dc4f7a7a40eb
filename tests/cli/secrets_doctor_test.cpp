// `tresk doctor --secrets`: the completeness scan's report over a real
// daemon's vault, and `--fix` repairing it, read back through the daemon.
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

}  // namespace
}  // namespace tresk::cli::e2e

#endif
