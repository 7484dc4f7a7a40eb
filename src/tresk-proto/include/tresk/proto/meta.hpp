#pragma once
// A secret's metadata as every program sees it, and the inputs of secret
// creation. None of these ever holds a secret value, except the base64 value
// texts of FieldSpec and FirstSecret, which are kept in zeroing buffers.
//
// Timestamps are base::format_ts texts (time.hpp) and stay texts: readers neither
// parse nor check them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresk/proto/enums.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/proto/list_filter.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/base/time.hpp"

namespace tresk::proto {

// A secret's rotation period with its computed due time, for display.
struct RotationSchedule {
  std::uint32_t interval_days = 0;
  std::string last_rotated_at;  // as stored, never re-formatted
  std::string next_due_at;      // in the offset of last_rotated_at
  std::int64_t days_remaining = 0;  // truncated toward zero; negative when overdue

  // None when `last_rotated_at` is not RFC 3339 (any offset). The due time is
  // the last rotation's calendar date advanced by the interval, time of day
  // and offset kept, saturating at 9999-12-31T23:59:59.999999999.
  static std::optional<RotationSchedule> compute(std::uint32_t interval_days, std::string_view last_rotated_at);
  static std::optional<RotationSchedule> compute(std::uint32_t interval_days, std::string_view last_rotated_at,
                                                 const base::DateTime& now);

  static constexpr std::string_view json_name = "RotationSchedule";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("interval_days", &RotationSchedule::interval_days),
        field("last_rotated_at", &RotationSchedule::last_rotated_at),
        field("next_due_at", &RotationSchedule::next_due_at),
        field("days_remaining", &RotationSchedule::days_remaining),
    };
  }
  friend bool operator==(const RotationSchedule&, const RotationSchedule&) = default;
};

// Metadata of one extra field of a secret.
struct SecretFieldMeta {
  std::string name;  // the slug, used as {{NAME.slug}}
  FieldKind kind = FieldKind::Text;
  std::optional<std::string> label;
  std::uint32_t order = 0;

  static constexpr std::string_view json_name = "SecretFieldMeta";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &SecretFieldMeta::name),
        field("kind", &SecretFieldMeta::kind),
        field("label", &SecretFieldMeta::label, Defaulted),
        field("order", &SecretFieldMeta::order, Defaulted),
    };
  }
  friend bool operator==(const SecretFieldMeta&, const SecretFieldMeta&) = default;
};

struct SecretMeta {
  std::string name;  // unique in the vault; agents refer to it as {{NAME}}
  SecretKind kind = SecretKind::ApiKey;
  std::optional<std::string> scope;
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> purpose;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<SecretEnv> env;
  std::optional<SecretTier> tier;
  std::optional<RotationSchedule> rotation;
  std::optional<std::string> deleted_at;
  std::optional<std::string> purge_after;
  // The value is never shown, only used.
  bool never_reveal = false;
  ApprovalMode approval = ApprovalMode::Always;
  // An agent session must be rooted in (or below) one of these to have the
  // value released; empty means no restriction.
  std::vector<std::string> allowed_paths;
  SecretInventory inventory;
  std::vector<SecretFieldMeta> fields;
  std::optional<std::string> expires_at;
  bool pinned = false;

  // The view the model role gets: no notes, and of the inventory no provider
  // account, client, URLs, owner or links. Everything else stays.
  SecretMeta redacted_for_model() &&;
  SecretMeta redacted_for_model() const&;
  // The same view made in place: a listing redacts thousands of records.
  void redact_for_model_in_place();

  static constexpr std::string_view json_name = "SecretMeta";
  static constexpr auto json_fields() {
    using namespace base::json;
    using M = SecretMeta;
    return std::tuple{
        field("name", &M::name),
        field("kind", &M::kind),
        field("scope", &M::scope),
        field("created_at", &M::created_at),
        field("last_used_at", &M::last_used_at),
        field("purpose", &M::purpose),
        field("tags", &M::tags, Defaulted),
        field("notes", &M::notes, Defaulted),
        field("env", &M::env, Defaulted),
        field("tier", &M::tier, Defaulted),
        field("rotation", &M::rotation, Defaulted),
        field("deleted_at", &M::deleted_at, Defaulted),
        field("purge_after", &M::purge_after, Defaulted),
        field("never_reveal", &M::never_reveal, Defaulted),
        field("approval", &M::approval, Defaulted),
        field("allowed_paths", &M::allowed_paths, Defaulted),
        field("inventory", &M::inventory, Defaulted, SkipIfEmpty),
        field("fields", &M::fields, Defaulted, SkipIfEmpty),
        field("expires_at", &M::expires_at, Defaulted, SkipIfAbsent),
        field("pinned", &M::pinned, Defaulted, SkipIfFalse),
    };
  }
  friend bool operator==(const SecretMeta&, const SecretMeta&) = default;
};

inline constexpr std::size_t kMaxFieldNameChars = 64;

// The stored name of an extra field: trimmed and lower-cased; not empty, not
// "value" (the primary value's name), at most 64 characters, matching
// [a-z][a-z0-9_]*. Otherwise the broken rule's text. The vault stores by
// it; a client that asks the user for fields checks by it first.
std::expected<std::string, std::string_view> normalize_field_name(std::string_view name);

// One extra field given when a secret is created with its fields.
struct FieldSpec {
  std::string slug;
  FieldKind kind = FieldKind::Text;
  std::optional<std::string> label;
  base::SecretString value_b64;  // standard base64 with padding

  // The request writer leaves `label` out when absent.
  static constexpr std::string_view json_name = "FieldSpec";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("slug", &FieldSpec::slug),
        field("kind", &FieldSpec::kind),
        field("label", &FieldSpec::label, SkipIfAbsent),
        field("value_b64", &FieldSpec::value_b64),
    };
  }
  friend bool operator==(const FieldSpec&, const FieldSpec&) = default;
};

// The fixed problem text when a descriptive text (scope or purpose) holds a
// tool-call delimiter or exceeds 8192 bytes; the delimiter test comes first.
// Callers prefix the key name and a space.
std::optional<std::string_view> descriptive_field_problem(std::string_view text);

inline constexpr std::size_t kMaxDescriptiveBytes = 8192;

}  // namespace tresk::proto

namespace tresk::proto::ipc {

// The optional first secret handed over with `first_run_commit`.
struct FirstSecret {
  std::string name;
  SecretKind kind = SecretKind::ApiKey;
  base::SecretString value_b64;  // standard base64 with padding
  std::optional<std::string> purpose;

  static constexpr std::string_view json_name = "FirstSecret";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &FirstSecret::name),
        field("kind", &FirstSecret::kind),
        field("value_b64", &FirstSecret::value_b64),
        field("purpose", &FirstSecret::purpose, Defaulted),
    };
  }
  friend bool operator==(const FirstSecret&, const FirstSecret&) = default;
};

}  // namespace tresk::proto::ipc

namespace tresk::proto {
using ipc::FirstSecret;
}
