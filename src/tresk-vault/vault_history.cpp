// The former values of secrets: at most five, newest first.

#include <limits>

#include "tresk/base/time.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::vault {

// Takes over the value and stamps it with the time it was replaced, not the time it was first set.
// The new entry goes in front, so what falls off the end past kMaxHistory is the oldest.
void push_history(std::vector<HistoryEntry>& history, base::SecretBytes value) {
  history.insert(history.begin(), HistoryEntry{base::now_ts(), std::move(value)});
  // Erasing releases the dropped values through the zeroing allocator.
  if (history.size() > kMaxHistory) history.erase(history.begin() + kMaxHistory, history.end());
}

// Gives positions, times and lengths but no values. The position is the index history_restore
// expects, and it shifts with each new entry.
std::expected<std::vector<SecretHistoryEntry>, VaultError> Vault::history_list(std::string_view name) const {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& history = found->second.history;
  std::vector<SecretHistoryEntry> out;
  out.reserve(history.size());
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 0; i < history.size(); ++i) {
    out.push_back(SecretHistoryEntry{static_cast<std::uint32_t>(std::min(i, kMax)), history[i].replaced_at,
                                     static_cast<std::uint32_t>(std::min(history[i].value.size(), kMax))});
  }
  return out;
}

std::expected<SecretMeta, VaultError> Vault::history_restore(std::string_view name, std::size_t index) {
  auto found = find_live_body(name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [at, body] = *found;
  // With an empty history this refuses index 0 as well.
  if (index >= body.history.size()) {
    return std::unexpected(VaultError::invalid_input("history index " + std::to_string(index) +
                                                     " out of range (have " + std::to_string(body.history.size()) +
                                                     ")"));
  }

  // Taken out before the current value is pushed, as pushing shifts the indexes and could drop an
  // entry. With history A, B, C, value V and index 1, B is lifted out, V goes in front, and V, A,
  // C remain.
  base::SecretBytes restored = std::move(body.history[index].value);
  body.history.erase(body.history.begin() + static_cast<std::ptrdiff_t>(index));
  // Always kept, even empty or equal: a restore is itself a replacement.
  push_history(body.history, std::move(body.value));
  body.value = std::move(restored);
  if (body.rotation_interval_days) body.rotation_last_rotated_at = base::now_ts();

  // Built while body still holds its contents, since the next line moves it away.
  SecretMeta meta = meta_from_record(records_[at], body);
  if (auto saved = reseal_at(at, std::move(body)); !saved) return std::unexpected(std::move(saved.error()));
  return meta;
}

}  // namespace tresk::vault
