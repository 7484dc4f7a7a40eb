/*
 * Turns a passphrase and a salt into an AeadKey with Argon2id, and supplies the cost parameters
 * and salts for that. derive_kek runs detail::argon2id over a stack buffer, moves the result into
 * a key and leaves the buffer wiped on success and failure alike. Cost limits come in three
 * separate layers: check_params tests the permitted range, check_cost caps the total work, and
 * argon2id itself refuses what the algorithm cannot run. derive_kek applies just the last of
 * these, so parameters read from a file need the other two checks before they get here.
 */
#include "tresk/crypto/kdf.hpp"

#include <argon2.h>

#include <cstdint>
#include <limits>
#include <string>

#include "hooks.hpp"
#include "tresk/crypto/random.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::crypto::kdf {
namespace {

// What tests get in place of the production parameters: the smallest that
// Argon2 and the stored-file range both accept.
constexpr KdfParams kCheapParams{8, 1, 1};

constexpr std::uint32_t kMaxLanes = 0xFFFFFF;

// Argon2 needs at least 8 KiB of memory per lane, which check_params does not look at: {8, 1, 2}
// is in range there but is refused here, since two lanes need 16.
bool argon2_accepts(const KdfParams& p) {
  if (p.p_cost < 1 || p.p_cost > kMaxLanes) return false;
  if (p.t_cost < 1) return false;
  return p.m_cost >= 8 && std::uint64_t{p.m_cost} >= 8 * std::uint64_t{p.p_cost};
}

bool fits_u32(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

// The hook is read on every call and nothing is cached, so the production values return as soon as
// a test drops it.
KdfParams vault_params() noexcept { return crypto::detail::hook_cheap_kdf() ? kCheapParams : kVaultParams; }
KdfParams backup_params() noexcept { return crypto::detail::hook_cheap_kdf() ? kCheapParams : kBackupParams; }

std::expected<void, CryptoError> check_params(const KdfParams& p) {
  if (p.m_cost < 8 || p.m_cost > 4194304) return std::unexpected(CryptoError::invalid_kdf_params("m_cost out of range"));
  if (p.t_cost < 1 || p.t_cost > 64) return std::unexpected(CryptoError::invalid_kdf_params("t_cost out of range"));
  if (p.p_cost < 1 || p.p_cost > 64) return std::unexpected(CryptoError::invalid_kdf_params("p_cost out of range"));
  return {};
}

// Time grows with memory times passes, so both the memory and the product are bounded. The product
// is taken in 64 bits because two large 32-bit costs would wrap and slip under the limit.
std::expected<void, CryptoError> check_cost(const KdfParams& p) {
  const std::uint64_t work = std::uint64_t{p.m_cost} * p.t_cost;
  if (p.m_cost > kMaxStoredMCost || work > kMaxStoredWork)
    return std::unexpected(CryptoError::invalid_kdf_params(std::string(kCostTooHigh)));
  return {};
}

Salt generate_salt() noexcept {
  Salt salt{};
  fill_random(salt);
  return salt;
}

namespace detail {

std::expected<void, CryptoError> argon2id(std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt,
                                          std::span<const std::uint8_t> secret,
                                          std::span<const std::uint8_t> associated_data,
                                          const KdfParams& params, std::uint32_t threads,
                                          std::span<std::uint8_t> out) {
  if (!argon2_accepts(params)) return std::unexpected(CryptoError::invalid_kdf_params("argon2 rejected parameters"));
  const auto failed = [] { return std::unexpected(CryptoError::invalid_kdf_params("argon2 derivation failed")); };
  // The context holds 32-bit lengths; without this check the casts below would silently cut a
  // longer input short.
  if (!fits_u32(password.size()) || !fits_u32(salt.size()) || !fits_u32(secret.size()) ||
      !fits_u32(associated_data.size()) || !fits_u32(out.size()))
    return failed();

  // libargon2 only reads these; its context type is not const-correct.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = associated_data.empty() ? nullptr : const_cast<std::uint8_t*>(associated_data.data());
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  ctx.lanes = params.p_cost;
  // Lanes are part of the result, threads are not: the thread count changes only the speed.
  ctx.threads = threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = nullptr;
  ctx.free_cbk = nullptr;
  // Not ARGON2_FLAG_CLEAR_PASSWORD: the caller owns and wipes its passphrase.
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    // A failed run may leave partial output behind, so the caller gets zeros instead of something
    // that looks like a key.
    base::secure_zero(out.data(), out.size());
    return failed();
  }
  return {};
}

}  // namespace detail

std::expected<AeadKey, CryptoError> derive_kek(std::span<const std::uint8_t> passphrase,
                                               std::span<const std::uint8_t, kSaltSize> salt,
                                               const KdfParams& params) {
  std::array<std::uint8_t, AeadKey::kSize> out{};
  // One thread per lane, the most that Argon2 can put to use.
  auto done = detail::argon2id(passphrase, salt, {}, {}, params, params.p_cost, out);
  if (!done) {
    base::secure_zero(out.data(), out.size());
    return std::unexpected(std::move(done).error());
  }
  AeadKey key = AeadKey::from_bytes(out);  // wipes `out`
  base::secure_zero(out.data(), out.size());
  return key;
}

}  // namespace tresk::crypto::kdf
