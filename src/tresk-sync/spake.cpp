// SPAKE2 with libsodium's Ed25519 group operations.
#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "tresk/crypto/hash.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/sync/spake.hpp"

namespace tresk::sync::spake {

namespace {

using Point = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;

// Encodings of M and N (see the header for how they were made).
constexpr Point kM{0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f, 0x8c, 0x78, 0x54, 0x96, 0x3b,
                   0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6, 0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Point kN{0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72, 0xea, 0xf9, 0xc3, 0xc6, 0x32,
                   0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65, 0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

// Each refusal in finish returns this one text, so the caller learns that the message was rejected
// but not by which check.
constexpr std::string_view kFailed = "SPAKE2 handshake failed";

std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// w: 48 bytes of HKDF output read as a big-endian number, reduced mod L.
base::SecretBytes password_scalar(std::span<const std::uint8_t> password) {
  static constexpr std::string_view kInfo = "SPAKE2 pw";
  base::SecretBytes wide = crypto::hkdf_sha256(password, {}, text_bytes(kInfo), 48);
  // The reduction reads 64 little-endian bytes. The 48 derived bytes are reversed into the low end
  // and the upper 16 stay zero, so the big-endian value is kept.
  base::SecretBytes little(crypto_core_ed25519_NONREDUCEDSCALARBYTES, 0);
  std::reverse_copy(wide.begin(), wide.end(), little.begin());
  base::SecretBytes w(crypto_core_ed25519_SCALARBYTES);
  crypto_core_ed25519_scalar_reduce(w.data(), little.data());
  return w;
}

}  // namespace

// SpakeState keeps its constructor and fields private and befriends this struct, which lets the
// free functions start and finish fill and read a state while other code gets only side() and
// outbound().
struct Access {
  static SpakeState make() { return SpakeState(); }
  static Side& side(SpakeState& s) { return s.side_; }
  static base::SecretBytes& password(SpakeState& s) { return s.password_; }
  static base::SecretBytes& scalar(SpakeState& s) { return s.scalar_; }
  static Message& outbound(SpakeState& s) { return s.outbound_; }
};

Started start(Side side, std::string_view password) {
  crypto::ensure_sodium();
  SpakeState state = Access::make();
  Access::side(state) = side;
  Access::password(state) = base::SecretBytes(text_bytes(password).begin(), text_bytes(password).end());
  const base::SecretBytes w = password_scalar(Access::password(state));

  base::SecretBytes& x = Access::scalar(state);
  x.resize(crypto_core_ed25519_SCALARBYTES);
  Point xg{};
  Point blind{};
  // A zero scalar (probability 2^-252) is the only way these can fail; draw again.
  for (;;) {
    crypto_core_ed25519_scalar_random(x.data());
    if (crypto_scalarmult_ed25519_base_noclamp(xg.data(), x.data()) != 0) continue;
    const Point& base = side == Side::Initiator ? kM : kN;
    // w and the base are the same in each pass, so a failure here would repeat however often x
    // were drawn again; it aborts instead.
    if (crypto_scalarmult_ed25519_noclamp(blind.data(), w.data(), base.data()) != 0) std::abort();
    break;
  }
  Message& out = Access::outbound(state);
  out[0] = static_cast<std::uint8_t>(side);
  crypto_core_ed25519_add(out.data() + 1, xg.data(), blind.data());
  // out refers into state, so the message is copied before state is moved away.
  Message message = out;
  return Started{std::move(state), message};
}

// The state is taken by value and cannot be copied, so it is spent on failure as well; another
// attempt needs a new start.
std::expected<base::SecretBytes, std::string_view> finish(SpakeState state, std::span<const std::uint8_t> peer) {
  crypto::ensure_sodium();
  const Side side = Access::side(state);
  const Side other = side == Side::Initiator ? Side::Responder : Side::Initiator;
  // The length is tested first, so an empty message never reaches peer[0].
  if (peer.size() != kMessageSize || peer[0] != static_cast<std::uint8_t>(other)) return std::unexpected(kFailed);
  const std::uint8_t* peer_elem = peer.data() + 1;
  const Message& ours = Access::outbound(state);
  if (crypto_core_ed25519_is_valid_point(peer_elem) != 1) return std::unexpected(kFailed);
  // Only the 32 element bytes are compared, so a reflected message is caught even when its side
  // byte was changed.
  if (std::memcmp(peer_elem, ours.data() + 1, crypto_core_ed25519_BYTES) == 0) return std::unexpected(kFailed);

  const base::SecretBytes w = password_scalar(Access::password(state));
  // The peer blinded with its own base, so the initiator takes off w*N and the responder w*M, the
  // opposite choice to the one in start. With different codes the blinding does not cancel, and
  // the sides get different keys without an error.
  const Point& unblind_base = side == Side::Initiator ? kN : kM;
  Point unblind{};
  if (crypto_scalarmult_ed25519_noclamp(unblind.data(), w.data(), unblind_base.data()) != 0) std::abort();
  Point diff{};
  if (crypto_core_ed25519_sub(diff.data(), peer_elem, unblind.data()) != 0) return std::unexpected(kFailed);
  base::SecretBytes k(crypto_core_ed25519_BYTES);
  // Fails when the difference is the identity or off the prime-order group.
  if (crypto_scalarmult_ed25519_noclamp(k.data(), Access::scalar(state).data(), diff.data()) != 0)
    return std::unexpected(kFailed);

  // The initiator's element goes first on both sides; an order of ours before theirs would give
  // each side another digest.
  const std::uint8_t* x_msg = side == Side::Initiator ? ours.data() + 1 : peer_elem;
  const std::uint8_t* y_msg = side == Side::Initiator ? peer_elem : ours.data() + 1;
  const auto pw_hash = crypto::sha256(Access::password(state));
  const auto id_a = crypto::sha256(text_bytes(kIdInitiator));
  const auto id_b = crypto::sha256(text_bytes(kIdResponder));
  // The six parts are 32 bytes each, 192 in total, so their borders are fixed and need no length
  // fields.
  crypto::Sha256 transcript;
  transcript.update(pw_hash);
  transcript.update(id_a);
  transcript.update(id_b);
  transcript.update({x_msg, crypto_core_ed25519_BYTES});
  transcript.update({y_msg, crypto_core_ed25519_BYTES});
  transcript.update(k);
  auto digest = transcript.finish();
  base::SecretBytes key(digest.begin(), digest.end());
  // digest is a plain array, so it is wiped by hand once its bytes are in the zeroing buffer.
  sodium_memzero(digest.data(), digest.size());
  return key;
}

}  // namespace tresk::sync::spake
