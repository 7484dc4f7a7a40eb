/*
 * Seals and opens data keys, record bodies and sync keys through aead, with a label for each
 * purpose as associated data. The key-encryption key protects the data key, and the data key
 * protects the bodies, so changing the former needs a new wrapping but no resealing of bodies. A
 * blob sealed for one purpose fails to open as another, even under the same key. The functions
 * share no state.
 */
#include "tresk/crypto/vault.hpp"

#include "tresk/base/secret.hpp"
#include "tresk/crypto/random.hpp"

namespace tresk::crypto::vault {
namespace {

// The span points into the label's own storage, so it must not outlive it.
std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

}  // namespace

WrappedDek generate_wrapped_dek(const AeadKey& kek) {
  AeadKey dek = AeadKey::generate();
  // Wrapping has to come before the move below, which gives the key away.
  aead::Blob wrapped = wrap_dek(kek, dek);
  return WrappedDek{std::move(dek), std::move(wrapped)};
}

// Spends one key and one nonce from the draw, and the process aborts if the draw has run out of
// either.
WrappedDek generate_wrapped_dek(const AeadKey& kek, RandomDraw& draw) {
  AeadKey dek = draw.take_key();
  aead::Blob wrapped = aead::seal(kek, label_bytes(kDekWrapLabel), dek.bytes(), draw);
  return WrappedDek{std::move(dek), std::move(wrapped)};
}

aead::Blob wrap_dek(const AeadKey& kek, const AeadKey& dek) {
  return aead::seal(kek, label_bytes(kDekWrapLabel), dek.bytes());
}

std::expected<AeadKey, CryptoError> unwrap_dek(const AeadKey& kek, std::span<const std::uint8_t> wrapped) {
  auto plaintext = aead::open(kek, label_bytes(kDekWrapLabel), wrapped);
  if (!plaintext) return std::unexpected(std::move(plaintext).error());
  // try_from_bytes wipes the plaintext whatever its length; SecretBytes wipes
  // its allocation again when it goes.
  auto key = AeadKey::try_from_bytes(*plaintext);
  // A plaintext of the wrong length reports the same error as failed authentication, so callers
  // cannot tell the two apart.
  if (!key) return std::unexpected(CryptoError::aead_open_failed());
  return std::move(*key);
}

// No length field is needed between the parts: the label is fixed and the id runs to the end. A
// 19-byte label and a 36-character id give 55 bytes.
std::vector<std::uint8_t> body_associated_data(std::string_view record_id) {
  std::vector<std::uint8_t> ad;
  ad.reserve(kBodyLabel.size() + record_id.size());
  ad.insert(ad.end(), kBodyLabel.begin(), kBodyLabel.end());
  ad.insert(ad.end(), record_id.begin(), record_id.end());
  return ad;
}

aead::Blob seal_secret(const AeadKey& dek, std::string_view record_id, std::span<const std::uint8_t> body) {
  return aead::seal(dek, body_associated_data(record_id), body);
}

aead::Blob seal_secret(const AeadKey& dek, std::string_view record_id, std::span<const std::uint8_t> body,
                       RandomDraw& draw) {
  return aead::seal(dek, body_associated_data(record_id), body, draw);
}

std::expected<base::SecretBytes, CryptoError> open_secret(const AeadKey& dek, std::string_view record_id,
                                                           std::span<const std::uint8_t> sealed_body) {
  return aead::open(dek, body_associated_data(record_id), sealed_body);
}

aead::Blob seal_sync_kek(const AeadKey& kek, std::span<const std::uint8_t> sync_kek) {
  return aead::seal(kek, label_bytes(kSyncKekWrapLabel), sync_kek);
}

// Unlike unwrap_dek, this does not check for 32 bytes; the caller must do so before using the
// result as a key.
std::expected<base::SecretBytes, CryptoError> open_sync_kek(const AeadKey& kek,
                                                             std::span<const std::uint8_t> wrapped) {
  return aead::open(kek, label_bytes(kSyncKekWrapLabel), wrapped);
}

}  // namespace tresk::crypto::vault
