// What `op` and `doppler` print with --format json.

#include <fmt/format.h>

#include "loose_json.hpp"
#include "onepassword.hpp"
#include "text.hpp"
#include "tresk/base/normalize.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using base::json::Defaulted;
using base::json::field;
namespace op = onepassword;

struct OpVaultRef {
  Loose id;
  static constexpr std::string_view json_name = "VaultRef";
  static constexpr auto json_fields() { return std::tuple{field("id", &OpVaultRef::id, Defaulted)}; }
};

// One row of the listing. It supplies just enough to fetch the item later and to name it in a note
// if that fails.
struct OpListRow {
  Loose id, title;
  std::optional<OpVaultRef> vault;
  static constexpr std::string_view json_name = "ItemRow";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &OpListRow::id, Defaulted), field("title", &OpListRow::title, Defaulted),
                      field("vault", &OpListRow::vault, Defaulted)};
  }
};

struct OpSection {
  Loose label;
  static constexpr std::string_view json_name = "Section";
  static constexpr auto json_fields() { return std::tuple{field("label", &OpSection::label, Defaulted)}; }
};

struct OpField {
  Loose id, type, purpose, label, value;
  // Absent for a field that stands outside any section; read_op_item then leaves the section of
  // the op::Field unset.
  std::optional<OpSection> section;
  static constexpr std::string_view json_name = "Field";
  static constexpr auto json_fields() {
    return std::tuple{
        field("id", &OpField::id, Defaulted),           field("type", &OpField::type, Defaulted),
        field("purpose", &OpField::purpose, Defaulted), field("label", &OpField::label, Defaulted),
        field("value", &OpField::value, Defaulted),     field("section", &OpField::section, Defaulted),
    };
  }
};

struct OpUrl {
  // primary is compared as text with "true" in read_op_item, where it decides the order of the
  // addresses.
  Loose href, primary;
  static constexpr std::string_view json_name = "Url";
  static constexpr auto json_fields() {
    return std::tuple{field("href", &OpUrl::href, Defaulted), field("primary", &OpUrl::primary, Defaulted)};
  }
};

struct OpItem {
  Loose id, title, category, favorite;
  // A List can be absent as well as empty: read_op_item loops over it through elements() and tests
  // files for both cases.
  List<Loose> tags;
  List<OpField> fields;
  List<OpUrl> urls;
  List<Loose> files;
  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields() {
    return std::tuple{
        field("id", &OpItem::id, Defaulted),
        field("title", &OpItem::title, Defaulted),
        field("category", &OpItem::category, Defaulted),
        field("favorite", &OpItem::favorite, Defaulted),
        field("tags", &OpItem::tags, Defaulted),
        field("fields", &OpItem::fields, Defaulted),
        field("urls", &OpItem::urls, Defaulted),
        field("files", &OpItem::files, Defaulted),
    };
  }
};

// Tool output carries no file name; its errors name the command instead.
ImportError output_error(std::string_view command, const base::json::Error& e) {
  // The message goes through redacted because the output being parsed holds secret values, which
  // the parser may quote.
  return ImportError::tool(fmt::format("reading the output of `{}`: {} at line {} column {}", command,
                                       redacted(e.message), e.pos.line, e.pos.column));
}

}  // namespace

