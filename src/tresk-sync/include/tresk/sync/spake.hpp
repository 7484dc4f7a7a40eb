#pragma once
// SPAKE2 (RFC 9382's protocol) on the Ed25519 prime-order group, through
// libsodium's group operations. The choices follow the python `spake2`
// package with its Ed25519 group, so that an independent implementation
// can check ours:
//   - M and N are that package's hash-to-point of the seeds "M" and "N"
//     (HKDF-SHA256 with info "SPAKE2 arbitrary element", then the first
//     valid y coordinate in the prime-order subgroup); the encodings below.
//   - The password scalar is HKDF-SHA256(salt empty, ikm the password,
//     info "SPAKE2 pw") to 48 bytes, read big-endian, reduced mod L.
//   - A message is 33 bytes: the side ('A' for the initiator, 'B' for the
//     responder) and the 32-byte element X = x*G + w*M (side A) or
//     Y = y*G + w*N (side B).
//   - The key is SHA-256 of SHA-256(password) || SHA-256(idA) ||
//     SHA-256(idB) || X || Y || K, where K = x*(Y - w*N) = y*(X - w*M).
// The identities name the two roles of a Vantrel pairing (kIdInitiator,
// kIdResponder), so a key from any other use of SPAKE2 never matches ours.
// A peer element must be a canonical point of the prime-order subgroup,
// not the identity and not our own message reflected back.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "tresk/base/secret.hpp"

namespace tresk::sync::spake {

enum class Side : std::uint8_t { Initiator = 'A', Responder = 'B' };

inline constexpr std::size_t kMessageSize = 33;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::string_view kIdInitiator = "vantrel pairing initiator";
inline constexpr std::string_view kIdResponder = "vantrel pairing responder";

using Message = std::array<std::uint8_t, kMessageSize>;

// One side's exchange between its start and its finish. Holds the password
// and the secret scalar in zeroing buffers; finish consumes it.
class SpakeState {
 public:
  SpakeState(SpakeState&&) noexcept = default;
  SpakeState& operator=(SpakeState&&) noexcept = default;
  SpakeState(const SpakeState&) = delete;
  SpakeState& operator=(const SpakeState&) = delete;

  Side side() const noexcept { return side_; }
  const Message& outbound() const noexcept { return outbound_; }

 private:
  friend struct Access;
  SpakeState() = default;
  Side side_ = Side::Initiator;
  base::SecretBytes password_;
  base::SecretBytes scalar_;  // x (or y), 32 bytes little-endian
  Message outbound_{};
};

struct Started;

// The outbound message and the state that finishes the exchange.
// `password` is the canonical pairing code.
Started start(Side side, std::string_view password);

// The shared key, or nothing when the peer message is not a well-formed
// message of the other side.
std::expected<base::SecretBytes, std::string_view> finish(SpakeState state, std::span<const std::uint8_t> peer);

struct Started {
  SpakeState state;
  Message message;
};

}  // namespace tresk::sync::spake
