// Sub-field methods: a secret's named fields, its kind, and secrets created
// together with their fields.

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "server/field_policy.hpp"
#include "server/frame.hpp"
#include "server/handlers.hpp"
#include "server/replies.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/daemon/vault_steps.hpp"

namespace tresk::daemon::server {

namespace {

using proto::ipc::CallerRole;

constexpr std::string_view kMergeLoosens =
    "merging this value would loosen its release policy: the source secret's approval, never_reveal or allowed "
    "directories are stricter than the target's \u2014 merge it from the CLI or app";

// Decides whether the merge handler compares release policies; for a role not listed here that
// comparison is skipped.
bool agent(CallerRole role) { return role == CallerRole::Mcp || role == CallerRole::Hook || role == CallerRole::Exec; }

// The rows match on the error's text, so rewording a vault message changes the code sent back. A
// text that matches neither row is answered as Internal.
Outcome not_found_or_invalid(const VaultStepError& e) {
  return vault_failure(e, {{"not found", ErrorCode::NotFound}, {"invalid input", ErrorCode::BadRequest}});
}

using reply::descriptive_problem;

}  // namespace

// Decoding comes before the vault step, so a bad value changes nothing and leaves no audit line.
// The "ok" line is written only once the step has succeeded.
asio::awaitable<Outcome> handle(Call& call, m::SecretSetField& p) {
  auto value = base::base64_decode_secret(p.value_b64.view());
  if (!value) co_return err(ErrorCode::BadRequest, "invalid base64 value: " + value.error().message());
  // The closure holds its own copies of the request fields and takes the decoded bytes by move. It
  // is mutable so that the body can move them on, which makes the step good for one run only.
  auto step = [name = p.name, field = p.field, kind = p.kind, label = p.label,
               value = std::move(*value)](vault::Vault& v) mutable {
    return v.set_field(name, field, kind, label, std::move(value));
  };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return not_found_or_invalid(meta.error());
  co_await audit(call, p.name, "secret_set_field", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SecretMergeField& p) {
  // A merge must never let a value out under looser rules than its own. The
  // role rule keeps agents out today; should it admit one, the check and the
  // merge run in one step so no policy change slips in between.
  const bool guarded = agent(p.role);
  // The result has three shapes: an error from the vault, an empty optional when the policy check
  // refused the merge, and the target's metadata when it went through.
  auto step = [p, guarded](vault::Vault& v) -> std::expected<std::optional<vault::SecretMeta>, vault::VaultError> {
    if (guarded) {
      // The source is looked up first, so when both names are missing the error is the one for the
      // source.
      auto source = v.describe(p.source);
      if (!source) return std::unexpected(source.error());
      auto target = v.describe(p.target);
      if (!target) return std::unexpected(target.error());
      if (looser_release_policy(*source, *target)) return std::optional<vault::SecretMeta>();
    }
    // The vault call takes optional views, and these point into the strings of the captured `p`,
    // which lives as long as the step does.
    std::optional<std::string_view> source_field;
    if (p.source_field) source_field = *p.source_field;
    std::optional<std::string_view> label;
    if (p.label) label = *p.label;
    auto merged = v.merge_field(p.source, source_field, p.target, p.field, p.kind, label, p.consume);
    if (!merged) return std::unexpected(merged.error());
    return std::optional<vault::SecretMeta>(std::move(*merged));
  };
  auto merged = co_await call.state->with_vault_mut(step);
  if (!merged) co_return not_found_or_invalid(merged.error());
  // An empty optional means that the step returned before merge_field, so neither secret was
  // changed.
  if (!*merged) co_return co_await reply::refused(call, p.source, "secret_merge_field", kMergeLoosens);
  // The audit line names the source, while the metadata sent back is the target's. With `consume`
  // set, the source named here no longer exists.
  co_await audit(call, p.source, "secret_merge_field", "ok");
  co_return reply::metadata(std::move(**merged), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SecretRetype& p) {
  auto step = [name = p.name, kind = p.kind](vault::Vault& v) { return v.retype(name, kind); };
  auto meta = co_await call.state->with_vault_mut(step);
  // Only a missing secret gets its own code; other failures of an open vault fall back to
  // Internal.
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "secret_retype", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// Removing the same field twice answers NotFound the second time, because the vault reports a
// missing field with a "not found" text too.
asio::awaitable<Outcome> handle(Call& call, m::SecretRemoveField& p) {
  auto step = [name = p.name, field = p.field](vault::Vault& v) { return v.remove_field(name, field); };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound}});
  co_await audit(call, p.name, "secret_remove_field", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

asio::awaitable<Outcome> handle(Call& call, m::SecretEditField& p) {
  auto step = [p](vault::Vault& v) {
    // As in the merge, an absent optional is passed on as absent and not as an empty string.
    // Clearing a label has its own flag, `clear_label`.
    std::optional<std::string_view> new_name;
    if (p.new_name) new_name = *p.new_name;
    std::optional<std::string_view> label;
    if (p.new_label) label = *p.new_label;
    return v.edit_field(p.name, p.field, new_name, p.new_kind, label, p.clear_label);
  };
  auto meta = co_await call.state->with_vault_mut(step);
  // A clash with another field's name is the caller's bad input here, whereas AddWithFields
  // answers the same phrase with AlreadyExists.
  if (!meta)
    co_return vault_failure(meta.error(), {{"not found", ErrorCode::NotFound},
                                           {"already exists", ErrorCode::BadRequest},
                                           {"invalid input", ErrorCode::BadRequest}});
  co_await audit(call, p.name, "secret_edit_field", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// The order may be partial: with fields user and url, the order {url} gives url, user. A name
// listed twice is refused as bad input.
asio::awaitable<Outcome> handle(Call& call, m::SecretReorderFields& p) {
  auto step = [name = p.name, order = p.order](vault::Vault& v) { return v.reorder_fields(name, order); };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return not_found_or_invalid(meta.error());
  co_await audit(call, p.name, "secret_reorder_fields", "ok");
  co_return reply::metadata(std::move(*meta), p.role);
}

// Checks run from cheap to costly: the two texts, the primary value, each field's value, and then
// one vault step that stores everything. A failure at any point returns before the audit line.
asio::awaitable<Outcome> handle(Call& call, m::AddWithFields& p) {
  if (auto problem = descriptive_problem("scope", p.scope)) co_return err(ErrorCode::BadRequest, *problem);
  if (auto problem = descriptive_problem("purpose", p.purpose)) co_return err(ErrorCode::BadRequest, *problem);
  auto value = base::base64_decode_secret(p.value_b64.view());
  if (!value) co_return err(ErrorCode::BadRequest, "value_b64 is not valid base64");
  std::vector<steps::NewField> fields;
  fields.reserve(p.fields.size());
  // All field values are decoded before the vault is touched, so one bad value among several
  // stores nothing.
  for (const proto::FieldSpec& field_spec : p.fields) {
    auto field_value = base::base64_decode_secret(field_spec.value_b64.view());
    if (!field_value) co_return err(ErrorCode::BadRequest, "a field value_b64 is not valid base64");
    steps::NewField field;
    // Slugs are not checked here; a malformed one is refused inside the vault step as invalid
    // input.
    field.slug = field_spec.slug;
    field.kind = field_spec.kind;
    field.label = field_spec.label;
    field.value = std::move(*field_value);
    fields.push_back(std::move(field));
  }
  // Taken now because `fields` is moved into the closure below, and the reply text still needs the
  // number.
  const std::size_t count = fields.size();
  auto step = [name = p.name, kind = p.kind, scope = p.scope, purpose = p.purpose, value = std::move(*value),
               fields = std::move(fields)](vault::Vault& v) mutable {
    return steps::add_with_fields(v, name, kind, std::move(scope), std::move(purpose), std::move(value),
                                  std::move(fields));
  };
  auto added = co_await call.state->with_vault_mut(step);
  if (!added)
    co_return vault_failure(added.error(), {{"already exists", ErrorCode::AlreadyExists},
                                            {"invalid input", ErrorCode::BadRequest}});
  co_await audit(call, p.name, "add_with_fields", "ok");
  proto::ipc::result::Ok ok;
  ok.detail = fmt::format("stored '{}' with {} field(s)", p.name, count);
  co_return proto::ipc::ResponseBody(std::move(ok));
}

// Makes the same vault call as SecretSetField, but this request carries no role and a decoding
// failure gets a fixed text without the decoder's reason.
asio::awaitable<Outcome> handle(Call& call, m::AddFieldWithValue& p) {
  auto value = base::base64_decode_secret(p.value_b64.view());
  if (!value) co_return err(ErrorCode::BadRequest, "value_b64 is not valid base64");
  auto step = [name = p.name, field = p.field, kind = p.kind, label = p.label,
               value = std::move(*value)](vault::Vault& v) mutable {
    return v.set_field(name, field, kind, label, std::move(value));
  };
  auto meta = co_await call.state->with_vault_mut(step);
  if (!meta) co_return not_found_or_invalid(meta.error());
  co_await audit(call, p.name, "add_field_with_value", "ok");
  // Without a role, the reply is the full metadata row, inventory included.
  co_return reply::metadata(std::move(*meta), std::nullopt);
}

}  // namespace tresk::daemon::server
