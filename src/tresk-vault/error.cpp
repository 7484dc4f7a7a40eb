/*
 * Builds vault errors and renders them as a stable code, a message, a debug form and a chained
 * base::Error. The kind decides which payload is read: the text, the version or the inner crypto
 * error. Factories set the kind and its payload together, and the switches rely on that pairing. A
 * new kind therefore needs a case in code_of, message and debug.
 */
#include "tresk/vault/error.hpp"

#include <fmt/format.h>

#include "tresk/base/json_record.hpp"

namespace tresk::vault {

VaultError VaultError::io(std::error_code code, std::string text) {
  VaultError e(Kind::Io, std::move(text));
  // Kept beside the text, so callers can still test for a particular system error when the text is
  // their own wording.
  e.io_code_ = code;
  return e;
}

VaultError VaultError::crypto(crypto::CryptoError error) { return VaultError(std::move(error)); }

// Kind::Crypto must go with a filled crypto_: message, debug and cause read through it without
// checking.
VaultError::VaultError(crypto::CryptoError error) : kind_(Kind::Crypto), crypto_(std::move(error)) {}

VaultError VaultError::unsupported_version(std::uint32_t version) {
  VaultError e(Kind::UnsupportedVersion);
  e.version_ = version;
  return e;
}

std::string_view code_of(VaultError::Kind kind) noexcept {
  using K = VaultError::Kind;
  switch (kind) {
    case K::InvalidPassphrase: return "invalid_passphrase_or_corrupt";
    case K::NotFound: return "not_found";
    case K::AlreadyExists: return "already_exists";
    case K::Serialization: return "serialization";
    case K::Io: return "io";
    case K::Crypto: return "crypto";
    case K::UnsupportedVersion: return "unsupported_version";
    case K::InvalidMagic: return "invalid_magic";
    case K::NotPaired: return "not_paired";
    case K::InvalidInput: return "invalid_input";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "io";
}

std::string_view VaultError::code() const noexcept { return code_of(kind_); }

std::string VaultError::message() const {
  switch (kind_) {
    case Kind::InvalidPassphrase: return "invalid passphrase or corrupted vault";
    case Kind::NotFound: return "secret not found: " + text_;
    case Kind::AlreadyExists: return "secret already exists: " + text_;
    case Kind::Serialization: return "serialization error: " + text_;
    case Kind::Io: return "io error: " + text_;
    case Kind::Crypto: return "crypto error: " + crypto_->message();
    case Kind::UnsupportedVersion: return fmt::format("unsupported vault version: {}", version_);
    case Kind::InvalidMagic:
      // Quoting escapes the tag, so one holding quotes or a newline still prints on a single line:
      // a"b becomes "a\"b".
      return "not a Vantrel vault (unexpected magic tag: " + base::json::debug_quote(text_) + ")";
    case Kind::NotPaired: return "vault is not paired";
    case Kind::InvalidInput: return "invalid input: " + text_;
  }
  return {};
}

std::string VaultError::debug() const {
  switch (kind_) {
    case Kind::InvalidPassphrase: return "InvalidPassphrase";
    case Kind::NotFound: return "NotFound(" + base::json::debug_quote(text_) + ")";
    case Kind::AlreadyExists: return "AlreadyExists(" + base::json::debug_quote(text_) + ")";
    case Kind::Serialization: return "Serialization(" + base::json::debug_quote(text_) + ")";
    case Kind::Io: return "Io(" + base::json::debug_quote(text_) + ")";
    case Kind::Crypto: return "Crypto(" + base::json::debug_quote(crypto_->message()) + ")";
    case Kind::UnsupportedVersion: return fmt::format("UnsupportedVersion({})", version_);
    case Kind::InvalidMagic: return "InvalidMagic(" + base::json::debug_quote(text_) + ")";
    case Kind::NotPaired: return "NotPaired";
    case Kind::InvalidInput: return "InvalidInput(" + base::json::debug_quote(text_) + ")";
  }
  return {};
}

// Gives the inner text without the "io error: " or "crypto error: " prefix that message() adds.
std::optional<std::string> VaultError::cause() const {
  if (kind_ == Kind::Io) return text_;
  if (kind_ == Kind::Crypto) return crypto_->message();
  return std::nullopt;
}

base::Error VaultError::to_error() const {
  // The cause becomes the innermost error and carries the system code; the full message is wrapped
  // around it. The joined text therefore repeats the cause, as in "io error: X: X".
  if (auto inner = cause()) return base::Error(std::move(*inner), io_code_).context(message());
  return base::Error(message());
}

}  // namespace tresk::vault
