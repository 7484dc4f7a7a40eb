#pragma once
// Spaces: saved lenses over the vault, one entry each of the ordered rail.
//
// A space follows its anchor (a project, a party in any role, a saved filter,
// or nothing) and on top of that holds the secrets added to it by hand.
// `Space` is the full record (the vault seals its JSON form unchanged inside
// its entity body); `SpaceView` is what the model role gets, without the name
// of a confidential space. `SpaceDraft` and `SpacePatch` are the inputs of
// creation and update; the vault decides slug, order and checks.
//
// All of these are plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "tresk/base/json_record.hpp"
#include "tresk/proto/list_filter.hpp"

namespace tresk::proto {

enum class SpaceIcon : std::uint8_t { Box, Building, Person, Code, Server, Wallet, Flask, Moon };
constexpr auto json_enum_names(SpaceIcon) {
  return std::array<std::string_view, 8>{"box", "building", "person", "code", "server", "wallet", "flask", "moon"};
}

enum class SpaceColor : std::uint8_t { Neutral, Sky, Moss, Amber, Rust, Iris };
constexpr auto json_enum_names(SpaceColor) {
  return std::array<std::string_view, 6>{"neutral", "sky", "moss", "amber", "rust", "iris"};
}

// Which family of entities an `entity_merge` request joins.
enum class EntityKind : std::uint8_t { Party, Project };
constexpr auto json_enum_names(EntityKind) { return std::array<std::string_view, 2>{"party", "project"}; }

// The anchors. On the wire an object tagged by `kind`:
// {"kind":"manual"}, {"kind":"party","party_id":…}, {"kind":"project","project_id":…},
// {"kind":"filter","rule":{…}}.
struct ManualAnchor {
  static constexpr std::string_view json_name = "ManualAnchor";
  static constexpr auto json_fields() { return std::tuple{}; }
  friend bool operator==(const ManualAnchor&, const ManualAnchor&) = default;
};

// Follows the party in any role it plays for a secret.
struct PartyAnchor {
  std::string party_id;
  static constexpr std::string_view json_name = "PartyAnchor";
  static constexpr auto json_fields() { return std::tuple{base::json::field("party_id", &PartyAnchor::party_id)}; }
  friend bool operator==(const PartyAnchor&, const PartyAnchor&) = default;
};

struct ProjectAnchor {
  std::string project_id;
  static constexpr std::string_view json_name = "ProjectAnchor";
  static constexpr auto json_fields() { return std::tuple{base::json::field("project_id", &ProjectAnchor::project_id)}; }
  friend bool operator==(const ProjectAnchor&, const ProjectAnchor&) = default;
};

// The rule is written with all five filter keys, null for each absent one.
struct FilterAnchor {
  ListFilter rule;
  static constexpr std::string_view json_name = "FilterAnchor";
  static constexpr auto json_fields() { return std::tuple{base::json::field("rule", &FilterAnchor::rule)}; }
  friend bool operator==(const FilterAnchor&, const FilterAnchor&) = default;
};

// Default-constructed: the manual anchor.
using SpaceAnchor = std::variant<ManualAnchor, PartyAnchor, ProjectAnchor, FilterAnchor>;

constexpr auto json_union(std::type_identity<SpaceAnchor>) {
  return base::json::UnionInfo<4>{"kind", "SpaceAnchor", {"manual", "party", "project", "filter"}};
}

struct Space {
  std::string id;
  std::string name;
  std::string slug;
  SpaceIcon icon = SpaceIcon::Box;
  SpaceColor color = SpaceColor::Neutral;
  // Position in the rail; lower sorts first.
  std::uint32_t order = 0;
  SpaceAnchor anchor;
  // Names of the secrets added by hand, on top of what the anchor matches.
  std::vector<std::string> include;
  // The name is withheld from the model role; the id stays usable.
  bool confidential = false;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;

  static constexpr std::string_view json_name = "Space";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &Space::id),
        field("name", &Space::name),
        field("slug", &Space::slug),
        field("icon", &Space::icon, Defaulted),
        field("color", &Space::color, Defaulted),
        field("order", &Space::order, Defaulted),
        field("anchor", &Space::anchor, Defaulted),
        field("include", &Space::include, Defaulted, SkipIfEmpty),
        field("confidential", &Space::confidential, Defaulted),
        field("created_at", &Space::created_at),
        field("updated_at", &Space::updated_at, Defaulted, SkipIfAbsent),
        field("device_id", &Space::device_id, Defaulted, SkipIfAbsent),
        field("deleted_at", &Space::deleted_at, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const Space&, const Space&) = default;
};

// The short form for the model role; a confidential space has no name here.
struct SpaceView {
  std::string id;
  std::optional<std::string> name;
  std::uint32_t order = 0;
  bool confidential = false;

  static SpaceView from(const Space& s);

  static constexpr std::string_view json_name = "SpaceView";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &SpaceView::id),
        field("name", &SpaceView::name, Defaulted, SkipIfAbsent),
        field("order", &SpaceView::order),
        field("confidential", &SpaceView::confidential, Defaulted),
    };
  }
  friend bool operator==(const SpaceView&, const SpaceView&) = default;
};

// Only `name` is required; a null icon, colour or anchor is refused rather
// than defaulted.
struct SpaceDraft {
  std::string name;
  SpaceIcon icon = SpaceIcon::Box;
  SpaceColor color = SpaceColor::Neutral;
  SpaceAnchor anchor;

  static constexpr std::string_view json_name = "SpaceDraft";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &SpaceDraft::name),
        field("icon", &SpaceDraft::icon, Defaulted),
        field("color", &SpaceDraft::color, Defaulted),
        field("anchor", &SpaceDraft::anchor, Defaulted),
    };
  }
  friend bool operator==(const SpaceDraft&, const SpaceDraft&) = default;
};

// An absent value (missing or null) leaves the space unchanged; the two lists
// name secrets to add to and remove from `include`. There is no way to
// change the slug or remove the name.
struct SpacePatch {
  std::optional<std::string> name;
  std::optional<SpaceIcon> icon;
  std::optional<SpaceColor> color;
  std::optional<std::uint32_t> order;
  std::optional<SpaceAnchor> anchor;
  std::vector<std::string> add_include;
  std::vector<std::string> remove_include;
  std::optional<bool> confidential;

  bool is_empty() const { return *this == SpacePatch{}; }

  static constexpr std::string_view json_name = "SpacePatch";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &SpacePatch::name, Defaulted, SkipIfAbsent),
        field("icon", &SpacePatch::icon, Defaulted, SkipIfAbsent),
        field("color", &SpacePatch::color, Defaulted, SkipIfAbsent),
        field("order", &SpacePatch::order, Defaulted, SkipIfAbsent),
        field("anchor", &SpacePatch::anchor, Defaulted, SkipIfAbsent),
        field("add_include", &SpacePatch::add_include, Defaulted, SkipIfEmpty),
        field("remove_include", &SpacePatch::remove_include, Defaulted, SkipIfEmpty),
        field("confidential", &SpacePatch::confidential, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const SpacePatch&, const SpacePatch&) = default;
};

}  // namespace tresk::proto
