// The passphrase stash against the real stores: the file fallback always,
// the Secret Service when TRESK_TEST_SECRET_SERVICE=1 (scripts/dev test runs
// the suite in a private session bus with an unlocked gnome-keyring).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"
#include "tresk/keystore/file_vault.hpp"
#include "tresk/keystore/keystore.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;
namespace result = ipc::result;
using ipc::CallerRole;
using ipc::WizardUnlockMethod;

// Fixture for the system's own stores. The process id in USER gives each run its own account, so
// it does not meet a real entry or another run's in a shared Secret Service.
class RealStashTest : public AdminHandlerTest {
 protected:
  RealStashTest()
      : home_("HOME", (tmp_.path() / "home").string()),
        user_("USER", "tresk-stash-test-" + std::to_string(::getpid())) {
    std::filesystem::create_directories(tmp_.path() / "home");
  }

  // With null stores the call falls back to the system's; passing a set replaces them for this one
  // request.
  ipc::Outcome send(ipc::Method m, std::shared_ptr<const Keystores> stores) {
    Call c{.state = state_, .keystores = std::move(stores)};
    return run(dispatch(c, std::move(m)));
  }
  ipc::method::FirstRunCommit first_run() {
    ipc::method::FirstRunCommit m;
    m.passphrase = secret(kPassphrase);
    m.unlock_method = WizardUnlockMethod::Keystore;
    m.role = CallerRole::Cli;
    return m;
  }
  ipc::method::TryAutoRestash auto_restash() {
    ipc::method::TryAutoRestash m;
    m.unlock_method = WizardUnlockMethod::Keystore;
    m.role = CallerRole::Cli;
    return m;
  }
  // Must match the USER value set in the constructor, because the daemon stores under that
  // account.
  std::string account() const { return "tresk-stash-test-" + std::to_string(::getpid()); }

  ScopedEnv home_;
  ScopedEnv user_;
};

// Only the Secret Service is made to fail; the file store stays real and writes below the
// temporary HOME.
TEST_F(RealStashTest, WithoutASecretServiceTheStashIsAPrivateFile) {
  auto stores = std::make_shared<Keystores>(Keystores::system());
  stores->secret_service = []() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
    return std::unexpected(keystore::KeystoreError::platform("no session bus"));
  };
  auto out = body_as<result::FirstRunResult>(send(first_run(), stores));
  EXPECT_EQ(out.unlock_outcome, "file_vault");
  // The item's path is the service name as a directory and the account as the file name.
  const auto item = tmp_.path() / "home" / ".tresk" / "keystore" / "vantrel-passphrase" / account();
  struct stat st {};
  ASSERT_EQ(::stat(item.c_str(), &st), 0) << item;
  // The mask drops the file type bits from st_mode. What remains must be read and write for the
  // owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A restarted daemon is unlocked again from that file.
  restart();
  // The restarted daemon is locked and the request brings no passphrase, so success shows the file
  // was read back and accepted by the vault.
  EXPECT_EQ(body_as<result::RestashResult>(send(auto_restash(), stores)).unlock_outcome, "file_vault");
  EXPECT_TRUE(run(state().touch_and_is_unlocked()));
}

// Runs the whole life of an entry: stored on first run, used after a restart, replaced by a
// rotation.
TEST_F(RealStashTest, SecretServiceHoldsTheStashAndUnlocksAfterARestart) {
  // Opt-in, as it needs a running and unlocked Secret Service; any value other than "1" skips the
  // test.
  const char* flag = std::getenv("TRESK_TEST_SECRET_SERVICE");
  if (flag == nullptr || std::string_view(flag) != "1")
    GTEST_SKIP() << "set TRESK_TEST_SECRET_SERVICE=1 with a running Secret Service";
  auto out = body_as<result::FirstRunResult>(send(first_run(), nullptr));
  EXPECT_EQ(out.unlock_outcome, "secret_service");
  // Reads the entry directly from the keystore, so the check does not rest on the daemon's own
  // answer.
  auto stored = keystore::linux_keystore_get(keystore::kPassphraseService, account());
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(base::as_view(*stored), kPassphrase);

  ipc::method::UnlockMethodStatus status;
  status.role = CallerRole::Ui;
  EXPECT_EQ(body_as<result::UnlockMethodStatus>(send(status, nullptr)).keystore_entry_present, true);

  restart();
  EXPECT_EQ(body_as<result::RestashResult>(send(auto_restash(), nullptr)).unlock_outcome, "secret_service");
  EXPECT_TRUE(run(state().touch_and_is_unlocked()));

  // Rotation replaces the stashed passphrase.
  ipc::method::RotatePassphrase rotate;
  rotate.new_passphrase = secret("rotated passphrase");
  rotate.role = CallerRole::Cli;
  body_as<result::Ok>(send(rotate, nullptr));
  stored = keystore::linux_keystore_get(keystore::kPassphraseService, account());
  ASSERT_TRUE(stored);
  EXPECT_EQ(base::as_view(*stored), "rotated passphrase");
  // Succeeds only if vault and stash changed together: an entry still holding the old passphrase
  // would be answered with BadPassphrase.
  EXPECT_EQ(body_as<result::RestashResult>(send(auto_restash(), nullptr)).unlock_outcome, "secret_service");
}

}  // namespace
}  // namespace tresk::daemon
