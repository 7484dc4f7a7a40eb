#pragma once
// What the secret commands print. Each `format_*` builds the whole text
// (lines ending in "\n") from result records, so that tests read it without
// a daemon; the arms write it with `write_out`. None of these ever sees a
// value: the records carry names and metadata only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/cli/output.hpp"
#include "tresk/proto/enums.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::cli {

// "ApiKey", "CreditCard", … as `list` and `describe` show a kind.
std::string_view kind_display_name(proto::SecretKind kind);
// The wire name ("text", "totp", …).
std::string_view field_kind_name(proto::FieldKind kind);
std::string_view env_name(proto::SecretEnv env);
std::string_view tier_name(proto::SecretTier tier);

// `text` padded with spaces on the right (left) to `width` characters;
// never cut. Widths count code points, so names with accents line up.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

// Joins with ", ".
std::string join_comma(std::span<const std::string> items);

// The block of `describe` without the usage statistics.
std::string format_secret_meta(const proto::SecretMeta& meta);
std::string format_secret_stats(const proto::ipc::SecretStats& stats);
void print_secret_meta(const proto::SecretMeta& meta);
void print_secret_stats(const proto::ipc::SecretStats& stats);

// `list`: one line per row, "(empty)" for none.
ShownText format_list(std::span<const proto::SecretMeta> rows);
// `trash`: one line per row, "(trash empty)" for none.
std::string format_trash(std::span<const proto::SecretMeta> rows);

// The plan of a party or project merge; `applied` when it was written.
std::string format_merge_plan(const proto::ipc::MergePlan& plan, bool applied);
void print_merge_plan(const proto::ipc::MergePlan& plan, bool applied);

// `field ls`: the kind's primary value, the sub-fields and what the kind
// requires but the secret lacks.
std::string format_field_ls(std::string_view name, proto::SecretKind kind,
                            std::span<const proto::SecretFieldMeta> fields);
// `history NAME`.
std::string format_history(std::string_view name, std::span<const proto::ipc::SecretHistoryEntry> entries);

// `rotation-queue --within-days N` from the `list` result.
std::string format_rotation_queue(std::span<const proto::SecretMeta> rows, std::int64_t within_days);

// `approvals`.
std::string format_pending_approvals(std::span<const proto::ipc::PendingApprovalInfo> requests);

// `breach-check`: what goes to standard output and what to standard error
// after it, and, when some values could not be checked, the command's error:
// a check that looked nothing up, or only some values, never passes for a
// clean one.
struct BreachOutput {
  std::string out;
  std::string err;
  std::optional<std::string> failure;
};
BreachOutput format_breach_report(const proto::ipc::result::BreachReport& report);

// Writes `text` to standard output and flushes; false when the write failed.
bool write_out(std::string_view text);
// The same on standard error.
bool write_err(std::string_view text);

}  // namespace tresk::cli
