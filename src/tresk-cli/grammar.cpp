/*
 * Answers questions about the command tables: which subcommand, argument or list entry a word
 * means, and how an argument is written when shown to the user. The lookups scan in table order
 * and return the first match, or nullptr or nullopt when there is none. Ids use underscores where
 * the command line uses hyphens, and matching and display both apply that mapping, so a name from
 * long_name is one that find_long accepts.
 */
#include "tresk/cli/grammar.hpp"

#include <cctype>
#include <ostream>

#include "tresk/base/json_record.hpp"
#include "tresk/cli/value_lists.hpp"

namespace tresk::cli::grammar {
namespace {

// The lists that stand for data-model enumerations hold one entry per
// enumerator, in the same order.
template <class E>
constexpr bool same_length() {
  // This compares counts, so a missing entry stops the build, but two swapped entries don't; their
  // order has to be kept by hand.
  return ValueListOf<E>::list.entries.size() == base::json::enum_names<E>().size();
}
static_assert(same_length<proto::SecretKind>() && same_length<proto::FieldKind>() && same_length<proto::SecretEnv>() &&
              same_length<proto::SecretTier>() && same_length<proto::ApprovalMode>() &&
              same_length<proto::PartyKind>() && same_length<proto::SecretPartyRole>());

// `source_field` and `--source-field` name the same argument.
bool same_long_name(std::string_view declared_or_id, std::string_view word) {
  // Equal lengths also keep the index below within both strings.
  if (declared_or_id.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the declared side is mapped, so `source-field` matches the id source_field but a typed
    // `source_field` does not.
    const char c = declared_or_id[i] == '_' ? '-' : declared_or_id[i];
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

const CommandSpec* CommandSpec::find_sub(std::string_view word) const {
  for (const CommandSpec* s : subs) {
    if (s->name == word) return s;
  }
  return nullptr;
}

std::optional<std::size_t> CommandSpec::find_long(std::string_view name) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ArgSpec& a = args[i];
    // Positionals have an id too, and without this skip `--` plus that id would select them.
    if (a.form == Form::Positional) continue;
    if (same_long_name(a.long_name.empty() ? a.id : a.long_name, name)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> CommandSpec::find_short(char c) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].form != Form::Positional && args[i].short_name == c) return i;
  }
  return std::nullopt;
}

// Unlike the two lookups above, this includes positionals and compares the id exactly, underscores
// and all.
std::optional<std::size_t> CommandSpec::find_id(std::string_view id) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].id == id) return i;
  }
  return std::nullopt;
}

std::string long_name(const ArgSpec& a) {
  std::string out(a.long_name.empty() ? a.id : a.long_name);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string value_name(const ArgSpec& a) {
  if (!a.value_name.empty()) return std::string(a.value_name);
  std::string out(a.id);
  // The cast to unsigned char is required because toupper is undefined for negative char values.
  // Underscores stay, so source_field becomes SOURCE_FIELD.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string display_name(const ArgSpec& a) {
  switch (a.form) {
    case Form::Positional: return "<" + value_name(a) + ">";
    case Form::Flag: return "--" + long_name(a);
    // With the id source_field and no names declared, this gives `--source-field <SOURCE_FIELD>`.
    case Form::Option: return "--" + long_name(a) + " <" + value_name(a) + ">";
  }
  return {};
}

bool ListRow::has_help() const {
  for (const auto& e : entries) {
    if (!e.help.empty()) return true;
  }
  return false;
}

// For lists that mirror an enumeration, the index is also the enumerator's position, which is why
// the entry order matters.
std::optional<std::size_t> ListRow::find(std::string_view word) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == word) return i;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

}  // namespace tresk::cli::grammar
