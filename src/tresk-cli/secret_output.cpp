/*
 * Turns secret records and daemon replies into the text that the commands print. The formatting
 * functions build and return the text without writing it, and the thin print wrappers pass it to
 * standard output. Small helpers at the top set the shared layout of a padded label followed by a
 * value. Text that comes from records goes through one_line or a ShownText field before it reaches
 * a line, except for notes, which keep their line breaks. Functions that take a list print its
 * rows in the order received, apart from the rotation queue, which sorts.
 */
#include "tresk/cli/secret_output.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "tresk/base/normalize.hpp"
#include "tresk/base/terminal_text.hpp"
#include "tresk/proto/templates.hpp"
#include "tresk/cli/output.hpp"

namespace tresk::cli {
namespace templates = proto::templates;
namespace {

// Appends the text as it is, so callers apply one_line to record data themselves before building
// the line.
void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

// The longest labels used here have ten characters, such as "dashboard:", so a width of 12 leaves
// at least two spaces before the value.
void labelled(std::string& out, std::string_view label, std::string_view value) {
  out += pad_right(label, 12);
  out += one_line(value);
  out += '\n';
}

// Notes may run over several lines, and are shown that way.
void labelled_block(std::string& out, std::string_view label, std::string_view value) {
  out += pad_right(label, 12);
  out += value;
  out += '\n';
}

// Only an absent value is left out; one that is present but empty still gets its label.
void labelled_if(std::string& out, std::string_view label, const std::optional<std::string>& value) {
  if (value) labelled(out, label, std::string_view(*value));
}

std::string rotation_due(std::int64_t days_remaining) {
  if (days_remaining > 0) return "in " + std::to_string(days_remaining) + "d";
  // The count is negated in the unsigned type: -3 becomes 2^64 - 3, and 0 minus that wraps to 3.
  // Negating the signed value would overflow for the most negative count.
  if (days_remaining < 0) return "overdue by " + std::to_string(0 - static_cast<std::uint64_t>(days_remaining)) + "d";
  return "due today";
}

std::string usage_text(const proto::UsageRef& u) {
  std::string text = u.platform;
  if (u.project_name) text += " " + *u.project_name;
  if (u.project_id) text += " (" + *u.project_id + ")";
  if (u.env) text += " [" + *u.env + "]";
  if (u.url) text += " " + *u.url;
  return text;
}

std::string bucket_text(const proto::ipc::UsageBucket& b) {
  // Widening the first operand makes both additions run in 64 bits, so the total cannot wrap at
  // the width of the single counters.
  const std::uint64_t total = std::uint64_t{b.ok} + b.denied + b.error;
  return "ok=" + std::to_string(b.ok) + ", denied=" + std::to_string(b.denied) + ", error=" + std::to_string(b.error) +
         " (" + std::to_string(total) + " total)";
}

}  // namespace

// The position in the table is the numeric value of the kind, so the order has to follow the enum
// and a new kind needs its entry at the matching place. A value of 14 or more makes at() throw
// std::out_of_range. The names are static, so the returned view stays valid.
std::string_view kind_display_name(proto::SecretKind kind) {
  static constexpr std::array<std::string_view, 14> kNames{
      "ApiKey", "Password", "Token", "Env",        "SshKey",   "Cert", "Generic",
      "Login",  "Database", "Cloud", "CreditCard", "Identity", "Wifi", "SecureNote"};
  return kNames.at(static_cast<std::size_t>(kind));
}

// These three show the name from base::json unchanged, so renaming a value there also changes the
// listings below.
std::string_view field_kind_name(proto::FieldKind kind) { return base::json::enum_name(kind); }
std::string_view env_name(proto::SecretEnv env) { return base::json::enum_name(env); }
std::string_view tier_name(proto::SecretTier tier) { return base::json::enum_name(tier); }

// The text is cleaned first and measured afterwards, because the width has to fit what is really
// shown. It is measured with char_count and not in bytes, since a character may take several bytes
// in UTF-8. Text that reaches the width is neither cut nor padded, so table rows add their own
// space between columns.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out = one_line(text);
  const std::size_t n = base::char_count(out);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// Puts the padding in front, for right-aligned columns; like pad_right it lets longer text run
// over the width.
std::string pad_left(std::string_view text, std::size_t width) {
  const std::string shown = one_line(text);
  const std::size_t n = base::char_count(shown);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out += shown;
  return out;
}

std::string join_comma(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // Items are cleaned one by one, so the result can go into a line without another pass.
    out += one_line(items[i]);
  }
  return out;
}

