/*
 * Lists the required template fields a secret lacks, in template order, as pointers into the
 * template.
 */
#include "tresk/maint/detectors/template_gap.hpp"

namespace tresk::maint::completeness {
namespace {

bool has_field(const proto::SecretMeta& meta, std::string_view slug) {
  for (const auto& f : meta.fields) {
    if (f.name == slug) return true;
  }
  return false;
}

}  // namespace

std::vector<const proto::templates::FieldTemplate*> find_template_gaps(const proto::SecretMeta& meta) {
  std::vector<const proto::templates::FieldTemplate*> gaps;
  for (const auto& f : proto::templates::of(meta.kind).fields) {
    if (f.optional || has_field(meta, f.slug)) continue;
    // An email field makes up for a missing username, but a username does not make up for a
    // missing email.
    if (f.slug == "username" && has_field(meta, "email")) continue;
    gaps.push_back(&f);
  }
  return gaps;
}

}  // namespace tresk::maint::completeness
