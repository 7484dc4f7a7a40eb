#pragma once
// The vault's key hierarchy on top of aead: per-record data keys wrapped under
// the vault key, bodies sealed under their data key with the record id bound
// in, and the wrapped sync key. The labels below are constants of the vault,
// backup and sync formats: files written with them cannot be read with any
// other value, so they must never change.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/error.hpp"
#include "tresk/crypto/key.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::crypto::vault {

// Whole associated data of a wrapped data key (vault key or backup key).
inline constexpr std::string_view kDekWrapLabel = "vantrel.vault.dek.v1";
// Associated data of a body: this label directly followed by the record id.
inline constexpr std::string_view kBodyLabel = "vantrel.body.v1.id:";
// Whole associated data of the sync key wrapped under the vault key.
inline constexpr std::string_view kSyncKekWrapLabel = "vantrel.vault.sync-kek.v1";

static_assert(kDekWrapLabel.size() == 20);
static_assert(kBodyLabel.size() == 19);
static_assert(kSyncKekWrapLabel.size() == 25);

inline constexpr std::size_t kWrappedDekSize = AeadKey::kSize + aead::kOverhead;  // 72

struct WrappedDek {
  AeadKey dek;
  aead::Blob wrapped;  // kWrappedDekSize bytes
};

// A fresh data key and its wrapping under `kek`.
WrappedDek generate_wrapped_dek(const AeadKey& kek);
// The same with the key and the wrap's nonce taken from `draw`.
WrappedDek generate_wrapped_dek(const AeadKey& kek, RandomDraw& draw);

// What a RandomDraw needs for one record sealed whole (generate_wrapped_dek
// and seal_secret with one draw): one key and two nonces.
inline constexpr std::size_t kSealDrawKeys = 1;
inline constexpr std::size_t kSealDrawPublic = 2 * aead::kNonceSize;

// Wraps an existing data key under `kek` (passphrase rotation, backup export).
aead::Blob wrap_dek(const AeadKey& kek, const AeadKey& dek);

// Opens a wrapped data key. Any failure, and a plaintext that is not exactly
// 32 bytes, is AeadOpenFailed.
std::expected<AeadKey, CryptoError> unwrap_dek(const AeadKey& kek, std::span<const std::uint8_t> wrapped);

// kBodyLabel followed by the bytes of `record_id`.
std::vector<std::uint8_t> body_associated_data(std::string_view record_id);

// Seals a record body (secret, party, space or project) under its data key.
aead::Blob seal_secret(const AeadKey& dek, std::string_view record_id, std::span<const std::uint8_t> body);
// The same with the nonce taken from `draw`.
aead::Blob seal_secret(const AeadKey& dek, std::string_view record_id, std::span<const std::uint8_t> body,
                       RandomDraw& draw);

// The opener matching seal_secret: a body opens only under the id it was sealed with.
std::expected<base::SecretBytes, CryptoError> open_secret(const AeadKey& dek, std::string_view record_id,
                                                           std::span<const std::uint8_t> sealed_body);

// Seals the sync key's bytes under the vault key with kSyncKekWrapLabel.
aead::Blob seal_sync_kek(const AeadKey& kek, std::span<const std::uint8_t> sync_kek);

// Opens a wrapped sync key. The plaintext's length is not checked here: the
// vault reports a wrong length differently from a failure to open.
std::expected<base::SecretBytes, CryptoError> open_sync_kek(const AeadKey& kek,
                                                             std::span<const std::uint8_t> wrapped);

}  // namespace tresk::crypto::vault
