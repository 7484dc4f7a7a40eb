/*
 * Validates and derives values for secret records: field names, rotation due dates, redacted
 * copies, descriptive text and list filtering. The validators report a problem as a view of a
 * string literal, so the message outlives the call. The redaction entry points share one helper,
 * which keeps their results identical.
 */
#include "tresk/proto/meta.hpp"

#include <utility>

#include "tresk/base/normalize.hpp"

namespace tresk::proto {

// The order of checks decides which message wins. " Value " is trimmed and lower-cased to "value"
// and refused as reserved. Length is counted on the trimmed text before lower-casing, and success
// returns the lower-cased form.
std::expected<std::string, std::string_view> normalize_field_name(std::string_view name) {
  const std::string_view trimmed = base::trimmed(name);
  std::string lower = base::lowercased(trimmed);
  if (lower.empty()) return std::unexpected("field name cannot be empty");
  if (lower == "value") return std::unexpected("'value' is reserved for the primary secret value");
  if (base::char_count(trimmed) > kMaxFieldNameChars) return std::unexpected("field name too long (max 64)");
  const auto lower_letter = [](char c) { return c >= 'a' && c <= 'z'; };
  bool ok = lower_letter(lower.front());
  for (char c : lower) ok = ok && (lower_letter(c) || (c >= '0' && c <= '9') || c == '_');
  if (!ok) return std::unexpected("field name must match [a-z][a-z0-9_]*");
  return lower;
}

std::optional<RotationSchedule> RotationSchedule::compute(std::uint32_t interval_days,
                                                          std::string_view last_rotated_at) {
  return compute(interval_days, last_rotated_at, base::now_utc());
}

std::optional<RotationSchedule> RotationSchedule::compute(std::uint32_t interval_days,
                                                          std::string_view last_rotated_at, const base::DateTime& now) {
  const std::optional<base::DateTime> last = base::parse_rfc3339(last_rotated_at);
  if (!last) return std::nullopt;
  // Huge intervals stop at the latest representable date instead of overflowing.
  const base::DateTime due = base::add_days_saturating(*last, interval_days);
  RotationSchedule out;
  out.interval_days = interval_days;
  out.last_rotated_at = std::string(last_rotated_at);
  out.next_due_at = base::format_ts(due);
  out.days_remaining = whole_days_between(now, due);
  return out;
}

namespace {

// Clears a fixed list, so a sensitive field added to the record later stays visible until it is
// cleared here too.
void redact(SecretMeta& m) {
  m.notes.reset();
  SecretInventory& inv = m.inventory;
  inv.provider_account.reset();
  inv.client.reset();
  inv.dashboard_url.reset();
  inv.runbook_url.reset();
  inv.owner.reset();
  inv.links.clear();
}

}  // namespace

// Moves out of an expiring record to spare a copy; the source is left moved-from.
SecretMeta SecretMeta::redacted_for_model() && {
  SecretMeta out = std::move(*this);
  redact(out);
  return out;
}

void SecretMeta::redact_for_model_in_place() { redact(*this); }

SecretMeta SecretMeta::redacted_for_model() const& {
  SecretMeta out = *this;
  redact(out);
  return out;
}

std::optional<std::string_view> descriptive_field_problem(std::string_view text) {
  // Fragments of agent tool-call markup that a malformed call pastes into the
  // text it meant to send.
  static constexpr std::string_view kDelimiters[] = {"</parameter>", "</purpose>", "</scope>", "<parameter name="};
  // Runs before the length check, so overlong text that holds a delimiter reports the delimiter.
  for (std::string_view d : kDelimiters) {
    if (text.find(d) != std::string_view::npos) {
      return "contains a tool-call delimiter \u2014 looks like a malformed call; resend with clean text";
    }
  }
  if (text.size() > kMaxDescriptiveBytes) return "is too long (max 8192 bytes)";
  return std::nullopt;
}

}  // namespace tresk::proto

namespace tresk::proto::ipc {

bool ListFilter::matches(const SecretMeta& meta) const {
  const SecretInventory& inv = meta.inventory;
  auto text_ok = [](const std::optional<std::string>& want, const std::optional<std::string>& have) {
    // An unset filter accepts every record; a set one rejects a record that has no value.
    return !want || (have && base::ascii_iequals(*want, *have));
  };
  if (!text_ok(provider, inv.provider)) return false;
  if (!text_ok(project, inv.project)) return false;
  if (!text_ok(client, inv.client)) return false;
  // Both sides are optionals, so a record without an env fails a filter that names one.
  if (env && meta.env != env) return false;
  if (tier && meta.tier != tier) return false;
  return true;
}

}  // namespace tresk::proto::ipc
