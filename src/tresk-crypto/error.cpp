/*
 * Turns a CryptoError into its display text, adding the payload that belongs to the kind.
 */
#include "tresk/crypto/error.hpp"

#include <cstdlib>

namespace tresk::crypto {

std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::AeadOpenFailed:
      return "aead decryption failed";
    case Kind::InvalidKdfParams:
      return "invalid kdf parameters: " + text_;
    case Kind::Serialization:
      return "serialization error: " + text_;
    case Kind::UnsupportedVersion:
      return "unsupported vault format version: " + std::to_string(version_);
  }
  // Reached only when kind_ matches no case, since each case returns.
  std::abort();
}

}  // namespace tresk::crypto
