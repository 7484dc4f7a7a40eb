#pragma once
// Types and pure helpers of the secret operations of Vault (vault_secrets.cpp,
// vault_history.cpp, vault_policy.cpp, vault_trash.cpp, vault_fields.cpp,
// vault_sync.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/vault/body.hpp"

namespace tresk::vault {

// An optional argument of a setter with three states: not given (nullopt)
// keeps the stored value, given as absent (an empty inner optional) clears
// it, given with a value sets it.
template <class T>
using Change = std::optional<std::optional<T>>;

template <class T>
Change<T> keep() {
  return std::nullopt;
}
template <class T>
Change<T> clear() {
  return std::optional<T>();
}
template <class T>
Change<std::decay_t<T>> set_to(T&& value) {
  return std::optional<std::decay_t<T>>(std::forward<T>(value));
}

inline constexpr std::size_t kMaxHistory = 5;
inline constexpr std::size_t kMaxFields = 32;
inline constexpr std::size_t kMaxTags = 32;
inline constexpr std::size_t kMaxTagBytes = 32;
inline constexpr std::size_t kMaxPurposeChars = 4096;
inline constexpr std::size_t kMaxScopeChars = 1024;
inline constexpr std::size_t kMaxNotesChars = 4096;
inline constexpr std::uint32_t kMinRotationDays = 1;
inline constexpr std::uint32_t kMaxRotationDays = 3650;
inline constexpr std::uint32_t kMinTrashDays = 1;
inline constexpr std::uint32_t kMaxTrashDays = 365;
// The retention of an ordinary delete and of a merged-away source.
inline constexpr std::uint32_t kDefaultTrashDays = 30;

// One row of a history listing: position (0 = newest), when the value was
// replaced and its length in bytes; never the value.
using SecretHistoryEntry = proto::ipc::SecretHistoryEntry;

// Puts `value` in front of `history` as replaced now and drops (wiping) the
// entries past the fifth.
void push_history(std::vector<HistoryEntry>& history, base::SecretBytes value);

// Tags as stored: each trimmed and lower-cased, kept only when it is 1 to 32
// bytes of ASCII letters, digits, '-', '_', '.', '/'; no duplicates; at most
// the first 32 distinct ones in input order; sorted bytewise.
std::vector<std::string> normalize_tags(std::vector<std::string> tags);

// The sync round's summary of one secret record.
struct SyncRecordRef {
  std::string id;
  std::string updated_at;  // the body's updated_at, else its created_at
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;

  friend bool operator==(const SyncRecordRef&, const SyncRecordRef&) = default;
};

}  // namespace tresk::vault
