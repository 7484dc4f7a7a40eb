/*
 * Assembles import items piece by piece and settles clashes between the names in a finished list.
 * ItemBuilder cleans each field, tag and note as it arrives, and finish() then fits the whole to
 * the vault's limits, moving what it can into the notes and naming the rest in a remark. Slugs are
 * claimed in the order fields are added, so the first of two equal wishes keeps the plain
 * spelling. Of the two list functions, rename_duplicates keeps all items and
 * keep_last_of_each_name drops the earlier ones.
 */
#include "tresk/import/item.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"
#include "text.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;

// finish() asks this before it moves a field into the notes; a Note field counts as plain.
bool holds_secret(FieldKind kind) {
  return kind == FieldKind::Password || kind == FieldKind::Totp || kind == FieldKind::Otp;
}

// A run of bytes other than ASCII letters and digits inside the text becomes one underscore, so
// "Security question?" gives security_question and the four UTF-8 bytes inside "Größe" give gr_e.
std::string make_slug(std::string_view wish) {
  std::string s;
  bool gap = false;
  for (char c : wish) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      s.push_back(c);
      gap = false;
    } else if (c >= 'A' && c <= 'Z') {
      s.push_back(static_cast<char>(c - 'A' + 'a'));
      gap = false;
    } else if (!s.empty() && !gap) {
      s.push_back('_');
      gap = true;
    }
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  // From here on the slug is not empty, which s[0] and s.back() below rely on.
  if (s.empty()) s = "field";
  // The prefix goes on before the cut, so the length limit covers it too; with a letter in front,
  // the trimming loop after the cut is sure to stop.
  if (s[0] >= '0' && s[0] <= '9') s = "f_" + s;
  if (s.size() > kMaxFieldNameChars) s.resize(kMaxFieldNameChars);
  while (s.back() == '_') s.pop_back();
  // The primary value answers to {{NAME}} alone; the vault keeps the word.
  if (s == "value") s = "value_field";
  return s;
}

