// tresk-mcp under the official MCP TypeScript SDK client: each script in
// tests/mcp runs with node's test runner against a real treskd whose vault
// is made and unlocked here.

#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/vault_daemon.hpp"
#include "tresk/base/run.hpp"

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;

#ifndef TRESK_MCP_SDK_DIR
#error "TRESK_MCP_SDK_DIR must name tests/mcp"
#endif
#ifndef TRESK_MCP_BIN
#error "TRESK_MCP_BIN must name the tresk-mcp binary"
#endif

constexpr std::string_view kStoredValue = "sdk-stored-value-never-shown";

class McpSdk : public VaultDaemonTest {
 protected:
  void SetUp() override {
    const fs::path dir = TRESK_MCP_SDK_DIR;
    if (!fs::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json"))
      GTEST_SKIP() << "the MCP SDK client is not installed in " << (dir / "node_modules").string()
                   << "; run scripts/dev deps";
    node_ = base::find_on_path("node");
    if (!node_) GTEST_SKIP() << "node is not on PATH; run scripts/dev deps";
    VaultDaemonTest::SetUp();
  }

  // Runs one script; its test runner's report is shown when it fails.
  void run_script(std::string_view script, std::map<std::string, std::string> extra = {}) {
    const fs::path home = d_.root() / "sdk-home";
    fs::create_directories(home);
    std::map<std::string, std::string> env{{"TRESK_MCP_BIN", TRESK_MCP_BIN},
                                           {"TRESK_SOCKET", d_.socket_path().string()},
                                           {"TRESK_TEST_HOME", home.string()},
                                           {"TRESK_TEST_VALUE", std::string(kStoredValue)}};
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv{"env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home.string()};
    for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
    argv.insert(argv.end(), {node_->string(), "--test", "--test-reporter=tap",
                             (fs::path(TRESK_MCP_SDK_DIR) / script).string()});
    auto run = base::run_program_blocking(
        argv, {.timeout = std::chrono::minutes(5), .capture_output = true, .max_output = 4 << 20});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_status, 0) << run->out.view() << "\n--- daemon log\n" << d_.log();
  }

  std::optional<fs::path> node_;
};

TEST_F(McpSdk, ProtocolToolsErrorsPingAndCancellation) {
  add("SDK_LOGIN", kStoredValue, proto::SecretKind::Login);
  add_field("SDK_LOGIN", "username", proto::FieldKind::Text, "sdk-user");
  run_script("sdk_test.mjs");
}

}  // namespace
}  // namespace tresk::testing::e2e
