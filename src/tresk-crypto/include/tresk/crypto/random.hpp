#pragma once
// The operating system's random source (through libsodium). Salts, nonces,
// keys and ids come only from here. If the source fails the process ends:
// nothing is ever made from a weaker substitute.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tresk/base/secret.hpp"

namespace tresk::crypto {

void fill_random(std::span<std::uint8_t> out) noexcept;

std::vector<std::uint8_t> random_bytes(std::size_t n);
base::SecretBytes random_secret_bytes(std::size_t n);

// Makes libsodium usable; every entry point of this component calls it, so
// callers need not. Ends the process if libsodium cannot start.
void ensure_sodium() noexcept;

}  // namespace tresk::crypto
