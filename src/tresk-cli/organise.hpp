#pragma once
// What the party, space and project arms share: the printed forms of their
// records (built as whole texts so tests read them without a daemon), the
// resolution of a typed project reference, and one request per call.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "secrets_support.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/proto/space.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::cli::organise {

using secrets::emit;
using secrets::expect;

// "org" or "person".
std::string_view party_kind_word(proto::PartyKind kind);
// `party add|show|edit`: the header line and the fields present.
std::string format_party(const proto::Party& party);
// `party list`: one line.
std::string format_party_line(const proto::Party& party);

// The short name of a Space's anchor in listings.
std::string anchor_word(const proto::SpaceAnchor& anchor);
// "{id}  {name}\n".
std::string format_space_header(const proto::Space& space);
// `space list`: the rows, or the empty-list hint.
std::string format_space_list(std::span<const proto::ipc::SpaceWithMembers> rows);
// `space show`: one Space in full.
std::string format_space(const proto::ipc::SpaceWithMembers& row);

// `project add|show|edit`.
std::string format_project(const proto::Project& project);
void print_project(const proto::Project& project);
// `project list`: active projects, or every one with `all`.
std::string format_project_list(std::span<const proto::Project> projects, bool all);

// The project a typed reference means among `projects`: exact id, then
// slug, then alias ignoring ASCII case; an unknown 36-character id-shaped
// text passes through for the daemon to judge. `text` is already trimmed and
// not empty.
std::expected<std::string, base::Error> match_project_ref(std::string_view text,
                                                          std::span<const proto::Project> projects);

// Trims `text`, asks the daemon for every project and matches it.
std::expected<std::string, base::Error> resolve_project_ref(std::string_view text);

}  // namespace tresk::cli::organise