// Name, kind and creation time are printed for any secret, while the other lines appear only if
// the record has something for them.
std::string format_secret_meta(const proto::SecretMeta& meta) {
  std::string out;
  labelled(out, "name:", meta.name);
  labelled(out, "kind:", kind_display_name(meta.kind));
  labelled_if(out, "scope:", meta.scope);
  if (meta.env) labelled(out, "env:", env_name(*meta.env));
  if (meta.tier) labelled(out, "tier:", tier_name(*meta.tier));
  labelled_if(out, "purpose:", meta.purpose);
  if (!meta.tags.empty()) labelled(out, "tags:", join_comma(meta.tags));
  if (meta.notes) labelled_block(out, "notes:", *meta.notes);
  labelled(out, "created:", meta.created_at);
  labelled_if(out, "last_used:", meta.last_used_at);
  // Binds the optional itself and tests it, so the block runs only for a secret with a rotation
  // schedule. Five days remaining end the line with "(in 5d)".
  if (const auto& r = meta.rotation) {
    labelled(out, "rotation:",
             "every " + std::to_string(r->interval_days) + "d — last " + r->last_rotated_at + " — next " +
                 r->next_due_at + " (" + rotation_due(r->days_remaining) + ")");
  }
  const auto& inv = meta.inventory;
  labelled_if(out, "provider:", inv.provider);
  labelled_if(out, "account:", inv.provider_account);
  labelled_if(out, "client:", inv.client);
  labelled_if(out, "project:", inv.project);
  if (!inv.project_ids.empty()) {
    labelled(out, "projects:", std::to_string(inv.project_ids.size()) + " linked");
    // Written with line and not labelled because these rows are indented under the count, hence
    // the explicit one_line.
    for (const auto& id : inv.project_ids) line(out, "  - " + one_line(id));
  }
  labelled_if(out, "owner:", inv.owner);
  labelled_if(out, "dashboard:", inv.dashboard_url);
  labelled_if(out, "runbook:", inv.runbook_url);
  for (const auto& u : inv.usages) labelled(out, "usage:", usage_text(u));
  for (const auto& l : inv.links) labelled(out, "link:", l.label + " → " + l.url);
  return out;
}

std::string format_secret_stats(const proto::ipc::SecretStats& stats) {
  std::string out;
  const auto& m = stats.last_30d;
  // The 30-day counts alone decide. If they add up to zero, the function returns before the weekly
  // counts and the last-use and last-show times are printed.
  if (std::uint64_t{m.ok} + m.denied + m.error == 0) {
    // The spaces are typed by hand to match the label width of 12 used by the other rows.
    line(out, "usage:      no audited calls in last 30d");
    return out;
  }
  labelled(out, "usage 7d:", bucket_text(stats.last_7d));
  labelled(out, "usage 30d:", bucket_text(stats.last_30d));
  if (!stats.by_tool_30d.empty()) {
    std::string tools;
    for (std::size_t i = 0; i < stats.by_tool_30d.size(); ++i) {
      if (i) tools += ", ";
      tools += stats.by_tool_30d[i].tool + "=" + std::to_string(stats.by_tool_30d[i].count);
    }
    // The tool names were joined as they came; labelled cleans the finished text.
    labelled(out, "by tool:", tools);
  }
  labelled_if(out, "last use:", stats.last_resolved_at);
  labelled_if(out, "last show:", stats.last_revealed_at);
  return out;
}

void print_secret_meta(const proto::SecretMeta& meta) { write_out(format_secret_meta(meta)); }
void print_secret_stats(const proto::ipc::SecretStats& stats) { write_out(format_secret_stats(stats)); }

// Text written by the program goes in through own, and text from the records through field or
// padded_field. Keep the two apart when adding a column, since own is meant for literals.
ShownText format_list(std::span<const proto::SecretMeta> rows) {
  ShownText out;
  if (rows.empty()) return out.own("(empty)\n");
  // Each line is written straight into the one buffer: a vault can list
  // thousands of secrets.
  out.reserve(rows.size() * 80);
  for (const auto& r : rows) {
    out.padded_field(r.name, 24).own(" ").field(kind_display_name(r.kind));
    if (r.scope) out.own("  [").field(*r.scope).own("]");
    if (r.purpose) out.own("  — ").field(*r.purpose);
    out.own("\n");
  }
  return out;
}

std::string format_trash(std::span<const proto::SecretMeta> rows) {
  std::string out;
  if (rows.empty()) {
    line(out, "(trash empty)");
    return out;
  }
  for (const auto& r : rows) {
    // A time missing from the record shows as a question mark, so the line keeps its shape.
    line(out, pad_right(r.name, 24) + " deleted=" + one_line(r.deleted_at.value_or("?")) +
                  "  purge_after=" + one_line(r.purge_after.value_or("?")));
  }
  return out;
}

