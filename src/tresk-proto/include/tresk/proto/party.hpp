#pragma once
// Parties: the organisations and people that secrets are linked to.
//
// `Party` is the full record: the daemon answers it, and the vault seals its
// JSON form unchanged as the party body. `PartyView` is what the model role
// gets instead, so that contact details (e-mail, phone, legal name, domain)
// never reach it. `PartyDraft` and `PartyPatch` are the inputs of creation and
// update; the vault decides how they are applied.
//
// All of these are plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tresk/base/json_record.hpp"

namespace tresk::proto {

enum class PartyKind : std::uint8_t { Organization, Person };
constexpr auto json_enum_names(PartyKind) { return std::array<std::string_view, 2>{"organization", "person"}; }

struct Party {
  std::string id;
  PartyKind kind = PartyKind::Organization;
  std::string name;
  std::optional<std::string> legal_name;
  std::optional<std::string> domain;
  std::optional<std::string> title;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  // A deleted party stays in the vault carrying this mark.
  std::optional<std::string> deleted_at;
  std::vector<std::string> aliases;
  // Set on a party that was absorbed by a merge: the survivor's id.
  std::optional<std::string> merged_into;
  // On a survivor: the ids of the parties it absorbed.
  std::vector<std::string> merged_ids;

  static constexpr std::string_view json_name = "Party";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &Party::id),
        field("kind", &Party::kind),
        field("name", &Party::name),
        field("legal_name", &Party::legal_name, Defaulted, SkipIfAbsent),
        field("domain", &Party::domain, Defaulted, SkipIfAbsent),
        field("title", &Party::title, Defaulted, SkipIfAbsent),
        field("email", &Party::email, Defaulted, SkipIfAbsent),
        field("phone", &Party::phone, Defaulted, SkipIfAbsent),
        field("created_at", &Party::created_at),
        field("updated_at", &Party::updated_at, Defaulted, SkipIfAbsent),
        field("device_id", &Party::device_id, Defaulted, SkipIfAbsent),
        field("deleted_at", &Party::deleted_at, Defaulted, SkipIfAbsent),
        field("aliases", &Party::aliases, Defaulted, SkipIfEmpty),
        field("merged_into", &Party::merged_into, Defaulted, SkipIfAbsent),
        field("merged_ids", &Party::merged_ids, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const Party&, const Party&) = default;
};

// The short form for the model role: no contact details, no bookkeeping.
struct PartyView {
  std::string id;
  PartyKind kind = PartyKind::Organization;
  std::string name;
  std::optional<std::string> title;

  static PartyView from(const Party& p);

  static constexpr std::string_view json_name = "PartyView";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &PartyView::id),
        field("kind", &PartyView::kind),
        field("name", &PartyView::name),
        field("title", &PartyView::title, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const PartyView&, const PartyView&) = default;
};

struct PartyDraft {
  PartyKind kind = PartyKind::Organization;
  std::string name;
  std::optional<std::string> legal_name;
  std::optional<std::string> domain;
  std::optional<std::string> title;
  std::optional<std::string> email;
  std::optional<std::string> phone;

  static constexpr std::string_view json_name = "PartyDraft";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("kind", &PartyDraft::kind),
        field("name", &PartyDraft::name),
        field("legal_name", &PartyDraft::legal_name, Defaulted, SkipIfAbsent),
        field("domain", &PartyDraft::domain, Defaulted, SkipIfAbsent),
        field("title", &PartyDraft::title, Defaulted, SkipIfAbsent),
        field("email", &PartyDraft::email, Defaulted, SkipIfAbsent),
        field("phone", &PartyDraft::phone, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const PartyDraft&, const PartyDraft&) = default;
};

// An absent text leaves the field alone; a true `clear_` flag removes it and
// wins over a text given with it. `kind`, `aliases` and the merge fields
// cannot be patched, and `name` cannot be removed.
struct PartyPatch {
  std::optional<std::string> name;
  std::optional<std::string> legal_name;
  bool clear_legal_name = false;
  std::optional<std::string> domain;
  bool clear_domain = false;
  std::optional<std::string> title;
  bool clear_title = false;
  std::optional<std::string> email;
  bool clear_email = false;
  std::optional<std::string> phone;
  bool clear_phone = false;

  static constexpr std::string_view json_name = "PartyPatch";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &PartyPatch::name, Defaulted, SkipIfAbsent),
        field("legal_name", &PartyPatch::legal_name, Defaulted, SkipIfAbsent),
        field("clear_legal_name", &PartyPatch::clear_legal_name, Defaulted),
        field("domain", &PartyPatch::domain, Defaulted, SkipIfAbsent),
        field("clear_domain", &PartyPatch::clear_domain, Defaulted),
        field("title", &PartyPatch::title, Defaulted, SkipIfAbsent),
        field("clear_title", &PartyPatch::clear_title, Defaulted),
        field("email", &PartyPatch::email, Defaulted, SkipIfAbsent),
        field("clear_email", &PartyPatch::clear_email, Defaulted),
        field("phone", &PartyPatch::phone, Defaulted, SkipIfAbsent),
        field("clear_phone", &PartyPatch::clear_phone, Defaulted),
    };
  }
  friend bool operator==(const PartyPatch&, const PartyPatch&) = default;
};

}  // namespace tresk::proto
