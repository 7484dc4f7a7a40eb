// secret_health and secret_expiry_check: maintenance work found from the
// model's view of the metadata only; no value is ever asked for.

#include <algorithm>

#include "tresk/base/sort.hpp"
#include "tresk/maint/completeness.hpp"
#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/proto/expiry.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
namespace completeness = maint::completeness;

struct HealthArgs {
  std::optional<std::string> name;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() { return std::tuple{base::json::field("name", &HealthArgs::name)}; }
};

struct ExpiryArgs {
  std::optional<std::int64_t> within_days;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("within_days", &ExpiryArgs::within_days)};
  }
};

constexpr std::int64_t kDefaultWindowDays = 14;

constexpr std::string_view kNothingToRepair = "Nothing to repair.";
constexpr std::string_view kCollectOnly =
    "Each finding needs a value only the human can type: collect them with `secret_add_field_from_user`.";
constexpr std::string_view kHumanRepairs =
    "Structural repairs (merge / retype / move an identity into a field) are applied by the human: tell them to run "
    "`tresk doctor --secrets --fix`. For any `collect_field` finding, call `secret_add_field_from_user` yourself — "
    "that one needs a value only they can type.";

// The whole vault as the model may see it: no scope, no directory.
asio::awaitable<std::expected<result::List, RpcError>> whole_vault(ServerState& state) {
  method::List list;
  list.role = proto::ipc::CallerRole::Mcp;
  proto::ipc::Method request = std::move(list);
  co_return co_await ask_daemon<result::List>(state, std::move(request), "List");
}

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value span_value(const completeness::Span& span) {
  return Value::object(
      {{"end", Value(static_cast<std::uint64_t>(span.end))}, {"start", Value(static_cast<std::uint64_t>(span.start))}});
}

struct FixValue {
  Value operator()(const completeness::ExtractIdentity& f) const {
    return Value::object({{"field", f.field},
                          {"fix", "extract_identity"},
                          {"purpose_after", optional_text(f.purpose_after)},
                          {"retype_to", f.retype_to ? Value(base::json::enum_name(*f.retype_to)) : Value()},
                          {"span", span_value(f.span)}});
  }
  Value operator()(const completeness::MergeInto& f) const {
    return Value::object({{"field", f.field},
                          {"field_kind", base::json::enum_name(f.field_kind)},
                          {"fix", "merge_into"},
                          {"target", f.target}});
  }
  Value operator()(const completeness::RedactPurpose& f) const {
    return Value::object(
        {{"fix", "redact_purpose"}, {"purpose_after", optional_text(f.purpose_after)}, {"span", span_value(f.span)}});
  }
  Value operator()(const completeness::Retype& f) const {
    return Value::object({{"fix", "retype"}, {"to", base::json::enum_name(f.to)}});
  }
  Value operator()(const completeness::CollectField& f) const {
    return Value::object({{"field", f.field},
                          {"field_kind", base::json::enum_name(f.field_kind)},
                          {"fix", "collect_field"},
                          {"label", f.label}});
  }
};

Value finding_value(const completeness::Finding& f) {
  return Value::object({{"confidence", completeness::confidence_name(f.confidence)},
                        {"detail", f.detail},
                        {"detector", completeness::detector_name(f.detector)},
                        {"fix", std::visit(FixValue{}, f.fix)},
                        {"secret", f.secret}});
}

bool applied_by_human(const completeness::Finding& f) {
  return !std::holds_alternative<completeness::CollectField>(f.fix) && f.confidence == completeness::Confidence::High;
}

}  // namespace

asio::awaitable<ToolResult> health(ServerState& state, const Value& arguments) {
  auto args = read_args<HealthArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto vault = co_await whole_vault(state);
  if (!vault) co_return std::unexpected(std::move(vault.error()));
  Array findings;
  std::size_t by_human = 0;
  for (const auto& f : completeness::scan(vault->secrets)) {
    if (args->name && f.secret != *args->name) continue;
    if (applied_by_human(f)) ++by_human;
    findings.push_back(finding_value(f));
  }
  const std::string_view note = findings.empty() ? kNothingToRepair : by_human == 0 ? kCollectOnly : kHumanRepairs;
  co_return content_json(Value::object({{"checked", Value(static_cast<std::uint64_t>(vault->secrets.size()))},
                                        {"findings", Value(std::move(findings))},
                                        {"note", note}}));
}

asio::awaitable<ToolResult> expiry_check(ServerState& state, const Value& arguments) {
  auto args = read_args<ExpiryArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  const std::int64_t window = args->within_days.value_or(kDefaultWindowDays);
  proto::ipc::Method due_request = method::RotationDue{window};
  auto due = co_await ask_daemon<result::List>(state, std::move(due_request), "RotationDue");
  if (!due) co_return std::unexpected(std::move(due.error()));
  auto vault = co_await whole_vault(state);
  if (!vault) co_return std::unexpected(std::move(vault.error()));

  struct Entry {
    std::int64_t days;
    const proto::SecretMeta* secret;
  };
  std::vector<Entry> entries;
  for (const auto& s : vault->secrets) {
    if (!s.expires_at) continue;
    const auto days = proto::expiry_days_remaining(*s.expires_at);
    if (days && *days <= window) entries.push_back({*days, &s});
  }
  base::stable_sort_with(entries, [](const Entry& a, const Entry& b) {
    if (a.days != b.days) return a.days < b.days;
    return a.secret->name < b.secret->name;
  });
  Array expiring;
  for (const auto& e : entries) {
    expiring.push_back(Value::object(
        {{"days_remaining", Value(e.days)}, {"expires_at", *e.secret->expires_at}, {"name", e.secret->name}}));
  }
  Array secrets;
  secrets.reserve(due->secrets.size());
  for (const auto& meta : due->secrets) secrets.push_back(to_value(meta));
  co_return content_json(
      Value::object({{"expiring", Value(std::move(expiring))}, {"secrets", Value(std::move(secrets))}}));
}

}  // namespace tresk::mcp::handlers