std::optional<std::string> clean_label(std::string_view label) {
  std::string s = one_line(label);
  s = std::string(base::unicode::truncate_scalars(s, kMaxFieldLabelChars));
  s = std::string(base::trimmed(s));
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::string ImportItem::label() const {
  if (name.empty()) return origin;
  if (origin.empty()) return "'" + name + "'";
  return origin + " '" + name + "'";
}

ItemBuilder::ItemBuilder(std::string origin, std::string_view name, proto::SecretKind kind) {
  item_.origin = std::move(origin);
  item_.name = one_line(name);
  item_.kind = kind;
}

// Claims a free slug: the wish itself or a numbered variant, so a second "pin" becomes pin_2. The
// stem is shortened by the width of the number and its underscore, which keeps the result within
// kMaxFieldNameChars.
std::string ItemBuilder::take_slug(std::string wish) {
  if (slugs_.insert(wish).second) return wish;
  // A stem and a number spell each candidate in one way only, so every
  // candidate is tried at most once per stem.
  std::size_t width = 1;
  for (std::size_t limit = 10;; limit *= 10, ++width) {
    std::string stem = wish.substr(0, std::min(wish.size(), kMaxFieldNameChars - 1 - width));
    while (!stem.empty() && stem.back() == '_') stem.pop_back();
    std::size_t& next = next_number_.try_emplace(stem, 2).first->second;
    // A stem first met at width 2 starts at 10, not 2; shorter numbers belong to the narrower
    // pass.
    next = std::max(next, limit / 10);
    for (; next < limit; ++next) {
      std::string candidate = stem + "_" + std::to_string(next);
      // The candidate may already be another field's own slug, such as a real pin_2; then the next
      // number is tried.
      if (slugs_.insert(candidate).second) {
        ++next;
        return candidate;
      }
    }
  }
}

void ItemBuilder::add_field(std::string_view slug, FieldKind kind, std::optional<std::string_view> label,
                            std::string_view value) {
  const std::string_view v = (kind == FieldKind::Password || kind == FieldKind::Note) ? value : base::trimmed(value);
  // A blank value returns before a slug is claimed, so has_field() still says no and a later field
  // can have the plain slug.
  if (base::trimmed(v).empty()) return;
  ImportField f;
  f.slug = take_slug(make_slug(slug));
  f.kind = kind;
  if (label) f.label = clean_label(*label);
  f.value = base::SecretString(v);
  item_.fields.push_back(std::move(f));
}

// Compares with the claimed slugs as spelled; the argument is not run through make_slug.
bool ItemBuilder::has_field(std::string_view slug) const { return slugs_.contains(std::string(slug)); }

// Kept apart from note_lines_ so that finish() can put this text first whatever the order of
// calls.
void ItemBuilder::add_notes_text(std::string_view text) {
  const std::string_view t = base::trimmed(text);
  if (t.empty()) return;
  if (!own_notes_.empty()) own_notes_.append("\n\n");
  own_notes_.append(t);
}

void ItemBuilder::add_note(std::string_view label, std::string_view value) {
  const std::string_view v = base::trimmed(value);
  if (v.empty()) return;
  base::SecretString line(one_line(label));
  line.append(": ");
  line.append(v);
  note_lines_.push_back(std::move(line));
}

// True when the tag is on the item afterwards. The duplicate test comes before the limit, so a
// repeated tag still succeeds on an item that already has kMaxTags.
bool ItemBuilder::try_tag(std::string_view tag) {
  const std::vector<std::string> kept = vault::normalize_tags({std::string(tag)});
  if (kept.empty()) return false;
  if (std::find(item_.tags.begin(), item_.tags.end(), kept.front()) != item_.tags.end()) return true;
  if (item_.tags.size() >= kMaxTags) return false;
  item_.tags.push_back(kept.front());
  return true;
}

void ItemBuilder::add_tag(std::string_view tag) {
  const std::string_view original = base::trimmed(tag);
  if (original.empty()) return;
  // A tag the vault would not keep as given goes into the notes.
  if (!try_tag(original)) odd_tags_.push_back(one_line(original));
}

void ItemBuilder::add_tag_or_note(std::string_view label, std::string_view name) {
  const std::string_view original = base::trimmed(name);
  if (original.empty()) return;
  if (!try_tag(original)) add_note(label, original);
}

// The steps depend on each other: moved fields and refused tags must be in note_lines_ before the
// notes are joined, and only the joined text can be measured against the limit.
ImportItem ItemBuilder::finish() && {
  ImportItem& item = item_;
  item.name = std::string(base::trimmed(item.name));
  if (item.name.empty()) item.problem = "the item has no name; not imported";

  // Past the vault's field limit, plain fields read as well in the notes;
  // fields that hold a secret never go there.
  if (item.fields.size() > kMaxFields) {
    // The last plain fields move, in their order.
    std::vector<bool> moves(item.fields.size(), false);
    std::size_t excess = item.fields.size() - kMaxFields;
    for (std::size_t i = item.fields.size(); i > 0 && excess > 0; --i) {
      if (holds_secret(item.fields[i - 1].kind)) continue;
      moves[i - 1] = true;
      --excess;
    }
    std::vector<ImportField> kept;
    kept.reserve(kMaxFields);
    for (std::size_t i = 0; i < item.fields.size(); ++i) {
      ImportField& f = item.fields[i];
      if (!moves[i]) {
        kept.push_back(std::move(f));
        continue;
      }
      base::SecretString line(f.label.value_or(f.slug));
      line.append(": ");
      line.append(f.value.view());
      note_lines_.push_back(std::move(line));
    }
    item.fields = std::move(kept);
  }
  // Still too many only when the secrets alone exceed the limit: of 34 passwords with a limit of
  // 32 the last two go, and the remark gives their slugs, not their values.
  if (item.fields.size() > kMaxFields) {
    std::string left_out;
    for (std::size_t i = kMaxFields; i < item.fields.size(); ++i) {
      if (!left_out.empty()) left_out += ", ";
      left_out += item.fields[i].slug;
    }
    item.remarks.push_back(fmt::format("the vault holds at most {} sub-fields; left out: {}", kMaxFields, left_out));
    item.fields.resize(kMaxFields);
  }

  if (!odd_tags_.empty()) {
    base::SecretString line("Tags: ");
    for (std::size_t i = 0; i < odd_tags_.size(); ++i) {
      if (i > 0) line.append(", ");
      line.append(odd_tags_[i]);
    }
    note_lines_.push_back(std::move(line));
  }

  item.notes = std::move(own_notes_);
  if (!note_lines_.empty()) {
    if (!item.notes.empty()) item.notes.append("\n\n");
    for (std::size_t i = 0; i < note_lines_.size(); ++i) {
      if (i > 0) item.notes.push_back('\n');
      item.notes.append(note_lines_[i]);
    }
  }

  // The vault cuts longer notes; a note-kind field keeps them whole.
  if (base::unicode::scalar_count(item.notes.view()) > kMaxNotesChars) {
    // This needs a free field place; without one the notes stay as they are and a remark is added.
    if (item.fields.size() < kMaxFields) {
      ImportField f;
      f.slug = take_slug("notes");
      f.kind = FieldKind::Note;
      f.label = "Notes";
      f.value = std::move(item.notes);
      item.notes = base::SecretString(
          fmt::format("The imported notes are longer than {} characters; they are kept whole in the sub-field `{}`.",
                      kMaxNotesChars, f.slug));
      item.fields.push_back(std::move(f));
    } else {
      item.remarks.push_back(fmt::format("its notes are longer than {} characters and were cut there", kMaxNotesChars));
    }
  }
  return std::move(item);
}

// The first item of a name keeps it: GitHub, GitHub, GitHub (2), GitHub becomes GitHub, GitHub
// (3), GitHub (2), GitHub (4).
void rename_duplicates(std::vector<ImportItem>& items) {
  std::unordered_set<std::string> taken;
  // All names are reserved up front, so a new number cannot collide with an item further down the
  // list.
  for (const ImportItem& i : items) taken.insert(i.name);
  std::unordered_set<std::string> seen;
  // Per name the next number to try: "{name} ({n})" is spelled by one name
  // and number only, so each is tried once.
  std::unordered_map<std::string, std::size_t> next_number;
  for (ImportItem& item : items) {
    if (item.problem) continue;
    if (seen.insert(item.name).second) continue;
    for (std::size_t& n = next_number.try_emplace(item.name, 2).first->second;; ++n) {
      std::string candidate = fmt::format("{} ({})", item.name, n);
      if (taken.insert(candidate).second) {
        ++n;
        item.remarks.push_back(fmt::format("renamed from '{}': another item of the export has that name", item.name));
        item.name = std::move(candidate);
        seen.insert(item.name);
        break;
      }
    }
  }
}

// A, B, A leaves B, A: a survivor stands where its last assignment stood.
void keep_last_of_each_name(std::vector<ImportItem>& items) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < items.size(); ++i) last[items[i].name] = i;
  std::vector<ImportItem> kept;
  kept.reserve(last.size());
  std::unordered_map<std::string, std::string> replaced;  // name -> origins of the earlier assignments
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (last[items[i].name] != i) {
      std::string& r = replaced[items[i].name];
      if (!r.empty()) r += ", ";
      r += items[i].origin;
      continue;
    }
    kept.push_back(std::move(items[i]));
  }
  for (ImportItem& item : kept) {
    auto it = replaced.find(item.name);
    if (it == replaced.end()) continue;
    item.remarks.push_back(fmt::format("set more than once; this last value is imported ({} left out)", it->second));
  }
  items = std::move(kept);
}

std::string url_host(std::string_view url) {
  std::string_view rest = base::trimmed(url);
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  // Cut before the search for '@', which may also occur in a path or query.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 literal contains colons, so it ends at its bracket instead of at the port's colon.
  if (rest.starts_with('[')) {
    rest = rest.substr(0, rest.find(']') == std::string_view::npos ? rest.size() : rest.find(']') + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  std::string host;
  for (char c : rest) {
    // A space or control character means this is no host, and the result is empty. The cast keeps
    // UTF-8 bytes, negative where char is signed, from being caught here.
    if (static_cast<unsigned char>(c) <= ' ') return {};
    host.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return host;
}

}  // namespace tresk::import