std::string format_merge_plan(const proto::ipc::MergePlan& plan, bool applied) {
  std::string out;
  // Both lists have to be empty for this shortcut. If projects were only skipped as already
  // merged, the survivor and the skip lines are still printed.
  if (plan.absorbed_ids.empty() && plan.already_merged.empty()) {
    line(out, "nothing to merge");
    return out;
  }
  line(out, "survivor: " + one_line(plan.survivor_name) + " (" + one_line(plan.survivor_id) + ")");
  // Ids and names are parallel lists. Taking the shorter length keeps the indexing in range if
  // they differ, and entries without a partner are not listed.
  const std::size_t pairs = std::min(plan.absorbed_ids.size(), plan.absorbed_names.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    line(out, "  absorb  " + one_line(plan.absorbed_names[i]) + "  (" + one_line(plan.absorbed_ids[i]) + ")");
  }
  for (const auto& m : plan.already_merged) line(out, "  skip    " + one_line(m) + "  (already merged)");
  if (!plan.kept_aliases.empty()) line(out, "  aliases kept on the survivor: " + join_comma(plan.kept_aliases));
  if (!plan.affected_secrets.empty()) {
    line(out, "  " + std::to_string(plan.affected_secrets.size()) + " secret(s) re-linked:");
    for (const auto& s : plan.affected_secrets) line(out, "    - " + one_line(s));
  } else {
    line(out, "  no secrets are linked to the absorbed projects");
  }
  if (!plan.discarded_fields.empty()) {
    line(out, "  fields kept from the survivor (the absorbed value is dropped): " + join_comma(plan.discarded_fields));
  }
  line(out, "");
  // The applied flag affects this closing line only, so a preview and a real merge otherwise read
  // the same.
  line(out, applied ? "Merged. The absorbed ids still resolve to the survivor."
                    : "Preview only — nothing written. Re-run with --apply.");
  return out;
}

void print_merge_plan(const proto::ipc::MergePlan& plan, bool applied) { write_out(format_merge_plan(plan, applied)); }

std::string format_field_ls(std::string_view name, proto::SecretKind kind,
                            std::span<const proto::SecretFieldMeta> fields) {
  const auto& t = templates::of(kind);
  std::string out;
  line(out, one_line(name) + "  (" + std::string(t.title) + ")");
  // The primary value has its own row even when there are no sub-fields. Only its label from the
  // template is shown, not the value.
  line(out, "  " + pad_right("(primary)", 20) + " " + pad_right("value", 10) + " " + std::string(t.primary_label));
  if (fields.empty()) {
    line(out, "  (no sub-fields)");
  } else {
    for (const auto& f : fields) {
      line(out, "  " + pad_right(f.name, 20) + " " + pad_right(field_kind_name(f.kind), 10) + " " +
                    one_line(f.label.value_or("")));
    }
  }
  // Collects the required template fields whose slug has no exact match among the stored names. If
  // the template requires username and expiration and only username is stored, the list holds
  // expiration, and the hint below suggests that one.
  std::vector<std::string> missing;
  for (const auto& tf : t.fields) {
    if (tf.optional) continue;
    const bool present =
        std::any_of(fields.begin(), fields.end(), [&](const proto::SecretFieldMeta& f) { return f.name == tf.slug; });
    if (!present) missing.emplace_back(tf.slug);
  }
  if (!missing.empty()) {
    line(out, "");
    line(out, "  Missing for a `" + std::string(t.title) + "`: " + join_comma(missing));
    // Only the first missing slug is used, so that the command can be run as printed; front() is
    // valid because the list is not empty here.
    line(out, "  Add one with: tresk field set " + one_line(name) + " " + missing.front());
  }
  return out;
}

std::string format_history(std::string_view name, std::span<const proto::ipc::SecretHistoryEntry> entries) {
  std::string out;
  const std::string n = one_line(name);
  if (entries.empty()) {
    line(out, n + ": no previous values.");
    return out;
  }
  // Nothing is sorted here, so the words "most recent first" rely on the order in which the
  // entries arrive.
  line(out, n + ": " + std::to_string(entries.size()) + " previous value(s), most recent first");
  line(out, "  " + pad_right("index", 6) + " " + pad_right("replaced at", 26) + " length");
  for (const auto& e : entries) {
    // The index printed is the entry's own and not the row number, as it is what the restore
    // command below refers to. Of the old value itself only the length is shown.
    line(out, "  " + pad_right(std::to_string(e.index), 6) + " " + pad_right(e.replaced_at, 26) + " " +
                  std::to_string(e.length));
  }
  line(out, "");
  line(out, "  Restore one with `tresk history restore " + n + " <index>`.");
  return out;
}

