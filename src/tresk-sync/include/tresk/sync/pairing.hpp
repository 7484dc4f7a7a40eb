#pragma once
// Device pairing: the initiator and the responder run SPAKE2 keyed by the
// six-word code (spake.hpp); the initiator then seals a handoff that only
// the holder of the same SPAKE2 key can open.
//
// Handoff: aead::seal (XChaCha20-Poly1305, random nonce) under
//   HKDF-SHA256(ikm the SPAKE2 key, salt empty, info kHandoffLabel), 32 bytes,
// with kHandoffLabel as associated data, of the 68-byte payload
//   repository id (36 bytes, hyphenated lower-case UUID) || sync-key seed (32).
// A sealed handoff is therefore always 108 bytes.
//
// Both sides derive the sync key from the seed,
//   HKDF-SHA256(ikm the seed, salt empty, info kSyncKeyLabel), 32 bytes,
// so the key itself never travels, not even sealed; the seed is fresh for
// every pairing start.
//
// A wrong code gives the two sides different keys: the exchange itself
// succeeds and the responder's open of the handoff fails. A replayed finish
// cannot happen here: each side's state is consumed by its finish.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/crypto/key.hpp"
#include "tresk/sync/spake.hpp"

namespace tresk::sync {

inline constexpr std::string_view kHandoffLabel = "vantrel pairing handoff v1";
inline constexpr std::string_view kSyncKeyLabel = "vantrel sync key v1";
inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kHandoffPayloadSize = 36 + kSeedSize;

class PairError {
 public:
  enum class Kind {
    Handshake,      // "SPAKE2 handshake failed"
    HandoffAuth,    // "pairing handoff authentication failed"
    HandoffFormat,  // "pairing handoff payload was malformed: {}"
  };
  static PairError handshake() { return {Kind::Handshake, {}}; }
  static PairError handoff_auth() { return {Kind::HandoffAuth, {}}; }
  static PairError handoff_format(std::string why) { return {Kind::HandoffFormat, std::move(why)}; }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;

 private:
  PairError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// What a completed pairing stores in the vault.
struct Paired {
  std::string repo_id;
  crypto::AeadKey sync_key;
};

struct InitiatorFinished {
  std::vector<std::uint8_t> sealed_handoff;
  std::string repo_id;
  crypto::AeadKey sync_key;
};

class InitiatorSession {
 public:
  struct Started;
  // `code` is the canonical code; without `repo_id` a new random one is made.
  static Started start(std::string_view code, std::optional<std::string> repo_id);
  static std::expected<InitiatorFinished, PairError> finish(InitiatorSession session,
                                                            std::span<const std::uint8_t> peer_message);

  const std::string& repo_id() const noexcept { return repo_id_; }

 private:
  InitiatorSession(spake::SpakeState state, std::string repo_id, base::SecretBytes seed)
      : spake_(std::move(state)), repo_id_(std::move(repo_id)), seed_(std::move(seed)) {}
  spake::SpakeState spake_;
  std::string repo_id_;
  base::SecretBytes seed_;
};

struct InitiatorSession::Started {
  InitiatorSession session;
  spake::Message message;
};

struct ResponderSession {
  // Opens the handoff with the key of the exchange with `peer_message` and
  // checks its repository id.
  static std::expected<Paired, PairError> finish(spake::SpakeState state, std::span<const std::uint8_t> peer_message,
                                                 std::span<const std::uint8_t> sealed_handoff);
};

// The sync key both sides derive from a handoff's seed.
crypto::AeadKey sync_key_from_seed(std::span<const std::uint8_t> seed);

struct PairQr {
  // "vantrel://pair/v1?relay=<relay_url>&session=<session_id>", both values
  // percent-encoded.
  static std::string encode(std::string_view relay_url, std::string_view session_id);
};

}  // namespace tresk::sync
