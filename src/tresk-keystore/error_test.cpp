/*
 * Pins the exact wording of both text forms of KeystoreError and the rules by which two errors
 * compare equal.
 */
#include "tresk/keystore/error.hpp"

#include <gtest/gtest.h>

namespace tresk::keystore {
namespace {

TEST(KeystoreErrorTest, RendersFixedMessagesAndDebugForms) {
  struct Case {
    KeystoreError error;
    std::string message;
    std::string debug;
  };
  const Case cases[] = {
      {KeystoreError::not_found("vantrel-passphrase/devuser not in file-vault"),
       "item not found: vantrel-passphrase/devuser not in file-vault",
       R"(NotFound("vantrel-passphrase/devuser not in file-vault"))"},
      {KeystoreError::not_found(""), "item not found: ", R"(NotFound(""))"},
      {KeystoreError::platform("no $HOME"), "platform error: no $HOME", R"(Platform("no $HOME"))"},
      {KeystoreError::platform("say \"hi\"\\\n\t\x01"), "platform error: say \"hi\"\\\n\t\x01",
       R"(Platform("say \"hi\"\\\n\t\u{1}"))"},
      {KeystoreError::unavailable(), "keystore backend unavailable", "Unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(KeystoreErrorTest, VariantsCompareByKindAndText) {
  EXPECT_EQ(KeystoreError::not_found("a"), KeystoreError::not_found("a"));
  // The same text under another kind is a different error.
  EXPECT_NE(KeystoreError::not_found("a"), KeystoreError::platform("a"));
  EXPECT_NE(KeystoreError::platform("a"), KeystoreError::platform("b"));
  EXPECT_EQ(KeystoreError::unavailable().kind(), KeystoreError::Kind::Unavailable);
}

}  // namespace
}  // namespace tresk::keystore
