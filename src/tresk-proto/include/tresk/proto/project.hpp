#pragma once
// Projects: the organising record for the secrets of one codebase or product.
//
// `Project` is the full record (the vault seals its JSON form unchanged);
// `ProjectView` is what the model role gets, without the name and slug of a
// confidential project. `ProjectDraft` and `ProjectPatch` are the inputs of
// creation and update; the vault decides how they are applied (name checks,
// alias normalisation, set against clear).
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

enum class ProjectStatus : std::uint8_t { Active, Archived };
constexpr auto json_enum_names(ProjectStatus) { return std::array<std::string_view, 2>{"active", "archived"}; }

// The slug of a name: base::trimmed of white space, each letter or digit (any
// Unicode alphabetic or numeric character) in its full lower-case form, every
// run of anything else between two of them one `-`, no `-` at either end.
// A name without letters or digits gives the empty text. Spaces take their
// slugs from the same rule.
std::string project_slug(std::string_view name);

struct Project {
  std::string id;
  std::string name;
  std::string slug;
  std::vector<std::string> aliases;
  std::optional<std::string> party_id;
  std::optional<std::string> repo_path;
  ProjectStatus status = ProjectStatus::Active;
  // The name and slug are withheld from the model role.
  bool confidential = false;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;
  std::optional<std::string> merged_into;
  std::vector<std::string> merged_ids;

  static constexpr std::string_view json_name = "Project";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &Project::id),
        field("name", &Project::name),
        field("slug", &Project::slug),
        field("aliases", &Project::aliases, Defaulted, SkipIfEmpty),
        field("party_id", &Project::party_id, Defaulted, SkipIfAbsent),
        field("repo_path", &Project::repo_path, Defaulted, SkipIfAbsent),
        field("status", &Project::status, Defaulted),
        field("confidential", &Project::confidential, Defaulted),
        field("created_at", &Project::created_at),
        field("updated_at", &Project::updated_at, Defaulted, SkipIfAbsent),
        field("device_id", &Project::device_id, Defaulted, SkipIfAbsent),
        field("deleted_at", &Project::deleted_at, Defaulted, SkipIfAbsent),
        field("merged_into", &Project::merged_into, Defaulted, SkipIfAbsent),
        field("merged_ids", &Project::merged_ids, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const Project&, const Project&) = default;
};

// The short form for the model role. `name` and `slug` are absent for a
// confidential project and then written as null, so the keys are always there.
struct ProjectView {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> slug;
  ProjectStatus status = ProjectStatus::Active;
  bool confidential = false;

  static ProjectView from(const Project& p);

  static constexpr std::string_view json_name = "ProjectView";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &ProjectView::id),
        field("name", &ProjectView::name, Defaulted),
        field("slug", &ProjectView::slug, Defaulted),
        field("status", &ProjectView::status),
        field("confidential", &ProjectView::confidential, Defaulted),
    };
  }
  friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

struct ProjectDraft {
  std::string name;
  std::optional<std::string> party_id;
  std::optional<std::string> repo_path;
  std::vector<std::string> aliases;

  static constexpr std::string_view json_name = "ProjectDraft";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &ProjectDraft::name),
        field("party_id", &ProjectDraft::party_id, Defaulted, SkipIfAbsent),
        field("repo_path", &ProjectDraft::repo_path, Defaulted, SkipIfAbsent),
        field("aliases", &ProjectDraft::aliases, Defaulted, SkipIfEmpty),
    };
  }
  friend bool operator==(const ProjectDraft&, const ProjectDraft&) = default;
};

// An absent value or an empty list changes nothing; the `clear_` flags remove
// the stored value. A patch equal to `ProjectPatch{}` asks for no change.
struct ProjectPatch {
  std::optional<std::string> name;
  std::optional<std::string> party_id;
  bool clear_party_id = false;
  std::optional<std::string> repo_path;
  bool clear_repo_path = false;
  std::optional<ProjectStatus> status;
  std::vector<std::string> add_aliases;
  std::vector<std::string> remove_aliases;
  std::optional<bool> confidential;

  bool is_empty() const { return *this == ProjectPatch{}; }

  static constexpr std::string_view json_name = "ProjectPatch";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &ProjectPatch::name, Defaulted, SkipIfAbsent),
        field("party_id", &ProjectPatch::party_id, Defaulted, SkipIfAbsent),
        field("clear_party_id", &ProjectPatch::clear_party_id, Defaulted),
        field("repo_path", &ProjectPatch::repo_path, Defaulted, SkipIfAbsent),
        field("clear_repo_path", &ProjectPatch::clear_repo_path, Defaulted),
        field("status", &ProjectPatch::status, Defaulted, SkipIfAbsent),
        field("add_aliases", &ProjectPatch::add_aliases, Defaulted, SkipIfEmpty),
        field("remove_aliases", &ProjectPatch::remove_aliases, Defaulted, SkipIfEmpty),
        field("confidential", &ProjectPatch::confidential, Defaulted, SkipIfAbsent),
    };
  }
  friend bool operator==(const ProjectPatch&, const ProjectPatch&) = default;
};

}  // namespace tresk::proto
