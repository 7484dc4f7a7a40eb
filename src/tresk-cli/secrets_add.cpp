// `tresk add`: the primary value and the planned sub-fields are collected
// first, then stored in one step (one request, or the vault file).
#include <unistd.h>

#include "secrets_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;

// Asks for the fields in plan order and stops at the first prompt that fails, returning none of
// the answers. A skipped field gets no entry, so the result can be shorter than the plan.
std::expected<std::vector<proto::FieldSpec>, base::Error> read_planned_fields(std::span<const PlannedField> plan) {
  std::vector<proto::FieldSpec> field_specs;
  for (const auto& p : plan) {
    auto answer = prompt_hidden(p.prompt_label + " (blank to skip): ");
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An answer of blanks only counts as skipped, and " 123 " is stored as 123. The view does not
    // own its text, so it has to be encoded while the answer is still alive.
    const std::string_view value = base::trimmed(answer->view());
    if (value.empty()) continue;
    proto::FieldSpec field_spec;
    field_spec.slug = p.slug;
    field_spec.kind = p.kind;
    field_spec.label = p.label;
    field_spec.value_b64 = base::base64_encode_secret(
        std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    field_specs.push_back(std::move(field_spec));
  }
  return field_specs;
}

Outcome add_via_daemon(const Add& c, proto::SecretKind kind, const base::SecretBytes& value,
                       std::vector<proto::FieldSpec> fields) {
  m::AddWithFields r;
  r.name = c.name;
  r.kind = kind;
  r.scope = c.scope;
  r.purpose = c.purpose;
  r.value_b64 = base::base64_encode_secret(value);
  r.fields = std::move(fields);
  auto ok = secrets::expect<proto::ipc::result::Ok>(daemon_rpc(std::move(r)));
  if (!ok) return std::unexpected(std::move(ok.error()));
  return {};
}

// The secret is added first because set_field finds it by name.
Outcome add_offline(Context& ctx, const Add& c, proto::SecretKind kind, base::SecretBytes value,
                    const std::vector<proto::FieldSpec>& fields) {
  auto vault = secrets::open_offline(ctx);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (auto added = vault->add(c.name, kind, c.scope, c.purpose, std::move(value)); !added) {
    return std::unexpected(secrets::from_vault(added.error()));
  }
  for (const auto& f : fields) {
    // The specs hold base64, the form the daemon request needs, while the vault takes the raw
    // bytes.
    auto decoded = base::base64_decode_secret(f.value_b64.view());
    if (!decoded) {
      return std::unexpected(base::Error::from(decoded.error()).context("decoding a field value collected from the terminal"));
    }
    // A missing label stays missing instead of turning into an empty one.
    const std::optional<std::string_view> label = f.label ? std::optional<std::string_view>(*f.label) : std::nullopt;
    if (auto set = vault->set_field(c.name, f.slug, f.kind, label, std::move(*decoded)); !set) {
      return std::unexpected(secrets::from_vault(set.error()));
    }
  }
  return {};
}

}  // namespace

// The plan is settled before the user types anything, so a rejected field list costs no input. The
// choice between daemon and vault comes after all prompts.
Outcome cmd_add(Context& ctx, const Add& c) {
  auto plan = plan_add_fields(c.kind, c.fields, ::isatty(STDIN_FILENO) == 1);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto value = read_secret_value();
  if (!value) return std::unexpected(std::move(value.error()));
  std::vector<proto::FieldSpec> fields;
  if (!plan->empty()) {
    auto read = read_planned_fields(*plan);
    if (!read) return std::unexpected(std::move(read.error()));
    fields = std::move(*read);
  }
  // The kind depends on the fields actually filled in, so a skipped prompt has no part in it. The
  // comparison with the requested kind below tells the confirmation whether it changed.
  const proto::SecretKind kind = promote_kind(c.kind, fields);
  // Counted here because the daemon branch moves the fields away before the confirmation is built.
  const std::size_t count = fields.size();
  auto daemon = use_daemon(ctx);
  if (!daemon) return std::unexpected(std::move(daemon.error()));
  const bool via_daemon = *daemon;
  // Only the chosen branch is evaluated, so the moves in the other one never happen.
  Outcome stored = via_daemon ? add_via_daemon(c, kind, *value, std::move(fields))
                              : add_offline(ctx, c, kind, std::move(*value), fields);
  if (!stored) return stored;
  return secrets::emit(add_confirmation(c.name, via_daemon, count, kind != c.kind));
}

}  // namespace tresk::cli
