/*
 * Checks which account name is chosen and which store receives the passphrase, against an
 * in-memory Secret Service and a real file vault in a temporary directory. AccountEnv fixes the
 * account variables for a test's scope, while the fixture builds openers that succeed or fail on
 * request. The stored items belong to the fixture, so they can be inspected after the keystore
 * that wrote them is gone.
 */
#include "tresk/daemon/keystash.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/keystore/file_vault.hpp"

namespace tresk::daemon {
namespace {

// Sets or unsets the three account variables for one test, and puts them back.
class AccountEnv {
 public:
  // A null argument unsets its variable, while an empty string sets it to empty. All three values
  // are saved before the first is changed.
  AccountEnv(const char* user, const char* logname, const char* username) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv; nullopt
      // records that the variable was unset, as distinct from empty.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    set("USER", user);
    set("LOGNAME", logname);
    set("USERNAME", username);
  }
  ~AccountEnv() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  static constexpr const char* kNames[] = {"USER", "LOGNAME", "USERNAME"};
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The name expected when no variable is usable, read separately from the code under test.
std::string database_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "";
}

TEST(PassphraseAccount, OneRuleFromTheEnvironmentThenTheUserDatabase) {
  struct Case {
    const char* user;
    const char* logname;
    const char* username;
    std::string account;
  };
  // The cases cover the order of the variables, then an empty and a non-UTF-8 value being passed
  // over, and last the fallback to the user database.
  const Case cases[] = {
      {"alice", "bob", "carol", "alice"},
      {nullptr, "bob", "carol", "bob"},
      {nullptr, nullptr, "carol", "carol"},
      {"", "bob", nullptr, "bob"},  // an empty name is no name
      {"\xff", nullptr, "carol", "carol"},
      {nullptr, nullptr, nullptr, database_name()},
  };
  for (const Case& c : cases) {
    // Destroyed at the end of each pass, so every case starts from the original environment.
    AccountEnv env(c.user, c.logname, c.username);
    EXPECT_EQ(passphrase_account(), std::optional<std::string>(c.account)) << c.account;
  }
}

// A Secret Service stand-in that keeps what it is given.
class MemoryKeystore final : public keystore::Keystore {
 public:
  // Holds a reference to the caller's map, which must outlive this keystore.
  explicit MemoryKeystore(std::map<std::string, std::string>& items, bool fail_put = false)
      : items_(items), fail_put_(fail_put) {}
  std::expected<base::SecretBytes, keystore::KeystoreError> get(std::string_view service,
                                                                std::string_view account) override {
    // Items are keyed as service/account, the form the tests look up directly.
    auto it = items_.find(std::string(service) + "/" + std::string(account));
    if (it == items_.end()) return std::unexpected(keystore::KeystoreError::not_found(std::string(account)));
    return base::to_secret_bytes(it->second);
  }
  std::expected<void, keystore::KeystoreError> put(std::string_view service, std::string_view account,
                                                   base::SecretBytes secret) override {
    if (fail_put_) return std::unexpected(keystore::KeystoreError::platform("collection is locked"));
    items_[std::string(service) + "/" + std::string(account)] = std::string(base::as_view(secret));
    return {};
  }

 private:
  std::map<std::string, std::string>& items_;
  bool fail_put_;
};

class KeystashTest : public ::testing::Test {
 protected:
  // With reachable false the opener itself fails; with fail_put it yields a keystore whose put
  // fails. The two lead to different outcomes in keystash_passphrase.
  keystore::KeystoreOpener service(bool reachable, bool fail_put = false) {
    return [this, reachable, fail_put]() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
      if (!reachable) return std::unexpected(keystore::KeystoreError::platform("no session bus"));
      return std::make_unique<MemoryKeystore>(service_items_, fail_put);
    };
  }
  keystore::KeystoreOpener files(bool usable = true) {
    return [this, usable]() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
      if (!usable) return std::unexpected(keystore::KeystoreError::platform("no $HOME"));
      // Every call opens the same directory, so a passphrase written through one opener can be
      // read back through another.
      auto fv = keystore::FileVault::open(tmp_.path() / "keystore");
      if (!fv) return std::unexpected(fv.error());
      return std::make_unique<keystore::FileVault>(std::move(*fv));
    };
  }
  static std::span<const std::uint8_t> pass() {
    // Static, because the returned span points into this string.
    static const std::string p = "hunter2";
    return {reinterpret_cast<const std::uint8_t*>(p.data()), p.size()};
  }

  testing::TempDir tmp_;
  std::map<std::string, std::string> service_items_;
};

TEST_F(KeystashTest, TheSecretServiceTakesThePassphraseUnderTheLookupAccount) {
  // With only the last variable set, storing and looking up must both get as far as USERNAME to
  // agree.
  AccountEnv env(nullptr, nullptr, "carol");
  auto r = keystash_passphrase(pass(), service(true), files());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, kBackendSecretService);
  // The account stored under is the one looked up with.
  EXPECT_EQ(service_items_.at("vantrel-passphrase/" + passphrase_account().value()), "hunter2");
}

TEST_F(KeystashTest, WithoutASecretServiceTheFileStoreIsUsed) {
  AccountEnv env("alice", nullptr, nullptr);
  auto r = keystash_passphrase(pass(), service(false), files());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, kBackendFileVault);
  // Reads through freshly made openers, which shows that the passphrase reached the directory and
  // is found under the same account.
  auto read = keystore::get_with_fallback(keystore::kPassphraseService, *passphrase_account(), service(false), files());
  ASSERT_TRUE(read);
  EXPECT_EQ(base::as_view(*read), "hunter2");
}

TEST_F(KeystashTest, FailuresAreReportedWithoutAFallbackAfterAFailedStore) {
  AccountEnv env("alice", nullptr, nullptr);
  // The service opens but refuses the put. The file opener would work, so the missing entry below
  // shows that it was not used as a fallback.
  auto refused = keystash_passphrase(pass(), service(true, true), files());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "platform error: collection is locked");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "keystore" / "vantrel-passphrase"));

  // Neither store opens, and the error reported is the file vault's, the last one tried.
  auto nowhere = keystash_passphrase(pass(), service(false), files(false));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(), "platform error: no $HOME");
}

}  // namespace
}  // namespace tresk::daemon
