// HMAC-SHA256 with the key's inner and outer pads absorbed once: every record
// then costs only the hash of its own bytes. OpenSSL's SHA-256 runs on the
// CPU's SHA extensions where present, several times faster than libsodium's
// portable code on this path, which every audited action takes.

#include <openssl/sha.h>
#include <sodium.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "tresk/audit/record.hpp"

// The one-shot SHA256_* functions are deprecated in OpenSSL 3 in favour of
// EVP, whose context copies allocate on every call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tresk::audit {

struct MacKey::State {
  SHA256_CTX inner;  // after the key XOR ipad block
  SHA256_CTX outer;  // after the key XOR opad block
};

std::optional<MacKey> MacKey::from_bytes(std::span<std::uint8_t> bytes) noexcept {
  if (bytes.size() != kKeySize) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::nullopt;
  }
  if (sodium_init() < 0) std::abort();
  auto* s = static_cast<State*>(sodium_malloc(sizeof(State)));
  if (s == nullptr) std::abort();
  unsigned char pad[64];
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<unsigned char>((i < kKeySize ? bytes[i] : 0) ^ 0x36);
  SHA256_Init(&s->inner);
  SHA256_Update(&s->inner, pad, sizeof pad);
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<unsigned char>((i < kKeySize ? bytes[i] : 0) ^ 0x5c);
  SHA256_Init(&s->outer);
  SHA256_Update(&s->outer, pad, sizeof pad);
  sodium_memzero(pad, sizeof pad);
  sodium_memzero(bytes.data(), bytes.size());
  sodium_mprotect_readonly(s);
  return MacKey(s);
}

MacKey::MacKey(MacKey&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

MacKey& MacKey::operator=(MacKey&& other) noexcept {
  if (this != &other) {
    if (state_ != nullptr) sodium_free(state_);
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

MacKey::~MacKey() {
  if (state_ != nullptr) sodium_free(state_);  // wipes before it unmaps
}

Mac MacKey::record_mac(std::uint64_t seq, const Mac& prev, std::string_view entry) const noexcept {
  if (state_ == nullptr) std::abort();
  unsigned char head[8 + 32];
  const std::uint64_t seq_be = std::endian::native == std::endian::big ? seq : std::byteswap(seq);
  std::memcpy(head, &seq_be, 8);
  std::memcpy(head + 8, prev.data(), prev.size());
  Mac mac{};
  SHA256_CTX ctx = state_->inner;
  SHA256_Update(&ctx, head, sizeof head);
  SHA256_Update(&ctx, entry.data(), entry.size());
  SHA256_Final(mac.data(), &ctx);
  ctx = state_->outer;
  SHA256_Update(&ctx, mac.data(), mac.size());
  SHA256_Final(mac.data(), &ctx);
  sodium_memzero(&ctx, sizeof ctx);
  return mac;
}

}  // namespace tresk::audit

#pragma GCC diagnostic pop
