#pragma once
// Turning a finding of the completeness scan into the daemon requests that
// repair it, against the secret as it is now. The scan and the repair are
// apart in time (the user reads the report first), so every repair checks
// that what it relies on still holds: the secret is there, the purpose is
// still the text the spans point into. A repair never overwrites a field
// that exists, and stores a value before it removes its only other copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/maint/completeness.hpp"
#include "tresk/proto/wire/method.hpp"

namespace tresk::maint {

enum class RepairError : std::uint8_t { SecretVanished, PurposeChanged, NeedsHuman };
constexpr auto json_enum_names(RepairError) {
  return std::array<std::string_view, 3>{"secret_vanished", "purpose_changed", "needs_human"};
}
// "secret vanished between scan and fix", "purpose changed since the scan —
// re-run the scan", "only you can supply this value"
std::string_view repair_error_text(RepairError e);

// What the repair needs to know now: the finding's secret as the daemon
// describes it (none: gone), the secret as the scan saw it, and for
// merge_into the target as it is now.
struct RepairContext {
  const proto::SecretMeta* scanned = nullptr;
  const proto::SecretMeta* current = nullptr;
  const proto::SecretMeta* target = nullptr;
};

// The requests in the order to send them, all with role cli; empty when the
// repair is already in place (a sibling finding made the same cut, the kind
// is already right).
std::expected<std::vector<proto::ipc::Method>, RepairError> repair_requests(const completeness::Finding& finding,
                                                                             const RepairContext& context);

// What `tidy --fix` applies: a high-confidence finding that needs no value
// from the user.
bool applied_by_fix(const completeness::Finding& finding);

}  // namespace tresk::maint
