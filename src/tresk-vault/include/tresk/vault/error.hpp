#pragma once
// The error of every vault operation. The daemon picks its answer's error code
// by looking for words ("not found", "already exists", "invalid input") in
// message(), and the command-line tool prints it as the head of its error
// chain, so variants, their order and every text are fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tresk/crypto/error.hpp"
#include "tresk/base/error.hpp"

namespace tresk::vault {

class VaultError {
 public:
  // Declaration order is part of the contract.
  enum class Kind : std::uint8_t {
    InvalidPassphrase,
    NotFound,
    AlreadyExists,
    Serialization,
    Io,
    Crypto,
    UnsupportedVersion,
    InvalidMagic,
    NotPaired,
    InvalidInput,
  };

  static VaultError invalid_passphrase() { return VaultError(Kind::InvalidPassphrase); }
  // `what`: a secret name, a party/space/project id or reference, or
  // "<secret>.<field>". The text says "secret" whatever was looked up.
  static VaultError not_found(std::string what) { return VaultError(Kind::NotFound, std::move(what)); }
  // `what`: the name, optionally followed by the operation's explanation.
  static VaultError already_exists(std::string what) { return VaultError(Kind::AlreadyExists, std::move(what)); }
  // `text`: the JSON reader's or writer's message (with line and column), or
  // a fixed text such as "bad salt length".
  static VaultError serialization(std::string text) { return VaultError(Kind::Serialization, std::move(text)); }
  // Shows the operating system's text for `code`.
  static VaultError io(std::error_code code) { return io(code, code.message()); }
  // An I/O error of `code`'s kind with a text of our own
  // ("vault already exists at ...").
  static VaultError io(std::error_code code, std::string text);
  static VaultError crypto(crypto::CryptoError error);
  static VaultError unsupported_version(std::uint32_t version);
  // `magic`: the tag found in the file; shown quoted and escaped.
  static VaultError invalid_magic(std::string magic) { return VaultError(Kind::InvalidMagic, std::move(magic)); }
  static VaultError not_paired() { return VaultError(Kind::NotPaired); }
  // `rule`: the broken rule's own message ("field name cannot be empty").
  static VaultError invalid_input(std::string rule) { return VaultError(Kind::InvalidInput, std::move(rule)); }

  // Same as crypto(error); lets `std::unexpected(VaultError(e))` read naturally.
  VaultError(crypto::CryptoError error);  // NOLINT(google-explicit-constructor)

  Kind kind() const noexcept { return kind_; }
  // The text payload (NotFound, AlreadyExists, Serialization, InvalidMagic,
  // InvalidInput, and the text of Io); empty otherwise.
  const std::string& text() const noexcept { return text_; }
  // Io only; empty otherwise.
  std::error_code io_code() const noexcept { return io_code_; }
  // Crypto only.
  const std::optional<crypto::CryptoError>& crypto_error() const noexcept { return crypto_; }
  // UnsupportedVersion only; 0 otherwise.
  std::uint32_t version() const noexcept { return version_; }

  // The display text, e.g. "secret not found: db".
  std::string message() const;
  // The snake_case code written into log events: "invalid_passphrase_or_corrupt",
  // "not_found", ..., "invalid_input".
  std::string_view code() const noexcept;
  // The variant name with its payload: NotFound("db"), InvalidPassphrase.
  std::string debug() const;
  // The inner error's text for Io and Crypto (printed once more as the cause).
  std::optional<std::string> cause() const;
  // The chain a program's main prints: message(), then the cause if any.
  base::Error to_error() const;

  friend bool operator==(const VaultError&, const VaultError&) = default;

 private:
  explicit VaultError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::error_code io_code_;
  std::optional<crypto::CryptoError> crypto_;
  std::uint32_t version_ = 0;
};

// The snake_case code of a variant (same as VaultError::code()).
std::string_view code_of(VaultError::Kind kind) noexcept;

}  // namespace tresk::vault
