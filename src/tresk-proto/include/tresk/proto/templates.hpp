#pragma once
// The conventional sub-fields of each secret kind. The MCP server tells
// agents about them, `tresk add` prompts for the required ones and `field ls`
// points out the ones missing; all three read this one table.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/proto/enums.hpp"

namespace tresk::proto::templates {

struct FieldTemplate {
  std::string_view slug;
  std::string_view label;
  proto::FieldKind kind = proto::FieldKind::Text;
  bool optional = true;  // false: the kind requires the field
  std::string_view label_key;  // "secrets.field.<name>", for the prompt locales
};

struct KindTemplate {
  proto::SecretKind kind;
  std::string_view title;
  std::string_view primary_label;
  std::span<const FieldTemplate> fields;
  std::string_view title_key;    // "secrets.add.kind.<kind>"
  std::string_view primary_key;  // localisation key of primary_label
};

// Every kind has one; the reference is to constant data.
const KindTemplate& of(proto::SecretKind kind);

// All 14, account-bearing kinds first: the order agents read them in.
std::span<const KindTemplate* const> in_table_order();

// The template field with `slug` (exact bytes), or null.
const FieldTemplate* find_field(const KindTemplate& t, std::string_view slug);

// "login: username(text), url(url)?, ..." — `?` marks an optional field.
std::string compact_line(proto::SecretKind kind);

// Every template that has fields, on one line, for the request tools'
// description.
std::string typed_fields_hint();

// Model-supplied hint text tidied for a prompt: white space runs folded to
// one space, at most 160 characters (cut with "…"); nothing when empty.
std::optional<std::string> clean_hint(const std::optional<std::string>& hint);

// The first clause of a model-supplied purpose, at most 100 characters, for
// a prompt's heading; nothing when empty.
std::optional<std::string> short_purpose(const std::optional<std::string>& purpose);

// A `generic` or `password` secret that carries an `email` or `username`
// field is really a login.
proto::SecretKind promote_kind(proto::SecretKind kind, std::span<const std::string> slugs);

}  // namespace tresk::proto::templates
