#pragma once
// Sealing and opening of record bodies. Every record (secret, party, space,
// project) gets a fresh data key per seal, wrapped under the key-encryption
// key (the vault key, or a backup's or sync key) with the data-key wrap label;
// the compact body JSON is sealed under the data key with the body label and
// the record id as associated data. So a body opens only under its own
// record's id, and changing the passphrase re-wraps keys, never bodies.
//
// Plaintext JSON and data keys are wiped on every path. Nothing here keeps
// state or touches a file.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tresk/crypto/key.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/error.hpp"
#include "tresk/vault/records.hpp"

namespace tresk::vault {

// Seals `body` (taken over and wiped) for the record `record_id`. The result's
// `id` is a copy of `record_id`. Stamps nothing: see Vault::stamp_and_seal.
// A body (or party, or entity) holding text that is not UTF-8 is refused
// with InvalidInput "{field} is not valid UTF-8" and nothing is sealed.
std::expected<VaultRecord, VaultError> seal_body(const crypto::AeadKey& kek, std::string_view record_id,
                                                 VaultSecretBody body);
// The same with the data key and both nonces taken from `draw` (at least
// crypto::vault::kSealDrawKeys keys and kSealDrawPublic bytes left in it).
std::expected<VaultRecord, VaultError> seal_body(const crypto::AeadKey& kek, std::string_view record_id,
                                                 VaultSecretBody body, crypto::RandomDraw& draw);

// Opens a secret record. An unwrap or open failure (wrong key, another
// record's id, damaged bytes) is Crypto(AeadOpenFailed); a plaintext that is
// not a secret body is Serialization with the reader's text.
std::expected<VaultSecretBody, VaultError> open_body(const crypto::AeadKey& kek, const VaultRecord& record);
std::expected<VaultSecretBody, VaultError> open_body(const crypto::AeadKey& kek, std::string_view record_id,
                                                     std::span<const std::uint8_t> wrapped_dek,
                                                     std::span<const std::uint8_t> sealed_body);

// A secret record's body still sealed, with its data key already unwrapped:
// what a holder of a Vault copies out from under the lock that guards it, to
// open once that lock is released (the vault key is not needed again). The
// data key lives in locked memory and is wiped with this value.
struct DetachedBody {
  crypto::AeadKey dek;
  std::string record_id;
  Bytes sealed_body;
};

// Unwraps the record's data key and copies the sealed body; an unwrap
// failure is Crypto(AeadOpenFailed), as open_body reports it.
std::expected<DetachedBody, VaultError> detach_body(const crypto::AeadKey& kek, const VaultRecord& record);
// Opens a detached body; errors as open_body.
std::expected<VaultSecretBody, VaultError> open_detached(const DetachedBody& body);

// Seals a party or an entity body (party, space, project records; the id is
// the entity's own id). Same layout as seal_body.
std::expected<VaultRecord, VaultError> seal_value(const crypto::AeadKey& kek, std::string_view record_id,
                                                  const proto::Party& party);
std::expected<VaultRecord, VaultError> seal_value(const crypto::AeadKey& kek, std::string_view record_id,
                                                  const VaultEntityBody& entity);

// Opens a `parties` / `entities` record; errors as open_body.
std::expected<proto::Party, VaultError> open_party(const crypto::AeadKey& kek, const VaultRecord& record);
std::expected<VaultEntityBody, VaultError> open_entity(const crypto::AeadKey& kek, const VaultRecord& record);

// The plaintext readers behind the openers (Serialization with line and
// column on failure). Exactly one JSON object; only whitespace may follow.
std::expected<VaultSecretBody, VaultError> read_secret_body(std::span<const std::uint8_t> plaintext);
std::expected<proto::Party, VaultError> read_party_body(std::span<const std::uint8_t> plaintext);
std::expected<VaultEntityBody, VaultError> read_entity_body(std::span<const std::uint8_t> plaintext);

// The compact JSON the sealers write, in a zeroing buffer.
base::SecretString write_secret_body(const VaultSecretBody& body);

// Unwraps the data key of a record and releases it at once: proves that
// `kek` is the key the record was sealed under without opening the body.
bool dek_unwraps(const crypto::AeadKey& kek, std::span<const std::uint8_t> wrapped_dek);

}  // namespace tresk::vault
