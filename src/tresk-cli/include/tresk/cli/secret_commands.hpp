#pragma once
// The pieces of the secret commands that need neither a daemon nor a
// terminal: planning `add`'s fields, the requests each command sends, and
// the small text rules. The arms (secrets_*.cpp) glue them to the daemon
// client, the prompts and the vault file.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/cli/cli.hpp"
#include "tresk/proto/inventory.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::cli {

// ---- add ------------------------------------------------------------------

// One field `add` will ask a value for.
struct PlannedField {
  std::string slug;
  std::string prompt_label;
  std::optional<std::string> label;  // the user's own, from --field
  proto::FieldKind kind = proto::FieldKind::Text;
  friend bool operator==(const PlannedField&, const PlannedField&) = default;
};

// The `--field slug[:kind[:label]]` texts in order, then (on a terminal) the
// kind's required fields not yet named. Fails on an empty slug or an
// unknown field kind, before any value is read.
std::expected<std::vector<PlannedField>, base::Error> plan_add_fields(proto::SecretKind kind,
                                                                      std::span<const std::string> fields,
                                                                      bool interactive);

// A password or generic secret that carries an identity is a login.
proto::SecretKind promote_kind(proto::SecretKind kind, std::span<const proto::FieldSpec> fields);

// The lines after the secret is stored.
std::string add_confirmation(std::string_view name, bool via_daemon, std::size_t field_count, bool promoted);

// ---- get ------------------------------------------------------------------

// The value single-quoted for a POSIX shell.
std::string shell_escape(std::string_view value);

// The `--to env` line, without its line feed; in a wiped buffer.
base::SecretString env_export_line(std::string_view name, std::string_view value);

// ---- requests --------------------------------------------------------------

proto::ipc::Method list_request(const List& command);
// `update_metadata`, `update_basics` or `set_rotation` for the seven
// metadata commands; the argument check of each comes first.
std::expected<proto::ipc::Method, base::Error> metadata_request(const Tag& command);
std::expected<proto::ipc::Method, base::Error> metadata_request(const Note& command);
std::expected<proto::ipc::Method, base::Error> metadata_request(const Purpose& command);
std::expected<proto::ipc::Method, base::Error> metadata_request(const Scope& command);
std::expected<proto::ipc::Method, base::Error> metadata_request(const Env& command);
std::expected<proto::ipc::Method, base::Error> metadata_request(const Tier& command);
std::expected<proto::ipc::Method, base::Error> metadata_request(const Rotation& command);

proto::InventoryPatch inventory_patch(const Inventory& command);
proto::InventoryPatch usage_patch(const Usage& command);
std::expected<proto::InventoryPatch, base::Error> link_patch(const Link& command);

// The directories `acl` sends; fails when there are none and no --clear.
std::expected<std::vector<std::string>, base::Error> acl_paths(const Acl& command);

// "for a single resolve", "for 60s", "for 900s".
std::string approve_term(const Approve& command);
std::string approval_confirmation(std::string_view name, proto::ApprovalMode mode);
std::string acl_confirmation(std::string_view name, std::span<const std::string> paths);

// `merge`'s TARGET split at its first dot.
struct MergeTarget {
  std::string name;
  std::string field;
};
std::expected<MergeTarget, base::Error> split_merge_target(std::string_view target);
std::string merge_confirmation(const Merge& command, const MergeTarget& target);

// ---- migrate-inventory -----------------------------------------------------

// What a legacy scope text says about the inventory; all absent when it is
// not understood.
struct ScopeParse {
  std::optional<std::string> provider;
  std::optional<std::string> project;
  std::optional<std::string> provider_account;
  bool unrecognized() const { return !provider && !project && !provider_account; }
  friend bool operator==(const ScopeParse&, const ScopeParse&) = default;
};
// `scope` trimmed and not empty.
ScopeParse parse_scope(std::string_view scope);

// One secret of the walk: the printed line (empty when nothing is printed)
// and the patch to send (absent when nothing is filled).
struct MigrationStep {
  std::string line;
  std::optional<proto::InventoryPatch> patch;
  bool unrecognized = false;
};
std::optional<MigrationStep> plan_migration(const proto::SecretMeta& meta);
std::string migration_summary(bool apply, std::size_t would_update, std::size_t applied, std::size_t unrecognized);

// ---- run / capture / render -----------------------------------------------

// `tresk-exec` beside the running program when it exists, else the bare
// name for a PATH search. `self` is the running executable's path.
std::string exec_program(const std::filesystem::path& self);
// `path` made absolute against `cwd`, as UTF-8 text (invalid bytes replaced).
std::string absolute_text(const std::filesystem::path& path, const std::filesystem::path& cwd);
std::string render_confirmation(const proto::ipc::result::Rendered& rendered);

// ---- breach-check ----------------------------------------------------------

// The notice written before a breach check, naming the service's host.
std::string breach_notice(std::string_view host);

// The text for a result kind the command did not expect.
inline constexpr std::string_view kUnexpectedResponse = "unexpected daemon response";

}  // namespace tresk::cli
