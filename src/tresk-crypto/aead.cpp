#include "tresk/crypto/aead.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "tresk/crypto/random.hpp"

namespace tresk::crypto::aead {
namespace {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == AeadKey::kSize);

constexpr unsigned long long kMaxPlaintext = (1ULL << 38) - 64;

// libsodium wants a valid pointer even for zero-length inputs.
const std::uint8_t* ptr_or_dummy(std::span<const std::uint8_t> s) {
  static const std::uint8_t dummy = 0;
  return s.empty() ? &dummy : s.data();
}

// Seals into `blob`, whose first kNonceSize bytes hold a fresh nonce.
void seal_into(Blob& blob, const AeadKey& key, std::span<const std::uint8_t> associated_data,
               std::span<const std::uint8_t> plaintext) {
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      blob.data() + kNonceSize, &written, ptr_or_dummy(plaintext), plaintext.size(), ptr_or_dummy(associated_data),
      associated_data.size(), nullptr, blob.data(), key.bytes().data());
  if (rc != 0 || written != plaintext.size() + kTagSize) std::abort();
}

Blob make_blob(std::size_t plaintext_size) {
  ensure_sodium();
  if (plaintext_size >= kMaxPlaintext) std::abort();
  return Blob(kNonceSize + plaintext_size + kTagSize);
}

}  // namespace

Blob seal(const AeadKey& key, std::span<const std::uint8_t> associated_data,
          std::span<const std::uint8_t> plaintext) {
  Blob blob = make_blob(plaintext.size());
  fill_random(std::span<std::uint8_t>(blob.data(), kNonceSize));
  seal_into(blob, key, associated_data, plaintext);
  return blob;
}

Blob seal(const AeadKey& key, std::span<const std::uint8_t> associated_data,
          std::span<const std::uint8_t> plaintext, RandomDraw& draw) {
  Blob blob = make_blob(plaintext.size());
  const auto nonce = draw.take<kNonceSize>();
  std::copy(nonce.begin(), nonce.end(), blob.begin());
  seal_into(blob, key, associated_data, plaintext);
  return blob;
}

std::expected<base::SecretBytes, CryptoError> open(const AeadKey& key,
                                                    std::span<const std::uint8_t> associated_data,
                                                    std::span<const std::uint8_t> blob) {
  if (blob.size() < kOverhead) return std::unexpected(CryptoError::aead_open_failed());
  ensure_sodium();
  const std::size_t length = blob.size() - kOverhead;
  base::SecretBytes plaintext(length);
  std::uint8_t empty_out = 0;
  unsigned long long produced = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      length == 0 ? &empty_out : plaintext.data(), &produced, nullptr, blob.data() + kNonceSize,
      blob.size() - kNonceSize, ptr_or_dummy(associated_data), associated_data.size(), blob.data(),
      key.bytes().data());
  if (rc != 0 || produced != length) {
    base::secure_zero(plaintext.data(), plaintext.size());
    return std::unexpected(CryptoError::aead_open_failed());
  }
  return plaintext;
}

}  // namespace tresk::crypto::aead
