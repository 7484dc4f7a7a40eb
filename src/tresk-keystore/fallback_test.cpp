/*
 * Tests the order in which get_with_fallback asks two stores, using in-memory fakes in place of
 * real ones. Each Opener wraps an optional FakeKeystore and counts how often it is opened, so a
 * case can check both the answer and whether the file store was consulted at all.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "test_support.hpp"
#include "tresk/keystore/file_vault.hpp"
#include "tresk/keystore/keystore.hpp"

namespace tresk::keystore {
namespace {

using testing::bytes;
using testing::text;

// A store that holds items in memory, or fails every get with a fixed error.
class FakeKeystore final : public Keystore {
 public:
  // Keyed by "service/account", the same string that a failed lookup puts in its error.
  std::map<std::string, std::string> items;
  // When set, it overrides items on each get; put ignores it.
  std::optional<KeystoreError> failure;

  std::expected<base::SecretBytes, KeystoreError> get(std::string_view service, std::string_view account) override {
    if (failure) return std::unexpected(*failure);
    const auto found = items.find(std::string(service) + "/" + std::string(account));
    if (found == items.end()) {
      return std::unexpected(KeystoreError::not_found(std::string(service) + "/" + std::string(account)));
    }
    return bytes(found->second);
  }
  std::expected<void, KeystoreError> put(std::string_view service, std::string_view account,
                                         base::SecretBytes secret) override {
    items[std::string(service) + "/" + std::string(account)] = text(secret);
    return {};
  }
};

// An opener that hands out a copy of `store`, or fails to open; counts calls.
struct Opener {
  // Left empty, it makes opening fail with open_error, which is different from a store that opens
  // and lacks the item.
  std::optional<FakeKeystore> store;
  KeystoreError open_error = KeystoreError::platform("cannot open");
  int opened = 0;

  KeystoreOpener fn() {
    // The lambda holds a pointer to this Opener, which must therefore stay alive and in place
    // while the function is in use.
    return [this]() -> std::expected<std::unique_ptr<Keystore>, KeystoreError> {
      ++opened;
      if (!store) return std::unexpected(open_error);
      return std::make_unique<FakeKeystore>(*store);
    };
  }
};

FakeKeystore holding(std::string value) {
  FakeKeystore store;
  store.items["vantrel-passphrase/devuser"] = std::move(value);
  return store;
}

FakeKeystore failing(KeystoreError error) {
  FakeKeystore store;
  store.failure = std::move(error);
  return store;
}

TEST(GetWithFallbackTest, SecretServiceFirstFileStoreWhenItIsAbsentOrLacksTheItem) {
  struct Case {
    const char* name;
    std::optional<FakeKeystore> secret_service;
    std::optional<FakeKeystore> file_vault;
    std::expected<std::string, KeystoreError> expected;
    bool file_consulted;
  };
  const auto file_missing = KeystoreError::not_found("vantrel-passphrase/devuser");
  // The file store is asked when the first store cannot be opened or answers not found. Another
  // error from an opened store, such as a dismissed prompt, is final, even though the file holds
  // the item. If both fail, the file store's error is returned: "no $HOME" in the last row, not
  // "cannot open".
  Case cases[] = {
      {"service has it", holding("from-service"), holding("from-file"), "from-service", false},
      {"service lacks it", FakeKeystore{}, holding("from-file"), "from-file", true},
      {"service answers no such object", failing(KeystoreError::not_found("secret-service item not found")),
       holding("from-file"), "from-file", true},
      {"service unreachable", std::nullopt, holding("from-file"), "from-file", true},
      {"service refuses (locked, prompt dismissed)", failing(KeystoreError::platform("prompt dismissed")),
       holding("from-file"), std::unexpected(KeystoreError::platform("prompt dismissed")), false},
      {"nowhere", FakeKeystore{}, FakeKeystore{}, std::unexpected(file_missing), true},
      {"unreachable and no home", std::nullopt, std::nullopt, std::unexpected(KeystoreError::platform("no $HOME")),
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opener secret_service{c.secret_service};
    // Gets its own open error so that the result shows which opener it came from.
    Opener file_vault{c.file_vault, KeystoreError::platform("no $HOME")};
    auto got = get_with_fallback("vantrel-passphrase", "devuser", secret_service.fn(), file_vault.fn());
    EXPECT_EQ(secret_service.opened, 1);
    // Zero opens matters as much as one: a store that is not needed must not even be opened.
    EXPECT_EQ(file_vault.opened, c.file_consulted ? 1 : 0);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(text(*got), *c.expected);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

}  // namespace
}  // namespace tresk::keystore
