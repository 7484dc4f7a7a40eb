#pragma once
// The password strength report: an entropy estimate, a bucket and the length
// of every stored password, and reuse groups found through salted
// fingerprints that never leave the daemon. Nothing of a value is kept: each
// copy made while grading is wiped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tresk/proto/wire/result.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::daemon::health {

// log2 of the size of the common-password list: what a word of it is worth.
inline constexpr double kCommonWordBits = 7.800899899920305;

struct Grade {
  double entropy = 0;  // bits, before rounding
  std::uint32_t entropy_bits = 0;
  std::uint32_t length = 0;  // characters, or bytes when not UTF-8
  proto::ipc::StrengthBucket bucket = proto::ipc::StrengthBucket::Weak;
};

Grade grade_value(std::span<const std::uint8_t> value);

// Below 60 bits weak, below 90 fair, else strong; a non-finite value is 0.
proto::ipc::StrengthBucket bucket_for(double entropy);

// The first 8 bytes (big-endian) of SHA-256(label, 0, salt, value).
std::uint64_t reuse_fingerprint(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> value);

// One entry per graded value of the live secrets, in listing order: the
// primary value of a password-like kind, then the first sub-field named
// "password". Unreadable and empty values are left out. Values stored more
// than once share a group "r1", "r2", ... numbered by first appearance.
std::vector<proto::ipc::StrengthEntry> strength_report(const vault::Vault& vault, std::span<const std::uint8_t> salt);

}  // namespace tresk::daemon::health
