#pragma once
// The plaintexts sealed inside the vault's envelopes: the secret body with
// its extra fields and history, and the entity body of spaces and projects
// (a party record seals proto::Party itself). Bodies are compact JSON; byte
// strings inside them are arrays of integers 0..255, never base64.
//
// A body holds secret values: its value, field values and history values are
// zeroing buffers, wiped whenever a body (or a copy of it) goes away. Copying
// a body is a deep copy of all 25 fields.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresk/proto/enums.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/base/json.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/proto/space.hpp"
#include "tresk/vault/error.hpp"

namespace tresk::vault {

// The vault stores the same fourteen kinds, spelled the same, with no
// catch-all: an unknown kind makes a body unreadable.
using proto::ApprovalMode;
using proto::FieldKind;
using proto::SecretEnv;
using proto::SecretKind;
using proto::SecretTier;

// One extra field of a secret.
struct SecretField {
  std::string name;  // normalised: [a-z][a-z0-9_]*, at most 64 characters
  FieldKind kind = FieldKind::Text;
  std::optional<std::string> label;
  std::uint32_t order = 0;  // only sorts; callers see positions 0, 1, 2, ...
  base::SecretBytes value;

  static constexpr std::string_view json_name = "SecretField";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &SecretField::name),
        field("kind", &SecretField::kind),
        field("label", &SecretField::label, SkipIfAbsent),
        field("order", &SecretField::order, Defaulted, SkipIfDefault),
        field("value", &SecretField::value),
    };
  }
  friend bool operator==(const SecretField&, const SecretField&) = default;
};

// One former value of a secret.
struct HistoryEntry {
  std::string replaced_at;
  base::SecretBytes value;

  static constexpr std::string_view json_name = "HistoryEntry";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("replaced_at", &HistoryEntry::replaced_at),
        field("value", &HistoryEntry::value),
    };
  }
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Everything the system knows about one secret. Optional texts are written as
// null when absent; inventory, fields, expires_at, pinned and history only
// when they carry something; `value` always comes last.
struct VaultSecretBody {
  std::string name;
  SecretKind kind = SecretKind::ApiKey;
  std::optional<std::string> scope;
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> purpose;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  std::optional<SecretEnv> env;
  std::optional<SecretTier> tier;
  std::optional<std::uint32_t> rotation_interval_days;
  std::optional<std::string> rotation_last_rotated_at;
  std::optional<std::string> deleted_at;  // present: the secret is in the trash
  std::optional<std::string> purge_after;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;  // the device that last sealed the body
  bool never_reveal = false;
  ApprovalMode approval = ApprovalMode::Always;
  std::vector<std::string> allowed_paths;
  proto::SecretInventory inventory;
  std::vector<SecretField> fields;
  std::optional<std::string> expires_at;
  bool pinned = false;
  std::vector<HistoryEntry> history;  // newest first
  base::SecretBytes value;

  bool is_live() const noexcept { return !deleted_at.has_value(); }

  static constexpr std::string_view json_name = "VaultSecretBody";
  static constexpr auto json_fields() {
    using namespace base::json;
    using B = VaultSecretBody;
    return std::tuple{
        field("name", &B::name),
        field("kind", &B::kind),
        field("scope", &B::scope),
        field("created_at", &B::created_at),
        field("last_used_at", &B::last_used_at),
        field("purpose", &B::purpose),
        field("tags", &B::tags, Defaulted),
        field("notes", &B::notes),
        field("env", &B::env),
        field("tier", &B::tier),
        field("rotation_interval_days", &B::rotation_interval_days),
        field("rotation_last_rotated_at", &B::rotation_last_rotated_at),
        field("deleted_at", &B::deleted_at),
        field("purge_after", &B::purge_after),
        field("updated_at", &B::updated_at),
        field("device_id", &B::device_id),
        field("never_reveal", &B::never_reveal, Defaulted),
        field("approval", &B::approval, Defaulted),
        field("allowed_paths", &B::allowed_paths, Defaulted),
        field("inventory", &B::inventory, Defaulted, SkipIfEmpty),
        field("fields", &B::fields, Defaulted, SkipIfEmpty),
        field("expires_at", &B::expires_at, SkipIfAbsent),
        field("pinned", &B::pinned, Defaulted, SkipIfFalse),
        field("history", &B::history, Defaulted, SkipIfEmpty),
        field("value", &B::value),
    };
  }
  friend bool operator==(const VaultSecretBody&, const VaultSecretBody&) = default;
};

inline constexpr std::size_t kMaxFieldNameChars = proto::kMaxFieldNameChars;
inline constexpr std::size_t kMaxFieldLabelChars = 128;

// The stored name of an extra field: trimmed and lower-cased; not empty, not
// "value" (the primary value's name), at most 64 characters, matching
// [a-z][a-z0-9_]*. Otherwise InvalidInput with the rule's text.
std::expected<std::string, VaultError> normalize_field_name(std::string_view name);

// The stored label: trimmed, blank means none, at most 128 characters, no
// control characters (below U+0020, U+007F to U+009F).
std::expected<std::optional<std::string>, VaultError> normalize_field_label(std::optional<std::string_view> label);

// Which entity an `entities` record holds. Any stored text other than
// "project" and "space" reads as Unknown (and is written back as "unknown").
enum class EntityBodyKind : std::uint8_t { Project, Space, Unknown };
constexpr auto json_enum_names(EntityBodyKind) {
  return std::array<std::string_view, 3>{"project", "space", "unknown"};
}

// The lenient reader of `entity`.
struct EntityBodyKindCodec {
  static std::string expected() { return "string or map"; }
  static base::json::ReadResult read(const base::json::Reader& r, const base::json::Node& n,
                                      EntityBodyKind& out);
  template <class W>
  static void write(W& w, EntityBodyKind v) {
    w.string(base::json::enum_name(v));
  }
};

// The body of a space or project record. The reader does not check that the
// member `entity` names is there: listings take a record as a space when
// `space` is present and as a project when `project` is.
struct VaultEntityBody {
  EntityBodyKind entity = EntityBodyKind::Unknown;
  std::optional<proto::Project> project;
  std::optional<proto::Space> space;

  static VaultEntityBody of(proto::Project p) { return {EntityBodyKind::Project, std::move(p), std::nullopt}; }
  static VaultEntityBody of(proto::Space s) { return {EntityBodyKind::Space, std::nullopt, std::move(s)}; }

  static constexpr std::string_view json_name = "VaultEntityBody";
  static constexpr auto json_fields() {
    using namespace base::json;
    using B = VaultEntityBody;
    return std::tuple{
        field<EntityBodyKindCodec>("entity", &B::entity),
        field("project", &B::project, SkipIfAbsent),
        field("space", &B::space, SkipIfAbsent),
    };
  }
  friend bool operator==(const VaultEntityBody&, const VaultEntityBody&) = default;
};

}  // namespace tresk::vault
