// tresk-mcp under the official MCP TypeScript SDK client: each script in
// tests/mcp runs with node's test runner against a real treskd whose vault
// is made and unlocked here.

#include <ctime>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "daemon/vault_daemon.hpp"
#include "tresk/base/run.hpp"
#include "tresk/vault/totp.hpp"

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;

#ifndef TRESK_MCP_SDK_DIR
#error "TRESK_MCP_SDK_DIR must name tests/mcp"
#endif
#ifndef TRESK_MCP_BIN
#error "TRESK_MCP_BIN must name the tresk-mcp binary"
#endif
#ifndef TRESK_BIN
#error "TRESK_BIN must name the tresk CLI"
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

// Texts the model must never be given, each stored where a tool could
// reach it: two values, notes, client, owner, a project, party contacts.
TEST_F(McpSdk, AuditGrantRevealFillRenderAndRotationPlan) {
  const std::vector<std::string> hidden{std::string(kStoredValue),  "sdk-login-password-never-shown",
                                        "sdk-notes-never-shown",    "Client-Nightjar-Confidential",
                                        "owner-dana@corp.test",     "Project-Osprey-Internal",
                                        "contact@acme-party.test",  "+1-555-0199"};
  add("SDK_TOKEN", hidden[0]);
  add("SDK_LOGIN", hidden[1], proto::SecretKind::Login);
  add_field("SDK_LOGIN", "username", proto::FieldKind::Text, "sdk-user");
  method::UpdateMetadata notes;
  notes.name = "SDK_TOKEN";
  notes.notes = hidden[2];
  notes.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(notes)));
  method::SecretSetInventory inventory;
  inventory.name = "SDK_TOKEN";
  inventory.patch.client = hidden[3];
  inventory.patch.owner = hidden[4];
  inventory.patch.project = hidden[5];
  inventory.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(inventory)));
  method::PartyCreate party;
  party.draft.name = "Acme";
  party.draft.email = hidden[6];
  party.draft.phone = hidden[7];
  party.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(party)));

  const fs::path work = d_.root() / "work";
  fs::create_directories(work);
  write_text(work / "env.tpl", "TOKEN={{SDK_TOKEN}}\n");
  std::string secrets = "[";
  // Plain texts: no character of them needs escaping.
  for (const auto& h : hidden) secrets += (secrets.size() > 1 ? ",\"" : "\"") + h + "\"";
  secrets += "]";
  run_script("sdk_tools_test.mjs", {{"TRESK_TEST_TEMPLATE", (work / "env.tpl").string()},
                                    {"TRESK_TEST_DEST", (work / "out.env").string()},
                                    {"TRESK_TEST_SECRETS", secrets}});
  // The daemon took both fill requests, and the render wrote the value.
  EXPECT_EQ(audit_count("browser_fill_request", "SDK_LOGIN", "ok"), 2u);
  EXPECT_EQ(read_text(work / "out.env"), "TOKEN=" + hidden[0] + "\n");
}

