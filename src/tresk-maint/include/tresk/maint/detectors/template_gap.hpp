#pragma once
// template_gap: a field that the secret's kind requires (the kind templates
// of tresk-proto) is missing, so fills and templates that need it fail.
//
// Rule. Each required field of the kind's template whose slug is not among
// the secret's fields, in template order; an `email` field stands in for a
// required `username` (the template's label is "Username / email").
// Confidence high. Only the user can type the value, so the repair is
// collect_field.

#include <string_view>
#include <vector>

#include "tresk/maint/completeness.hpp"
#include "tresk/proto/templates.hpp"

namespace tresk::maint::completeness {

std::vector<const proto::templates::FieldTemplate*> find_template_gaps(const proto::SecretMeta& meta);

}  // namespace tresk::maint::completeness
