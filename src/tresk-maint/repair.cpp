/*
 * Turns a scan finding into the ordered requests that carry out its fix, without sending them. It
 * compares the secret as scanned with the secret as it is now: a change that makes the fix stale
 * gives an error, while work already done adds no request, so an empty list means success.
 * Extraction and redaction share one step for editing the purpose.
 */
#include "tresk/maint/repair.hpp"

#include "tresk/base/codec.hpp"

namespace tresk::maint {
namespace {

namespace m = proto::ipc::method;
using proto::ipc::CallerRole;
using proto::ipc::Method;
using namespace completeness;

bool has_field(const proto::SecretMeta& meta, std::string_view slug) {
  for (const auto& f : meta.fields) {
    if (f.name == slug) return true;
  }
  return false;
}

// The purpose edit, or nothing when the purpose already reads `after`.
std::expected<std::optional<Method>, RepairError> purpose_step(const RepairContext& c,
                                                               const std::optional<std::string>& after) {
  // This test must precede the next one: a purpose another fix has already cut to the same text
  // differs from the scan too, but is no conflict.
  if (c.current->purpose == after) return std::nullopt;
  if (c.current->purpose != c.scanned->purpose) return std::unexpected(RepairError::PurposeChanged);
  m::UpdateBasics req;
  req.name = c.current->name;
  if (after) {
    req.purpose = *after;
  } else {
    req.clear_purpose = true;
  }
  return Method{std::move(req)};
}

std::expected<std::vector<Method>, RepairError> extract(const ExtractIdentity& fix, const RepairContext& c) {
  const auto& scanned = c.scanned->purpose;
  // The span counts bytes of the scanned purpose. This check keeps the substr below in range and
  // its unsigned length from wrapping.
  if (!scanned || fix.span.end > scanned->size() || fix.span.start >= fix.span.end) {
    return std::unexpected(RepairError::PurposeChanged);
  }
  auto edit = purpose_step(c, fix.purpose_after);
  if (!edit) return std::unexpected(edit.error());
  std::vector<Method> out;
  if (has_field(*c.current, fix.field)) {
    // Filled since the scan, perhaps with another identity: it is never
    // replaced, and while the purpose is uncut it holds the only copy of
    // what the scan found, so it stays as it is.
    if (*edit) return std::unexpected(RepairError::PurposeChanged);
  } else {
    m::SecretSetField set;
    set.name = c.current->name;
    set.field = fix.field;
    set.kind = proto::FieldKind::Text;
    // The value is read from the scanned purpose, since the current one may already have lost it.
    set.value_b64 = base::SecretString(base::base64_encode(
        std::string_view(*scanned).substr(fix.span.start, fix.span.end - fix.span.start)));
    set.role = CallerRole::Cli;
    out.emplace_back(std::move(set));
  }
  // The cut follows the set request. In the other order, a failed set would leave the identity
  // stored nowhere.
  if (*edit) out.push_back(std::move(**edit));
  if (fix.retype_to && c.current->kind != *fix.retype_to) {
    out.emplace_back(m::SecretRetype{c.current->name, *fix.retype_to, CallerRole::Cli});
  }
  return out;
}

}  // namespace

std::string_view repair_error_text(RepairError e) {
  switch (e) {
    case RepairError::SecretVanished:
      return "secret vanished between scan and fix";
    case RepairError::PurposeChanged:
      return "purpose changed since the scan — re-run the scan";
    case RepairError::NeedsHuman:
      return "only you can supply this value";
  }
  return "";
}

bool applied_by_fix(const Finding& finding) {
  return finding.confidence == Confidence::High && !std::holds_alternative<CollectField>(finding.fix);
}

std::expected<std::vector<Method>, RepairError> repair_requests(const Finding& finding, const RepairContext& c) {
  // This comes before the null checks, so a value only a person can supply gives NeedsHuman even
  // without a current secret.
  if (std::holds_alternative<CollectField>(finding.fix)) return std::unexpected(RepairError::NeedsHuman);
  if (c.current == nullptr || c.scanned == nullptr || c.current->deleted_at) {
    return std::unexpected(RepairError::SecretVanished);
  }
  if (const auto* fix = std::get_if<ExtractIdentity>(&finding.fix)) return extract(*fix, c);
  if (const auto* fix = std::get_if<RedactPurpose>(&finding.fix)) {
    auto edit = purpose_step(c, fix->purpose_after);
    if (!edit) return std::unexpected(edit.error());
    std::vector<Method> out;
    if (*edit) out.push_back(std::move(**edit));
    return out;
  }
  if (const auto* fix = std::get_if<MergeInto>(&finding.fix)) {
    if (c.target == nullptr || c.target->deleted_at) return std::unexpected(RepairError::SecretVanished);
    std::vector<Method> out;
    // A field the target already has is left as it is, and the merge counts as done.
    if (has_field(*c.target, fix->field)) return out;
    m::SecretMergeField req;
    req.source = c.current->name;
    req.target = fix->target;
    req.field = fix->field;
    req.kind = fix->field_kind;
    // The source stays: commands that use it by name keep working.
    req.consume = false;
    req.role = CallerRole::Cli;
    out.emplace_back(std::move(req));
    return out;
  }
  // std::get throws on any other alternative, so a new form of fix needs its own branch above.
  const auto& fix = std::get<Retype>(finding.fix);
  std::vector<Method> out;
  if (c.current->kind != fix.to) out.emplace_back(m::SecretRetype{c.current->name, fix.to, CallerRole::Cli});
  return out;
}

}  // namespace tresk::maint