// The editing and entity tools against a vault that holds everything the
// model must never see: a value, notes, a client and an owner, a person's
// contact details, a confidential project and a confidential space.
TEST_F(McpSdk, EditingAndEntityTools) {
  add("EDIT_API", kStoredValue);
  add_field("EDIT_API", "email", proto::FieldKind::Text, "field-value-never-shown");
  method::UpdateMetadata notes;
  notes.name = "EDIT_API";
  notes.notes = "notes-never-shown";
  notes.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(notes)));
  method::SecretSetInventory inventory;
  inventory.name = "EDIT_API";
  inventory.patch.client = "client-never-shown";
  inventory.patch.owner = "owner-never-shown";
  inventory.patch.provider_account = "acct_never_shown";
  inventory.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(inventory)));

  auto party = [&](proto::PartyKind kind, std::string name, std::optional<std::string> email,
                   std::optional<std::string> phone) {
    method::PartyCreate create;
    create.draft.kind = kind;
    create.draft.name = std::move(name);
    create.draft.email = std::move(email);
    create.draft.phone = std::move(phone);
    create.role = CallerRole::Cli;
    return ok_as<result::Party>(call(std::move(create))).party.id;
  };
  const std::string org = party(proto::PartyKind::Organization, "Initech", std::nullopt, std::nullopt);
  const std::string person = party(proto::PartyKind::Person, "Dana Person", "dana@never-shown.example", "+15550100199");

  auto project = [&](std::string name) {
    method::ProjectCreate create;
    create.draft.name = std::move(name);
    create.role = CallerRole::Cli;
    return ok_as<result::Project>(call(std::move(create))).project.id;
  };
  const std::string web = project("Web");
  const std::string web_old = project("Web Legacy");
  const std::string hidden = project("Confidential Falcon");
  method::ProjectUpdate conceal;
  conceal.id = hidden;
  conceal.patch.confidential = true;
  conceal.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(conceal)));

  method::SpaceCreate space;
  space.draft.name = "Secret Space Heron";
  space.role = CallerRole::Cli;
  const std::string space_id = ok_as<result::Space>(call(std::move(space))).space.id;
  method::SpaceUpdate include;
  include.id = space_id;
  include.patch.add_include = {"EDIT_API"};
  include.patch.confidential = true;
  include.role = CallerRole::Cli;
  ASSERT_TRUE(call(std::move(include)));

  run_script("sdk_edit_test.mjs",
             {{"TRESK_TEST_IDS", R"({"org":")" + org + R"(","person":")" + person + R"(","web":")" + web +
                                     R"(","web_old":")" + web_old + R"(","hidden":")" + hidden + R"("})"},
              {"TRESK_TEST_FORBIDDEN",
               R"(["field-value-never-shown","notes-never-shown","client-never-shown","owner-never-shown",)"
               R"("acct_never_shown","dana@never-shown.example","+15550100199","Confidential Falcon",)"
               R"("Secret Space Heron"])"}});
}

// Maintenance and life-cycle tools on a vault with known findings: an
// orphaned username beside its password, a database lacking a host, and
// (set by the script) an identity in a purpose and known expiries.
TEST_F(McpSdk, LifecycleHealthAndExpiryTools) {
  add("DB_USER", "sdk-db-user", proto::SecretKind::Generic);
  add("DB_PASSWORD", kStoredValue, proto::SecretKind::Database);
  add("GH", kStoredValue, proto::SecretKind::Password);
  add("CERT", kStoredValue);
  add("OLD", kStoredValue);
  run_script("sdk_maint_test.mjs");
  // Nothing was rotated while no one could be asked.
  EXPECT_EQ(audit_count("update", "CERT", "ok"), 0u);
}