std::string format_rotation_queue(std::span<const proto::SecretMeta> rows, std::int64_t within_days) {
  // Holds pointers into rows to avoid copying the records, so rows must stay in place until the
  // text is built.
  std::vector<const proto::SecretMeta*> due;
  for (const auto& r : rows) {
    // Overdue secrets have negative counts and therefore pass as well: with a limit of 7, the
    // counts -3, 0 and 7 are listed and 8 is not.
    if (r.rotation && r.rotation->days_remaining <= within_days) due.push_back(&r);
  }
  // Equal counts keep the order of the list: the pointers rise with it.
  std::sort(due.begin(), due.end(), [](const proto::SecretMeta* a, const proto::SecretMeta* b) {
    // The rotation can be read without a check, since only secrets that have one were collected.
    const auto da = a->rotation->days_remaining;
    const auto db = b->rotation->days_remaining;
    return da != db ? da < db : a < b;
  });
  std::string out;
  if (due.empty()) {
    line(out, "nothing due within " + std::to_string(within_days) +
                  " days (only secrets with a rotation schedule are tracked)");
    return out;
  }
  line(out, pad_right("name", 28) + " " + pad_left("due", 10) + "  next_due_at");
  for (const auto* r : due) {
    // A count of -2 gives "overdue 2d", 0 gives "today" and 5 gives "in 5d".
    const std::int64_t d = r->rotation->days_remaining;
    // Through the unsigned type so that the most negative count cannot overflow.
    const std::string when = d < 0    ? "overdue " + std::to_string(0 - static_cast<std::uint64_t>(d)) + "d"
                             : d == 0 ? std::string("today")
                                      : "in " + std::to_string(d) + "d";
    line(out, pad_right(r->name, 28) + " " + pad_left(when, 10) + "  " + one_line(r->rotation->next_due_at));
  }
  return out;
}

std::string format_pending_approvals(std::span<const proto::ipc::PendingApprovalInfo> requests) {
  std::string out;
  if (requests.empty()) {
    line(out, "No pending approval requests.");
    return out;
  }
  line(out, std::to_string(requests.size()) + " pending approval request(s):");
  for (const auto& r : requests) {
    // The directory is mentioned only when the request carries one, without leaving a gap
    // otherwise.
    line(out, "  • " + one_line(r.name) + (r.cwd ? "  in " + one_line(*r.cwd) : std::string()) + "  (" +
                  one_line(r.requested_at) + ")");
  }
  line(out, "");
  line(out, "Approve with: tresk approve <NAME>");
  return out;
}

// Splits the report into text for standard output, text for standard error and a failure message.
// The results list holds the passwords that were looked up, and failed counts those that were not,
// so the two together make the total. The failure message is set as soon as one lookup failed,
// even when the others found nothing.
BreachOutput format_breach_report(const proto::ipc::result::BreachReport& report) {
  BreachOutput o;
  if (report.results.empty() && report.failed == 0) {
    line(o.out, "no password-like secrets to check");
    return o;
  }
  if (report.results.empty()) {
    // Nothing was looked up: "none found" would claim a clean result.
    line(o.err, std::to_string(report.failed) + " value(s) could not be checked (network error); try again later");
    o.failure = "breach check failed: none of " + std::to_string(report.failed) + " password(s) could be checked";
    return o;
  }
  std::vector<const proto::ipc::BreachFinding*> flagged;
  for (const auto& f : report.results) {
    // A result with a count of 0 was checked and not found, so it adds to the number checked but
    // gets no row in the table.
    if (f.pwned_count != 0) flagged.push_back(&f);
  }
  if (flagged.empty()) {
    line(o.out, "checked " + std::to_string(report.results.size()) + " password(s): none found in known breaches");
  } else {
    line(o.out, pad_right("name", 28) + " " + pad_right("field", 12) + " seen in breaches");
    for (const auto* f : flagged) {
      // A dash fills the field column when the finding names no field.
      line(o.out, pad_right(f->name, 28) + " " + pad_right(f->field.value_or("-"), 12) + " " +
                      std::to_string(f->pwned_count));
    }
    line(o.out, "");
    line(o.out, std::to_string(flagged.size()) + " of " + std::to_string(report.results.size()) +
                    " checked password(s) appear in known breaches — rotate them.");
  }
  // Comes after the table, so findings are still reported when some lookups failed. With 8 results
  // and 2 failures the message says "2 of 10".
  if (report.failed > 0) {
    line(o.err, std::to_string(report.failed) + " value(s) could not be checked (network error); try again later");
    o.failure = "partial breach check: " + std::to_string(report.failed) + " of " +
                std::to_string(report.results.size() + report.failed) + " password(s) could not be checked";
  }
  return o;
}

// The two streams are kept apart so that redirecting the listing does not mix in the error text.
// The result of write_text is handed back to the caller.
bool write_out(std::string_view text) { return write_text(stdout, text); }
bool write_err(std::string_view text) { return write_text(stderr, text); }

}  // namespace tresk::cli
