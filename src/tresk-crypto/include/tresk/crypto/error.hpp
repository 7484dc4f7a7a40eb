#pragma once
// The error of the crypto layer. The vault wraps it in its own error and shows
// message() after "crypto error: ", so the texts are fixed.

#include <cstdint>
#include <string>
#include <string_view>

namespace tresk::crypto {

class CryptoError {
 public:
  // Declaration order is part of the contract.
  enum class Kind : std::uint8_t {
    AeadOpenFailed,
    InvalidKdfParams,
    Serialization,
    UnsupportedVersion,
  };

  // Wrong key, tampered blob, wrong associated data or a blob under 40 bytes.
  static CryptoError aead_open_failed() { return CryptoError(Kind::AeadOpenFailed, {}, 0); }
  // `reason` is one of the fixed texts ("m_cost out of range", "argon2 rejected parameters", ...).
  static CryptoError invalid_kdf_params(std::string_view reason) {
    return CryptoError(Kind::InvalidKdfParams, std::string(reason), 0);
  }
  // Not produced here; for callers with sealed formats of their own.
  static CryptoError serialization(std::string text) {
    return CryptoError(Kind::Serialization, std::move(text), 0);
  }
  static CryptoError unsupported_version(std::uint32_t version) {
    return CryptoError(Kind::UnsupportedVersion, {}, version);
  }

  Kind kind() const noexcept { return kind_; }
  // Payload of InvalidKdfParams and Serialization; empty otherwise.
  const std::string& text() const noexcept { return text_; }
  // Payload of UnsupportedVersion; 0 otherwise.
  std::uint32_t version() const noexcept { return version_; }

  // The display text, e.g. "aead decryption failed".
  std::string message() const;

  bool operator==(const CryptoError&) const = default;

 private:
  CryptoError(Kind kind, std::string text, std::uint32_t version)
      : kind_(kind), text_(std::move(text)), version_(version) {}

  Kind kind_;
  std::string text_;
  std::uint32_t version_;
};

}  // namespace tresk::crypto
