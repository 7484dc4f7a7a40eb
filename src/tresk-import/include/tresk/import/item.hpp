#pragma once
// One secret read from an export, in the vault's terms: a kind, a primary
// value, sub-fields, notes, tags. Every reader builds its items with
// ItemBuilder, which keeps them within what the vault accepts without
// losing what the export said.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/proto/enums.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/secrets.hpp"

namespace tresk::import {

// The vault's limits that an item is fitted to.
using vault::kMaxFieldLabelChars;
using vault::kMaxFieldNameChars;
using vault::kMaxFields;
using vault::kMaxNotesChars;
using vault::kMaxTags;

struct ImportField {
  std::string slug;  // [a-z][a-z0-9_]*, unique within its item
  proto::FieldKind kind = proto::FieldKind::Text;
  std::optional<std::string> label;
  base::SecretString value;
};

struct ImportItem {
  std::string origin;  // where the item stood in the export: "line 12", "item abc123"; may be empty
  std::string name;
  proto::SecretKind kind = proto::SecretKind::Generic;
  base::SecretString value;
  std::vector<ImportField> fields;
  base::SecretString notes;       // empty: none
  std::vector<std::string> tags;  // each a valid vault tag
  bool pinned = false;
  // Set when the item cannot be sent (it has no name); it then counts as
  // errored with this text.
  std::optional<std::string> problem;
  // What was changed or left out on the way (a renamed duplicate, an
  // attachment); each becomes a note of the outcome.
  std::vector<std::string> remarks;

  // "line 12 'GitHub'", "'GitHub'", "line 12": how notes name the item.
  std::string label() const;
};

// Builds one item. Empty values add nothing; slugs and labels are made
// valid; what does not fit the vault's shape moves to the notes (or, for a
// sub-field that holds a secret, is left out with a remark).
class ItemBuilder {
 public:
  ItemBuilder(std::string origin, std::string_view name, proto::SecretKind kind);

  void set_kind(proto::SecretKind kind) { item_.kind = kind; }
  proto::SecretKind kind() const { return item_.kind; }
  void set_value(base::SecretString value) { item_.value = std::move(value); }

  // A sub-field. `slug` is a wish: it is cleaned to [a-z][a-z0-9_]* and made
  // unique ("pin", "pin_2"). Values are trimmed of surrounding white space
  // for every kind but password and note.
  void add_field(std::string_view slug, proto::FieldKind kind, std::optional<std::string_view> label,
                 std::string_view value);
  bool has_field(std::string_view slug) const;

  // The export's own notes; they come first in the item's notes.
  void add_notes_text(std::string_view text);
  // A line "{label}: {value}" after the item's own notes (a value with line
  // breaks keeps them).
  void add_note(std::string_view label, std::string_view value);
  // A tag; one the vault would not keep as given is written into the notes
  // instead ("Tags: ...").
  void add_tag(std::string_view tag);
  // A folder or collection name: a tag when the vault's tag rule takes it
  // (letter case aside), else a note line "{label}: {name}" with the name
  // as it was; it is never changed to fit.
  void add_tag_or_note(std::string_view label, std::string_view name);
  void set_pinned(bool pinned) { item_.pinned = pinned; }
  void remark(std::string text) { item_.remarks.push_back(std::move(text)); }

  // The finished item, fitted to the vault's limits.
  ImportItem finish() &&;

 private:
  // `wish` as it is when no field has it yet, else the first free
  // "{wish}_2", "{wish}_3", ... (the wish shortened to leave room).
  std::string take_slug(std::string wish);
  // Adds the tag when the vault keeps it; false when it would not.
  bool try_tag(std::string_view tag);

  ImportItem item_;
  // Every slug handed out, and per stem the next number to try after it, so
  // that an export with thousands of like-named fields costs each one a
  // step, not a search from "_2".
  std::unordered_set<std::string> slugs_;
  std::unordered_map<std::string, std::size_t> next_number_;
  base::SecretString own_notes_;
  std::vector<base::SecretString> note_lines_;
  std::vector<std::string> odd_tags_;
};

// Names appearing more than once in one export (password managers allow
// that; the vault does not): the first keeps its name, later ones become
// "{name} (2)", "{name} (3)", ... with a remark.
void rename_duplicates(std::vector<ImportItem>& items);

// For KEY=VALUE sources, where a later assignment replaces an earlier one:
// only the last item of each name is kept, with a remark.
void keep_last_of_each_name(std::vector<ImportItem>& items);

// The host of a URL ("https://user@accounts.example.com:443/x" gives
// "accounts.example.com"); empty when there is none.
std::string url_host(std::string_view url);

}  // namespace tresk::import
