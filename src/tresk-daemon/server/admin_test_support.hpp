/*
 * Runs requests through `dispatch` and keeps the keystore side in memory. A test's `call` builds a
 * fresh Call over the fixture's state, with openers that make a new keystore object at every open.
 * Those objects share one map per store, so what one call puts away a later call or the test
 * itself can read back. The outcome is then unpacked by helpers that record a test failure on the
 * wrong kind of reply and still return a usable value.
 */
#pragma once
// A fixture for the entity, set-up and backup handler tests through
// `dispatch`: a State over a scratch directory, a peer, and in-memory
// stand-ins for both keystores so that no test reaches the user's own
// keyring.

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/daemon/dispatch.hpp"
#include "tresk/keystore/keystore.hpp"

namespace tresk::daemon::testing {

namespace ipc = proto::ipc;
// The names every handler test through this fixture reads its replies with.
namespace result = ipc::result;
using ipc::CallerRole;
using ipc::ErrorCode;

// One keystore's items by "service/account".
class MemoryStore {
 public:
  void put(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    items_[key] = std::move(value);
  }
  // Returns a copy, so the value stays good after the lock is released and a later `put` replaces
  // the item.
  std::optional<std::string> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  // Mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

class MemoryKeystore final : public keystore::Keystore {
 public:
  explicit MemoryKeystore(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}
  // The map key joins both parts with a slash: service "svc" and account "a" give "svc/a". A
  // missing item is reported with the account alone.
  std::expected<base::SecretBytes, keystore::KeystoreError> get(std::string_view service,
                                                                std::string_view account) override {
    auto value = store_->get(std::string(service) + "/" + std::string(account));
    if (!value) return std::unexpected(keystore::KeystoreError::not_found(std::string(account)));
    return base::to_secret_bytes(*value);
  }
  std::expected<void, keystore::KeystoreError> put(std::string_view service, std::string_view account,
                                                   base::SecretBytes secret) override {
    store_->put(std::string(service) + "/" + std::string(account), std::string(base::as_view(secret)));
    return {};
  }

 private:
  std::shared_ptr<MemoryStore> store_;
};

// Both stores in memory; the Secret Service can be switched off.
struct FakeKeystores {
  std::shared_ptr<MemoryStore> secret_service = std::make_shared<MemoryStore>();
  std::shared_ptr<MemoryStore> files = std::make_shared<MemoryStore>();
  // Held by pointer because the opener captures a copy: setting `*service_up` to false also
  // reaches the openers handed out earlier.
  std::shared_ptr<bool> service_up = std::make_shared<bool>(true);

  std::shared_ptr<const Keystores> stores() const {
    // Captures the pointers and not `this`, so the openers stay valid on their own. The flag is
    // read at each open, not when `stores` is called.
    auto open_service =
        [store = secret_service,
         up = service_up]() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
      if (!*up) return std::unexpected(keystore::KeystoreError::platform("no session bus"));
      return std::make_unique<MemoryKeystore>(store);
    };
    auto open_files = [store = files]() -> std::expected<std::unique_ptr<keystore::Keystore>, keystore::KeystoreError> {
      return std::make_unique<MemoryKeystore>(store);
    };
    return std::make_shared<const Keystores>(Keystores{open_service, open_files});
  }
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before `set` runs, since changing the environment may invalidate the
    // pointer from getenv. A variable that was unset leaves `old_` empty, and the destructor then
    // unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // No value removes the variable; an empty string sets it to empty, which is a different state.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // The pointer is kept, not the text, so the name must outlive this object; a string literal
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

class AdminHandlerTest : public StateTest {
 protected:
  ipc::Outcome call(ipc::Method method) {
    Call c{.state = state_,
           .peer = tresk::ipc::PeerInfo{.pid = 42, .exe_path = "/usr/bin/agent"},
           .keystores = keystores_.stores()};
    return run(dispatch(c, std::move(method)));
  }

  static bool is_error(const ipc::Outcome& o) { return std::holds_alternative<ipc::ErrorOutcome>(o); }
  // The reference points into `o`, so with a temporary outcome it must be used within the same
  // expression. For a non-error the static empty outcome is returned, which keeps the reference
  // valid after the failed expectation.
  static const ipc::ErrorOutcome& error_of(const ipc::Outcome& o) {
    EXPECT_TRUE(is_error(o)) << "expected an error outcome";
    static const ipc::ErrorOutcome none{};
    return is_error(o) ? std::get<ipc::ErrorOutcome>(o) : none;
  }
  template <class Kind>
  static Kind body_as(const ipc::Outcome& o) {
    // Checked first because std::get for the response body would throw on an error outcome. Both
    // failures are non-fatal: the test goes on with a default `Kind`.
    if (is_error(o)) {
      ADD_FAILURE() << "error " << ipc::wire_name(std::get<ipc::ErrorOutcome>(o).code) << ": "
                    << std::get<ipc::ErrorOutcome>(o).message;
      return Kind{};
    }
    const auto* kind = std::get_if<Kind>(&std::get<ipc::ResponseBody>(o));
    if (!kind) {
      ADD_FAILURE() << "unexpected result kind " << ipc::kind_name(std::get<ipc::ResponseBody>(o));
      return Kind{};
    }
    return *kind;
  }

  // The audit log, oldest first.
  std::vector<proto::AuditEntry> audit_log() {
    auto entries = run(state().audit_tail(1000));
    // The tail arrives newest first, so it is copied in reverse; `back()` is then the latest
    // entry.
    return {entries.rbegin(), entries.rend()};
  }

  FakeKeystores keystores_;
};

}  // namespace tresk::daemon::testing
