#pragma once
// The conventional sub-fields of each secret kind, as the MCP server offers
// them to agents. `add` prompts for the required ones and `field ls` points
// out the ones missing; both must agree with what an agent is told.

#include <span>
#include <string_view>

#include "tresk/proto/enums.hpp"

namespace tresk::cli::templates {

struct FieldTemplate {
  std::string_view slug;
  std::string_view label;
  proto::FieldKind kind = proto::FieldKind::Text;
  bool optional = true;  // false: the kind requires the field
};

struct KindTemplate {
  proto::SecretKind kind;
  std::string_view title;
  std::string_view primary_label;
  std::span<const FieldTemplate> fields;
};

// Every kind has one; the reference is to constant data.
const KindTemplate& of(proto::SecretKind kind);

// The template field with `slug` (exact bytes), or null.
const FieldTemplate* find_field(const KindTemplate& t, std::string_view slug);

}  // namespace tresk::cli::templates
