// The sealed handoff around the SPAKE2 exchange, and the pairing link.
#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/sync/pairing.hpp"

namespace tresk::sync {

namespace {

std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The label goes in as the HKDF info with an empty salt, so one input gives unrelated keys under
// different labels, and two devices agree only when input and label are the same.
crypto::AeadKey key_from(std::span<const std::uint8_t> ikm, std::string_view label) {
  base::SecretBytes bytes = crypto::hkdf_sha256(ikm, {}, text_bytes(label), crypto::AeadKey::kSize);
  auto key = crypto::AeadKey::try_from_bytes(bytes);
  // The bytes were asked for at exactly AeadKey::kSize, so a refusal is treated as a programming
  // error and not as a pairing failure.
  if (!key) std::abort();
  return std::move(*key);
}

}  // namespace

std::string PairError::message() const {
  switch (kind_) {
    case Kind::Handshake:
      return "SPAKE2 handshake failed";
    case Kind::HandoffAuth:
      return "pairing handoff authentication failed";
    case Kind::HandoffFormat:
      return fmt::format("pairing handoff payload was malformed: {}", detail_);
  }
  return {};
}

crypto::AeadKey sync_key_from_seed(std::span<const std::uint8_t> seed) { return key_from(seed, kSyncKeyLabel); }

InitiatorSession::Started InitiatorSession::start(std::string_view code, std::optional<std::string> repo_id) {
  auto started = spake::start(spake::Side::Initiator, code);
  // A given repository id is kept as it is and a missing one becomes a new UUID, but the seed is
  // random on every start, so two starts for one repository end in different sync keys.
  InitiatorSession session(std::move(started.state), repo_id ? std::move(*repo_id) : base::new_uuid_v4(),
                           crypto::random_secret_bytes(kSeedSize));
  return Started{std::move(session), started.message};
}

std::expected<InitiatorFinished, PairError> InitiatorSession::finish(InitiatorSession session,
                                                                     std::span<const std::uint8_t> peer_message) {
  auto shared = spake::finish(std::move(session.spake_), peer_message);
  if (!shared) return std::unexpected(PairError::handshake());
  const crypto::AeadKey handoff_key = key_from(*shared, kHandoffLabel);
  // The payload is the id's text followed directly by the seed, 36 + 32 = 68 bytes with no
  // separator. The responder cuts at byte 36, so both ends must change together.
  base::SecretBytes payload(session.repo_id_.begin(), session.repo_id_.end());
  payload.insert(payload.end(), session.seed_.begin(), session.seed_.end());
  InitiatorFinished out{crypto::aead::seal(handoff_key, text_bytes(kHandoffLabel), payload), session.repo_id_,
                        sync_key_from_seed(session.seed_)};
  return out;
}

std::expected<Paired, PairError> ResponderSession::finish(spake::SpakeState state,
                                                          std::span<const std::uint8_t> peer_message,
                                                          std::span<const std::uint8_t> sealed_handoff) {
  auto shared = spake::finish(std::move(state), peer_message);
  if (!shared) return std::unexpected(PairError::handshake());
  const crypto::AeadKey handoff_key = key_from(*shared, kHandoffLabel);
  // A mistyped code shows up here: the SPAKE2 step still succeeds with it but yields another key,
  // and the handoff then fails to authenticate.
  auto payload = crypto::aead::open(handoff_key, text_bytes(kHandoffLabel), sealed_handoff);
  if (!payload) return std::unexpected(PairError::handoff_auth());
  // The exact size is settled before the two fixed cuts below, which could otherwise run past a
  // short payload.
  if (payload->size() != kHandoffPayloadSize)
    return std::unexpected(
        PairError::handoff_format(fmt::format("expected {} bytes, got {}", kHandoffPayloadSize, payload->size())));
  std::string repo_id(reinterpret_cast<const char*>(payload->data()), 36);
  if (!base::is_uuid(repo_id)) return std::unexpected(PairError::handoff_format("repo_id is not a uuid"));
  return Paired{std::move(repo_id), sync_key_from_seed(std::span(*payload).subspan(36))};
}

// Both values are percent-encoded so that a '&' or '=' inside the relay address cannot end the
// parameter early: x=1&y=2 is carried as x%3D1%26y%3D2.
std::string PairQr::encode(std::string_view relay_url, std::string_view session_id) {
  return fmt::format("vantrel://pair/v1?relay={}&session={}", base::percent_encode(relay_url),
                     base::percent_encode(session_id));
}

}  // namespace tresk::sync
