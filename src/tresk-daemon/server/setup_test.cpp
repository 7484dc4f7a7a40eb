/*
 * Sends set-up requests through the handlers and checks the answers, the audit rows, the keystore
 * entries and the install marker. HOME and USER are redirected first, so the home directory probes
 * and the stash account land on test values. The tests build up state as they go: a vault made by
 * one request is reopened, refused or restashed by the next, so the order of calls inside a test
 * matters. Assertions on the last audit row hold only directly after the request they are about.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;
using ipc::WizardUnlockMethod;

// Fixture with a temporary home directory and the account name "tester", under which the stash is
// looked up.
class SetupTest : public AdminHandlerTest {
 protected:
  // tmp_ is inherited and so already built when home_env_ takes its path.
  SetupTest() : home_env_("HOME", (tmp_.path() / "home").string()), user_env_("USER", "tester") {
    std::filesystem::create_directories(tmp_.path() / "home");
  }

  // Builds the request without a first secret; tests that want one set it afterwards. The role is
  // the CLI, one of the two callers the dispatcher admits.
  ipc::method::FirstRunCommit first_run(std::string_view passphrase, WizardUnlockMethod method) {
    ipc::method::FirstRunCommit m;
    m.passphrase = secret(passphrase);
    m.unlock_method = method;
    m.role = CallerRole::Cli;
    return m;
  }
  // The key is the service name, a slash and the account, which comes from USER.
  std::optional<std::string> stashed_in_service() const {
    return keystores_.secret_service->get("vantrel-passphrase/tester");
  }
  void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A missing marker reads as empty text, so a search in it fails the expectation instead of
  // ending the test.
  std::string marker_text() { return base::fs::read_file(dir() / "install.json").value_or(""); }
  // Goes through the dispatcher like any request, so it adds an audit row of its own.
  result::UnlockMethodStatus unlock_status() {
    ipc::method::UnlockMethodStatus m;
    m.role = CallerRole::Ui;
    return body_as<result::UnlockMethodStatus>(call(m));
  }

  // Members rather than locals, so both settings last for the whole test body.
  ScopedEnv home_env_;
  ScopedEnv user_env_;
};

// Asks twice: on a bare machine, then with the service down and both a vault and a marker present,
// so each of the three reported facts flips once.
TEST_F(SetupTest, CapabilitiesReportWhatTheMachineHas) {
  ipc::method::Capabilities m;
  m.role = CallerRole::Cli;
  auto caps = body_as<result::Capabilities>(call(m));
  EXPECT_EQ(caps.os, "linux");
  EXPECT_EQ(caps.arch, "x86_64");
  EXPECT_TRUE(caps.os_keystore_usable);
  EXPECT_FALSE(caps.biometric_keystore);
  EXPECT_FALSE(caps.ever_installed);
  EXPECT_FALSE(caps.vault_present);

  *keystores_.service_up = false;
  unlock_new_vault();
  // An empty object is enough, because only the marker's presence counts here and not its content.
  write_file(dir() / "install.json", "{}");
  caps = body_as<result::Capabilities>(call(m));
  EXPECT_FALSE(caps.os_keystore_usable);
  EXPECT_TRUE(caps.ever_installed);
  EXPECT_TRUE(caps.vault_present);
  EXPECT_EQ(audit_log().back().tool, "capabilities");
  EXPECT_EQ(audit_log().back().outcome, "ok");
}

// Three requests against one vault: the first creates it, the second reopens it, the third brings
// a wrong passphrase.
TEST_F(SetupTest, FirstRunCreatesThenReopensAndRefusesAnotherPassphrase) {
  auto first = body_as<result::FirstRunResult>(call(first_run(kPassphrase, WizardUnlockMethod::Keystore)));
  EXPECT_TRUE(first.vault_initialized);
  EXPECT_EQ(first.unlock_outcome, "secret_service");
  EXPECT_FALSE(first.first_secret_added);
  EXPECT_EQ(stashed_in_service(), std::string(kPassphrase));
  EXPECT_TRUE(std::filesystem::exists(vault_path()));
  // First run never writes the install marker.
  EXPECT_FALSE(std::filesystem::exists(dir() / "install.json"));

  // Interactive reports "no_keychain" even though the first request left an entry in the service:
  // the outcome tells what this request stored.
  auto again = body_as<result::FirstRunResult>(call(first_run(kPassphrase, WizardUnlockMethod::Interactive)));
  EXPECT_FALSE(again.vault_initialized);
  EXPECT_EQ(again.unlock_outcome, "no_keychain");

  // The vault is still unlocked at this point and the passphrase is refused all the same, so an
  // open vault does not skip the check.
  auto wrong = call(first_run("another passphrase", WizardUnlockMethod::Interactive));
  EXPECT_EQ(error_of(wrong).code, ErrorCode::BadPassphrase);
  EXPECT_EQ(error_of(wrong).message, "passphrase did not match the existing vault");
  EXPECT_EQ(audit_log().back().outcome, "denied");
}

TEST_F(SetupTest, StashFallsBackToTheFileStoreAndAFailureOnlyDegrades) {
  *keystores_.service_up = false;
  // Only Interactive is treated apart when stashing; Biometric takes the same path as Keystore and
  // reports the store that took the passphrase.
  auto out = body_as<result::FirstRunResult>(call(first_run(kPassphrase, WizardUnlockMethod::Biometric)));
  EXPECT_EQ(out.unlock_outcome, "file_vault");
  EXPECT_EQ(keystores_.files->get("vantrel-passphrase/tester"), std::string(kPassphrase));

  // A stash that cannot be stored anywhere only degrades the outcome.
  auto failing = std::make_shared<Keystores>(*keystores_.stores());
  // The copied stores still have the service down, so replacing the file store leaves nowhere to
  // stash.
  failing->file_vault = []() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
    return std::unexpected(keystore::KeystoreError::platform("no $HOME"));
  };
  // Built by hand because the failing stores have to travel in the Call, where they take
  // precedence over the system's.
  Call c{.state = state_, .keystores = failing};
  auto degraded = run(dispatch(c, first_run(kPassphrase, WizardUnlockMethod::Keystore)));
  EXPECT_EQ(body_as<result::FirstRunResult>(degraded).unlock_outcome, "no_keychain");
}

// Covers a good first secret, the same name twice, and a value that does not decode.
TEST_F(SetupTest, FirstSecretIsAddedOrItsFailureLeavesTheVaultOpen) {
  auto with_secret = first_run(kPassphrase, WizardUnlockMethod::Interactive);
  // The value travels as base64: "ghp_x" is sent as "Z2hwX3g=".
  with_secret.first_secret = proto::FirstSecret{"GITHUB_TOKEN", proto::SecretKind::Token,
                                                base::SecretString(base::base64_encode("ghp_x")), "ci"};
  auto out = body_as<result::FirstRunResult>(call(with_secret));
  EXPECT_TRUE(out.first_secret_added);
  auto op = [](vault::Vault& v) { return v.describe("GITHUB_TOKEN"); };
  auto meta = run(state().with_vault_mut(op));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->purpose, "ci");

  // The same name again: the vault's error, audited under the secret's name.
  auto dup = call(with_secret);
  // Any failure to add other than a locked vault is answered as Internal, a duplicate name
  // included.
  EXPECT_EQ(error_of(dup).code, ErrorCode::Internal);
  EXPECT_EQ(audit_log().back().secret_name, "GITHUB_TOKEN");
  EXPECT_EQ(audit_log().back().outcome, "error");

  // The name is still the duplicate one, but decoding comes before adding, so the answer is
  // BadRequest and not the vault's error.
  with_secret.first_secret->value_b64 = secret("not base64!");
  auto bad = call(with_secret);
  EXPECT_EQ(error_of(bad).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(bad).message, "first_secret.value_b64 is not valid base64");
  // The request failed after the vault was opened, and the vault stays open.
  EXPECT_TRUE(run(state().touch_and_is_unlocked()));
}

// Repeats the first run on the same vault, since the registrations are probed anew on each
// request.
TEST_F(SetupTest, FirstRunReportsTheAgentClientRegistrations) {
  const auto home = tmp_.path() / "home";
  auto out = body_as<result::FirstRunResult>(call(first_run(kPassphrase, WizardUnlockMethod::Interactive)));
  EXPECT_FALSE(out.hooks_registered);
  EXPECT_FALSE(out.mcp_registered);
  // Both files lie under the temporary HOME, where the handler looks for them.
  write_file(home / ".claude.json", R"({"mcpServers":{"vantrel":{"command":"tresk-mcp"}}})");
  write_file(home / ".claude" / "settings.json",
             R"({"hooks":{"PreToolUse":[{"command":"~/.tresk/vantrel-pre-bash.sh"}]}})");
  out = body_as<result::FirstRunResult>(call(first_run(kPassphrase, WizardUnlockMethod::Interactive)));
  EXPECT_TRUE(out.hooks_registered);
  EXPECT_TRUE(out.mcp_registered);
}

// Walks from no vault, through Interactive and Keystore, to a wrong passphrase, checking the
// marker after each successful restash.
TEST_F(SetupTest, RestashNeedsAVaultAndWritesTheMarker) {
  ipc::method::RestashKeychain m;
  m.passphrase = secret(kPassphrase);
  m.unlock_method = WizardUnlockMethod::Interactive;
  m.role = CallerRole::Cli;
  auto none = call(m);
  EXPECT_EQ(error_of(none).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(none).message, "vault file does not exist \u2014 run `tresk setup` first");
  EXPECT_EQ(audit_log().back().outcome, "error");

  unlock_new_vault();
  EXPECT_EQ(body_as<result::RestashResult>(call(m)).unlock_outcome, "no_keychain");
  EXPECT_NE(marker_text().find("\"unlock_mode\": \"no_keychain\""), std::string::npos);
  EXPECT_EQ(unlock_status().configured_mode, "no_keychain");
  // value_or(true) makes a missing answer fail the test just as a true one would.
  EXPECT_FALSE(unlock_status().keystore_entry_present.value_or(true));

  m.unlock_method = WizardUnlockMethod::Keystore;
  EXPECT_EQ(body_as<result::RestashResult>(call(m)).unlock_outcome, "secret_service");
  EXPECT_NE(marker_text().find("\"unlock_mode\": \"keychain\""), std::string::npos);
  auto status = unlock_status();
  EXPECT_EQ(status.configured_mode, "keychain");
  // The field is optional, and an empty one does not equal false. This therefore also proves that
  // the marker carries the flag.
  EXPECT_EQ(status.configured_biometric, false);
  EXPECT_EQ(status.keystore_entry_present, true);
  EXPECT_FALSE(status.biometric_available);
  EXPECT_EQ(status.os, "linux");

  m.passphrase = secret("wrong");
  EXPECT_EQ(error_of(call(m)).code, ErrorCode::BadPassphrase);
}

// Needs no vault: the status comes from the marker and the keystore alone.
TEST_F(SetupTest, UnlockMethodStatusReadsTheMarkersMode) {
  // Letter case is ignored and "NoKeychain" is accepted as a spelling, while another word, a
  // number, an array or cut-off JSON gives "unknown" and no error.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"unlock_mode":"NO_KEYCHAIN","biometric":true})", "no_keychain"},
      {R"({"unlock_mode":"NoKeychain"})", "no_keychain"},
      {R"({"unlock_mode":"KEYCHAIN"})", "keychain"},
      {R"({"unlock_mode":"keystore"})", "unknown"},
      {R"({"unlock_mode":1})", "unknown"},
      {R"(["keychain"])", "unknown"},
      {R"({"unlock_mode":"keychain")", "unknown"},
  };
  for (const auto& [text, mode] : cases) {
    write_file(dir() / "install.json", text);
    auto status = unlock_status();
    EXPECT_EQ(status.configured_mode, mode) << text;
    // Only the first text contains "true", so only there is a flag expected; the others must leave
    // it empty, not false.
    EXPECT_EQ(status.configured_biometric,
              text.find("true") != std::string::npos ? std::optional<bool>(true) : std::nullopt)
        << text;
  }
}

// Takes the failures in the order the handler checks them, then succeeds after a restart.
TEST_F(SetupTest, TryAutoRestashUnlocksFromTheStash) {
  ipc::method::TryAutoRestash m;
  m.unlock_method = WizardUnlockMethod::Keystore;
  m.role = CallerRole::Ui;
  // No vault yet, which is reported before the keystore is read.
  EXPECT_EQ(error_of(call(m)).code, ErrorCode::BadRequest);

  unlock_new_vault();
  auto missing = call(m);
  EXPECT_EQ(error_of(missing).code, ErrorCode::NotFound);
  EXPECT_EQ(error_of(missing).message, "no keystore entry to repair \u2014 type the passphrase manually");

  keystores_.secret_service->put("vantrel-passphrase/tester", "stale passphrase");
  auto stale = call(m);
  EXPECT_EQ(error_of(stale).code, ErrorCode::BadPassphrase);
  EXPECT_EQ(error_of(stale).message,
            "keystore passphrase doesn't match the vault \u2014 type the current passphrase manually");

  // The byte ff cannot occur in UTF-8, so the entry is rejected as unreadable before it is tried
  // as a passphrase.
  keystores_.secret_service->put("vantrel-passphrase/tester", "\xff\xfe");
  EXPECT_EQ(error_of(call(m)).code, ErrorCode::Internal);

  // The daemon restarts locked; the stash unlocks it again.
  keystores_.secret_service->put("vantrel-passphrase/tester", std::string(kPassphrase));
  restart();
  EXPECT_FALSE(run(state().touch_and_is_unlocked()));
  // The request carries no passphrase, so the vault can only have been opened with the stashed
  // one.
  EXPECT_EQ(body_as<result::RestashResult>(call(m)).unlock_outcome, "secret_service");
  EXPECT_TRUE(run(state().touch_and_is_unlocked()));
  EXPECT_EQ(unlock_status().configured_mode, "keychain");
  // The last row belongs to the status request just above, not to the restash.
  EXPECT_EQ(audit_log().back().tool, "unlock_method_status");
}

}  // namespace
}  // namespace tresk::daemon
