// `tresk setup` on a terminal, as a new user meets it: a fresh HOME with a
// daemon and no vault, the wizard's questions answered in turn, and the
// result read back through the daemon.
#include <gtest/gtest.h>

#include "real_vault.hpp"

#ifdef TRESKD_BIN

namespace tresk::cli::e2e {
namespace {

TEST(Setup, FirstRunCreatesTheVaultAndStoresTheFirstSecret) {
  TempHome home;
  RealDaemon daemon(home);
  ASSERT_TRUE(daemon.ready());
  {
    PtySession setup(home, {"setup"});
    ASSERT_TRUE(setup.expect("New passphrase:     ")) << setup.transcript();
    setup.send("correct horse battery\n");
    ASSERT_TRUE(setup.expect("Confirm passphrase: ")) << setup.transcript();
    setup.send("correct horse battery\n");
    ASSERT_TRUE(setup.expect("No OS keystore is reachable: run `tresk unlock` after each login.")) << setup.transcript();
    ASSERT_TRUE(setup.expect("(blank to skip): ")) << setup.transcript();
    setup.send("OPENAI_API_KEY\n");
    ASSERT_TRUE(setup.expect("[generic]: ")) << setup.transcript();
    setup.send("bogus\n");
    ASSERT_TRUE(setup.expect("'bogus' is not a kind")) << setup.transcript();
    ASSERT_TRUE(setup.expect("[generic]: ")) << setup.transcript();
    setup.send("api-key\n");
    ASSERT_TRUE(setup.expect("What is it for? (blank to leave out): ")) << setup.transcript();
    setup.send("summariser\n");
    ASSERT_TRUE(setup.expect("Value (not shown): ")) << setup.transcript();
    EXPECT_TRUE(setup.echo_turned_off());
    setup.send("sk-first-value\n");
    EXPECT_EQ(setup.wait(), 0) << setup.transcript();
    const std::string t = setup.transcript();
    EXPECT_TRUE(has(t, "✓ Vault created and unlocked.\r\n")) << t;
    EXPECT_TRUE(has(t, "✓ Stored 'OPENAI_API_KEY' — use it as {{OPENAI_API_KEY}} in `tresk run -- <command>`.\r\n")) << t;
    for (std::string_view secret : {"correct horse", "sk-first-value"}) EXPECT_FALSE(has(t, secret)) << secret;
  }
  EXPECT_TRUE(fs::exists(home.vault()));
  EXPECT_EQ(released(agent_resolve(home.socket(), "OPENAI_API_KEY")), "sk-first-value");
  const Result described = run(home, {"describe", "OPENAI_API_KEY"});
  EXPECT_TRUE(has(described.out, "kind:       ApiKey\n")) << described.out << described.err;

  // Once the vault exists, setup asks for its passphrase and nothing new.
  PtySession again(home, {"setup", "--no-first-secret"});
  ASSERT_TRUE(again.expect("A vault already exists")) << again.transcript();
  ASSERT_TRUE(again.expect("Passphrase: ")) << again.transcript();
  again.send("not the passphrase\n");
  EXPECT_EQ(again.wait(), 1);
  EXPECT_FALSE(has(again.transcript(), "(blank to skip)"));
}

}  // namespace
}  // namespace tresk::cli::e2e

#endif
