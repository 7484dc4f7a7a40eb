#pragma once
// Passphrase-to-key derivation: Argon2id (version 0x13) with lanes = threads =
// p_cost, so the result depends only on passphrase, salt and parameters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <tuple>

#include "tresk/crypto/error.hpp"
#include "tresk/crypto/key.hpp"
#include "tresk/base/json_record.hpp"

namespace tresk::crypto {

// Argon2id cost parameters stored with every passphrase-protected file.
struct KdfParams {
  std::uint32_t m_cost = 0;  // memory, KiB
  std::uint32_t t_cost = 0;  // passes
  std::uint32_t p_cost = 0;  // lanes

  // Stored as {"m_cost", "t_cost", "p_cost"}, all three required. Reading
  // checks no range: see kdf::check_params.
  static constexpr std::string_view json_name = "KdfParams";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("m_cost", &KdfParams::m_cost),
        field("t_cost", &KdfParams::t_cost),
        field("p_cost", &KdfParams::p_cost),
    };
  }

  bool operator==(const KdfParams&) const = default;
};

namespace kdf {

inline constexpr std::size_t kSaltSize = 16;
using Salt = std::array<std::uint8_t, kSaltSize>;

// Parameters of a new vault (256 MiB, 3 passes, 4 lanes).
inline constexpr KdfParams kVaultParams{262144, 3, 4};
// Parameters of a backup export (512 MiB, 4 passes, 4 lanes).
inline constexpr KdfParams kBackupParams{524288, 4, 4};

// What new vaults and backups are created with. In every program these are
// kVaultParams / kBackupParams; only a test binary that links
// `tresk-crypto-testing` and holds a `testing::ScopedCheapKdf` gets cheap ones
// (see tresk/crypto/testing.hpp). Nothing in this library can lower them.
KdfParams vault_params() noexcept;
KdfParams backup_params() noexcept;

// The range a stored file may carry, checked before any key is derived from
// stored parameters: m_cost 8..4194304, then t_cost 1..64, then p_cost 1..64
// (inclusive). Fails with InvalidKdfParams "m_cost out of range" (or t_cost,
// p_cost) for the first one outside.
std::expected<void, CryptoError> check_params(const KdfParams& params);

// What a stored file may ask of one derivation, past that range: at most
// 1 GiB of memory and 4 GiB-passes of work (m_cost × t_cost; twice what a
// backup of ours costs). A hostile file otherwise holds a derivation for
// minutes. Fails with InvalidKdfParams kCostTooHigh.
inline constexpr std::uint32_t kMaxStoredMCost = 1048576;
inline constexpr std::uint64_t kMaxStoredWork = 4194304;
inline constexpr std::string_view kCostTooHigh =
    "cost above the accepted maximum (m_cost at most 1048576 KiB, m_cost \u00d7 t_cost at most 4194304)";
std::expected<void, CryptoError> check_cost(const KdfParams& params);

// 16 bytes from the OS random source.
Salt generate_salt() noexcept;

// The vault key (or backup key) from a passphrase, used as given. Fails with
// InvalidKdfParams "argon2 rejected parameters" when Argon2 would refuse the
// parameters (p_cost outside 1..16777215, t_cost 0, m_cost below 8 or below
// 8 * p_cost) and "argon2 derivation failed" when Argon2 itself fails (for
// example memory that cannot be obtained). Does not apply check_params.
std::expected<AeadKey, CryptoError> derive_kek(std::span<const std::uint8_t> passphrase,
                                               std::span<const std::uint8_t, kSaltSize> salt,
                                               const KdfParams& params);

namespace detail {
// Raw Argon2id with the optional secret and associated data and an explicit
// thread count. For known-answer tests and thread-independence checks only;
// the vault derives with derive_kek. Checks the parameters like derive_kek.
std::expected<void, CryptoError> argon2id(std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt,
                                          std::span<const std::uint8_t> secret,
                                          std::span<const std::uint8_t> associated_data,
                                          const KdfParams& params, std::uint32_t threads,
                                          std::span<std::uint8_t> out);
}  // namespace detail

}  // namespace kdf
}  // namespace tresk::crypto