// New values, a field and a one-time-code seed typed through stand-in
// dialogs and elicitation land in the vault exactly as typed (spaces and
// all); what was cancelled or refused leaves the vault as it was.
TEST_F(McpSdk, RotationFieldsAndSeedsTypedByTheUser) {
  const std::vector<std::string> stored{"rotate-old-value", "keep-old-value", "elicit-old-value",
                                        std::string(kStoredValue)};
  add("ROTATE_ME", stored[0]);
  add("ROTATE_KEEP", stored[1]);
  add("ROTATE_ELICIT", stored[2]);
  add("FIELD_HOME", stored[3]);
  add("OTP_HOME", stored[3]);
  const std::string rotated = "  rotated new value ñ€ ";
  const std::string elicited = "elicited-rotation-value";
  const std::string url = "https://typed.example/never-shown";
  const fs::path dialogs = d_.root() / "typed";
  fs::create_directories(dialogs);
  // Plain texts: no character of them needs escaping in JSON.
  const std::string typed = R"({"rotated":")" + rotated + R"(","elicited":")" + elicited + R"(","url":")" + url +
                            R"(","seed":"jbsw y3dp ehpk 3pxp","bad_seed":"not-a-seed-never-shown!",)"
                            R"("unused":"typed-for-nothing-never-shown"})";
  std::string old = "[";
  for (const auto& v : stored) old += (old.size() > 1 ? ",\"" : "\"") + v + "\"";
  old += "]";
  run_script("sdk_typed_test.mjs",
             {{"TRESK_TEST_DIALOGS", dialogs.string()}, {"TRESK_TEST_TYPED", typed}, {"TRESK_TEST_STORED", old}});

  EXPECT_EQ(reveal("ROTATE_ME"), rotated);
  EXPECT_EQ(reveal("ROTATE_ELICIT"), elicited);
  EXPECT_EQ(reveal("ROTATE_KEEP"), stored[1]);
  EXPECT_EQ(audit_count("update", "ROTATE_KEEP", "ok"), 0u);

  EXPECT_EQ(reveal("FIELD_HOME"), stored[3]);
  EXPECT_EQ(reveal("FIELD_HOME", "url"), url);
  const proto::SecretMeta home = describe("FIELD_HOME");
  ASSERT_EQ(home.fields.size(), 1u);
  EXPECT_EQ(home.fields[0].name, "url");
  EXPECT_EQ(home.fields[0].kind, proto::FieldKind::Url);
  EXPECT_EQ(home.fields[0].label, std::optional<std::string>("Sign-in page"));

  // The pasted seed, cleaned by the vault, gives live codes: the field's
  // code is the seed's code at a step from just before to just after.
  const proto::SecretMeta otp = describe("OTP_HOME");
  ASSERT_EQ(otp.fields.size(), 1u);
  EXPECT_EQ(otp.fields[0].name, "otp");
  EXPECT_EQ(otp.fields[0].kind, proto::FieldKind::Totp);
  const auto unix_now = [] { return static_cast<std::uint64_t>(std::time(nullptr)); };
  const std::uint64_t before = unix_now();
  const auto code = reveal("OTP_HOME", "otp");
  const std::uint64_t after = unix_now();
  ASSERT_TRUE(code);
  const auto uri = vault::totp::normalize_otpauth("JBSWY3DPEHPK3PXP");
  ASSERT_TRUE(uri);
  std::set<std::string> expected;
  for (std::uint64_t t = before - 30; t <= after + 30; t += 30)
    expected.insert(vault::totp::generate_totp(uri->view(), t).value_or(vault::totp::Code{}).code);
  EXPECT_TRUE(expected.contains(*code)) << *code;

  for (const std::string& v : {rotated, elicited, url, std::string("JBSWY3DPEHPK3PXP")})
    EXPECT_EQ(d_.log().find(v), std::string::npos) << v;
}

// The vault's passphrase typed through a stand-in dialog and through
// elicitation: a cancel or a wrong one leaves it locked, the right one
// opens it.
TEST_F(McpSdk, UnlockWithATypedPassphrase) {
  const fs::path dialogs = d_.root() / "typed";
  fs::create_directories(dialogs);
  run_script("sdk_unlock_test.mjs", {{"TRESK_TEST_DIALOGS", dialogs.string()},
                                     {"TRESK_TEST_PASSPHRASE", std::string(kPassphrase)},
                                     {"TRESK_BIN", TRESK_BIN}});
  EXPECT_TRUE(ok_as<result::Status>(call(method::Status{})).unlocked);
  EXPECT_EQ(d_.log().find(kPassphrase), std::string::npos);
  EXPECT_EQ(d_.log().find("wrong horse"), std::string::npos);
}

// The user types values through stand-in dialogs and through the client's
// elicitation; each lands in the vault with its fields, and what was
// cancelled, declined or refused stores nothing.
TEST_F(McpSdk, RequestFromUserThroughDialogsAndElicitation) {
  const fs::path dialogs = d_.root() / "dialogs";
  fs::create_directories(dialogs);
  run_script("sdk_prompt_test.mjs", {{"TRESK_TEST_DIALOGS", dialogs.string()}});

  EXPECT_EQ(reveal("ELICIT_GITHUB_LOGIN"), std::string(kStoredValue));
  EXPECT_EQ(reveal("ELICIT_GITHUB_LOGIN", "username"), "elicit-user-never-shown");
  EXPECT_EQ(reveal("ELICIT_GITHUB_LOGIN", "url"), "https://never-shown.test");
  EXPECT_EQ(reveal("DIALOG_PASS"), "dialog-value-never-shown");
  EXPECT_EQ(reveal("DIALOG_PASS", "email"), "dialog@never-shown.test");
  EXPECT_EQ(reveal("KDIALOG_STRIPE_KEY"), "kdialog-typed-value");
  for (const char* name : {"DECLINED_TOKEN", "NO_WAY_TOKEN", "CANCELLED_TOKEN"}) {
    EXPECT_EQ(reveal(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tresk::testing::e2e
