/*
 * Checks the daemon client without a running daemon: where paths come from, which guidance a
 * failed connection ends in, how client errors are worded and what redaction removes. Environment,
 * files and a fake helper script are set up by the tests themselves. The helper test goes through
 * the whole failure path of connect_daemon, while the others call single functions directly.
 */
#include "tresk/mcp/daemon_client.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tresk/base/testing/run_coro.hpp"
#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::mcp {
namespace {

namespace fs = std::filesystem;
namespace result = proto::ipc::result;

TEST(Guidance, VaultPathFollowsTheEnvironment) {
  EXPECT_EQ(guidance_vault_path("/v/x.tresk", "/home/u"), fs::path("/v/x.tresk"));
  // Set but empty is kept as an empty path and does not fall back to HOME.
  EXPECT_EQ(guidance_vault_path("", "/home/u"), fs::path(""));
  EXPECT_EQ(guidance_vault_path(std::nullopt, "/home/u"), fs::path("/home/u/.tresk/vault.tresk"));
  EXPECT_EQ(guidance_vault_path(std::nullopt, ""), fs::path(".tresk/vault.tresk"));
  EXPECT_EQ(guidance_vault_path(std::nullopt, std::nullopt), fs::path(".tresk/vault.tresk"));
}

// TRESK_SOCKET as given when set, else the default path the environment
// gives, an empty one counting as unset.
TEST(SocketPath, SettledFromTheEnvironment) {
  base::testing::ScopedEnv home("HOME", "/home/u");
  base::testing::ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/7");
  // The second row shows that a given path is not normalised: the double slash and the dot-dot
  // come back as written. The last two rows give the same default for an empty and an unset
  // variable.
  const std::optional<std::string> cases[][2] = {
      {"/tmp/x/tresk.sock", "/tmp/x/tresk.sock"},
      {"relative//odd/../s", "relative//odd/../s"},
      {"", "/run/user/7/tresk.sock"},
      {std::nullopt, "/run/user/7/tresk.sock"},
  };
  for (const auto& [given, expected] : cases) {
    base::testing::ScopedEnv socket("TRESK_SOCKET", given);
    EXPECT_EQ(settle_socket_path(), *expected) << given.value_or("(unset)");
  }
}

TEST(Guidance, TextDependsOnWhetherTheVaultExists) {
  // The process id in the name keeps two test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("tresk-mcp-guidance-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path vault = dir / "vault.tresk";
  EXPECT_EQ(unreachable_guidance(vault), kNoVaultText);
  // The same path gives the other text as soon as the file exists; its content is not looked at.
  std::ofstream(vault) << "{}";
  EXPECT_EQ(unreachable_guidance(vault), kDaemonDownText);
  EXPECT_EQ(unreachable_guidance(""), kNoVaultText);
  fs::remove_all(dir);
}

TEST(DaemonClient, ErrorsCarryTheClientText) {
  auto e = daemon_call_error(ipc::IpcError::daemon(proto::ipc::ErrorCode::Locked, "vault is locked"));
  EXPECT_EQ(e.code, kInternalError);
  EXPECT_EQ(e.message, "daemon call: daemon error [Locked]: vault is locked");
  EXPECT_EQ(daemon_call_error(ipc::IpcError::unexpected_response()).message,
            "daemon call: unexpected response shape");
  EXPECT_EQ(daemon_call_error(ipc::IpcError::frame_too_large(1048577)).message,
            "daemon call: frame too large: 1048577 bytes");
}

// Nothing listens on nobody.sock, so both connections fail and the helper runs in between. It
// sleeps for 600 seconds against a limit of 2, so the call can only end this soon if the limit
// works. The vault file exists, which selects kDaemonDownText.
TEST(DaemonClient, HelperThatHangsEndsInTheGuidance) {
  base::testing::TempDir dir("tresk-mcp-helper");
  const fs::path vault = dir / "vault.tresk";
  std::ofstream(vault) << "{}";
  base::testing::ScopedEnv vault_env("TRESK_VAULT_PATH", vault.string());
  const fs::path pid_file = dir / "helper.pid";
  const fs::path helper = dir / "vantrel-session";
  // exec replaces the shell with sleep under the same process id, so the id written to the file is
  // that of the process still running when the limit ends.
  std::ofstream(helper) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 600\n";
  fs::permissions(helper, fs::perms::owner_all);
  asio::io_context io;
  auto r = base::testing::run_coro(
      io, connect_daemon((dir / "nobody.sock").string(), helper, std::chrono::seconds(2)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInternalError);
  EXPECT_EQ(r.error().message, kDaemonDownText);
  // It ran, and was ended and reaped rather than left behind.
  std::ifstream in(pid_file);
  // If the helper never wrote its id, the read leaves no positive number and the next assertion
  // stops the test.
  pid_t pid = -1;
  in >> pid;
  ASSERT_GT(pid, 0);
  // A process that was killed but not yet waited for still has its /proc entry, so a missing entry
  // shows that it was reaped too.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// Fills the fields that redaction must clear, and also name and provider, which must survive it.
proto::SecretMeta unredacted(std::string name) {
  proto::SecretMeta m;
  m.name = std::move(name);
  m.notes = "the notes";
  m.inventory.provider = "stripe";
  m.inventory.client = "Acme";
  m.inventory.owner = "dana";
  m.inventory.links.push_back({"logs", "https://logs.example"});
  return m;
}

TEST(DaemonClient, SecretListingsReachToolsRedacted) {
  // Two entries, so that redacting just the first would fail the loop.
  proto::ipc::ResponseBody list = result::List{{unredacted("A"), unredacted("B")}};
  redact_for_model(list);
  for (const auto& m : std::get<result::List>(list).secrets) {
    EXPECT_FALSE(m.notes);
    EXPECT_FALSE(m.inventory.client);
    EXPECT_FALSE(m.inventory.owner);
    EXPECT_TRUE(m.inventory.links.empty());
    EXPECT_EQ(m.inventory.provider, "stripe");
  }
  proto::ipc::ResponseBody describe = result::Describe{unredacted("C"), {}};
  redact_for_model(describe);
  EXPECT_FALSE(std::get<result::Describe>(describe).secret.notes);
  EXPECT_EQ(std::get<result::Describe>(describe).secret.name, "C");
  // A result without secret metadata must come through untouched.
  proto::ipc::ResponseBody ok = result::Ok{"kept"};
  redact_for_model(ok);
  EXPECT_EQ(std::get<result::Ok>(ok).detail, "kept");
}

}  // namespace
}  // namespace tresk::mcp
