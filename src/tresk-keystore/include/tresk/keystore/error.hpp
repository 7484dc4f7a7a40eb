#pragma once
// The one error type of the OS keystore. Its variants, their order and their
// display texts are observable (the daemon and the command-line tool print
// them as they are), so they never change wording.

#include <ostream>
#include <string>

namespace tresk::keystore {

class KeystoreError {
 public:
  enum class Kind {
    NotFound,     // nothing stored under the service and account
    Platform,     // the backend failed; carries the failing layer's text
    Unavailable,  // no backend can be used at all (never produced here)
  };

  static KeystoreError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static KeystoreError platform(std::string text) { return {Kind::Platform, std::move(text)}; }
  static KeystoreError unavailable() { return {Kind::Unavailable, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The payload of NotFound and Platform; empty for Unavailable.
  const std::string& text() const noexcept { return text_; }

  // "item not found: {}", "platform error: {}", "keystore backend unavailable".
  std::string message() const;
  // The variant name with its payload quoted and escaped: NotFound("a/b").
  std::string debug_string() const;

  bool operator==(const KeystoreError&) const = default;

 private:
  KeystoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// Prints the debug form, so test failures show which variant came back.
std::ostream& operator<<(std::ostream& out, const KeystoreError& error);

}  // namespace tresk::keystore