std::expected<std::vector<OpItemRef>, ImportError> read_op_item_list(std::string_view json) {
  constexpr std::string_view command = "op item list";
  auto doc = base::json::Document::parse(json);
  if (!doc) return std::unexpected(output_error(command, doc.error()));
  // Checked apart from the parse, as a well-formed document of another type, such as an object,
  // gets this far.
  if (doc->root().type != base::json::Type::Array) {
    return std::unexpected(ImportError::tool("reading the output of `op item list`: expected a JSON array"));
  }
  std::vector<OpItemRef> refs;
  for (const base::json::Node& n : doc->children(doc->root())) {
    auto row = read_object<OpListRow>(*doc, n);
    // The listing is all or nothing: one unreadable row discards the refs gathered so far.
    if (!row) return std::unexpected(output_error(command, row.error()));
    OpItemRef ref;
    ref.id = row->id.plain();
    // The title is put on one line here because it can end up in a printed note, beside the id.
    ref.title = one_line(row->title.plain());
    // The vault id is kept so that the item can be asked for in its own vault; a row without a
    // vault leaves it unset.
    if (row->vault) ref.vault_id = row->vault->id.plain();
    // Items are fetched by id, so a row without one could not be followed up. The error gives the
    // line where the row starts, not its title.
    if (ref.id.empty()) {
      return std::unexpected(ImportError::tool(fmt::format(
          "reading the output of `op item list`: an item has no id (line {})", doc->position(n.start).line)));
    }
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::expected<ImportItem, ImportError> read_op_item(std::string_view json) {
  constexpr std::string_view command = "op item get";
  auto doc = base::json::Document::parse(json);
  if (!doc) return std::unexpected(output_error(command, doc.error()));
  auto item = read_object<OpItem>(*doc, doc->root());
  if (!item) return std::unexpected(output_error(command, item.error()));

  op::Entry e;
  // The origin carries the id, so that notes can tell apart two items with the same title.
  e.origin = "item " + item->id.plain();
  e.title = item->title.plain();
  e.category = op::category_from_name(base::trimmed(item->category.plain()));
  e.favorite = item->favorite.plain() == "true";
  for (const Loose& t : elements(item->tags)) e.tags.push_back(t.plain());
  for (const OpUrl& u : elements(item->urls)) {
    std::string href(base::trimmed(u.href.plain()));
    // An address that is blank after trimming is dropped, even when it is marked primary.
    if (href.empty()) continue;
    if (u.primary.plain() == "true") {
      // A primary address goes to the front and the others keep their order: a, b (primary), c
      // becomes b, a, c. With two primaries the later one ends up first.
      e.urls.insert(e.urls.begin(), std::move(href));
    } else {
      e.urls.push_back(std::move(href));
    }
  }
  for (const OpField& of : elements(item->fields)) {
    const std::string purpose = of.purpose.plain();
    // The notes field fills e.notes and does not become a field as well. If several fields have
    // this purpose, the last one wins.
    if (purpose == "NOTES") {
      e.notes = of.value.flat();
      continue;
    }
    op::Field f;
    f.id = of.id.plain();
    f.label = one_line(of.label.plain());
    if (of.section) f.section = one_line(of.section->label.plain());
    f.type = op::field_type_from_name(of.type.plain());
    // Only these two purposes, in exactly this spelling, set a designation; a field with any other
    // purpose goes on with its id, label and type alone.
    if (purpose == "USERNAME") f.designation = "username";
    if (purpose == "PASSWORD") f.designation = "password";
    f.value = of.value.flat();
    e.fields.push_back(std::move(f));
  }
  // Only the presence of attachments is recorded; their contents are not read here.
  e.has_files = item->files && !item->files->empty();
  return op::map_entry(std::move(e));
}

std::expected<Items, ImportError> read_doppler_secrets(std::string_view json) {
  constexpr std::string_view command = "doppler secrets download";
  auto doc = base::json::Document::parse(json);
  if (!doc) return std::unexpected(output_error(command, doc.error()));
  // An array or a bare value is well-formed JSON too but has no names to import. The message
  // quotes nothing from the output.
  if (doc->root().type != base::json::Type::Object) {
    return std::unexpected(
        ImportError::tool(fmt::format("reading the output of `{}`: expected a JSON object", command)));
  }
  auto secrets = base::json::from_node<Loose>(*doc, doc->root());
  if (!secrets) return std::unexpected(output_error(command, secrets.error()));
  Items items;
  for (const auto& [key, value] : secrets->members()) {
    // Doppler adds these three to describe where the secrets come from. The match is on the full
    // name, so another key that begins with DOPPLER_ is still imported.
    if (key == "DOPPLER_PROJECT" || key == "DOPPLER_CONFIG" || key == "DOPPLER_ENVIRONMENT") continue;
    ItemBuilder b("", key, proto::SecretKind::Env);
    b.set_value(value.flat());
    items.push_back(std::move(b).finish());
  }
  // Done once everything is collected, since which entry is the last of its name is not known
  // before then.
  keep_last_of_each_name(items);
  return items;
}

}  // namespace tresk::import
