/*
 * Builds reply bodies from vault and proto records, choosing the short or full form by the
 * caller's role. Secret metadata is first converted to its wire type, and secret_row then redacts
 * it where the role calls for that. The list builders select or sort rows around that conversion,
 * and the space replies first work out which secrets belong to each space. Records are mostly
 * taken by value and moved along, so any test that reads a record has to run before it is moved.
 */
#include "server/payloads.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "server/paths.hpp"
#include "tresk/base/sort.hpp"

namespace tresk::daemon::server {

namespace {

// Takes the items by value so that callers can move a list in and get the same list back sorted.
// Items that compare equal keep their order.
template <class T, class Less>
std::vector<T> in_order_of(std::vector<T> items, Less less) {
  base::stable_sort_with(items, less);
  return items;
}

}  // namespace

proto::SecretMeta meta_to_proto(vault::SecretMeta meta) { return std::move(meta).to_wire(); }

// Holds the redaction itself; the overload for vault records converts and then calls this one.
proto::SecretMeta secret_row(proto::SecretMeta meta, CallerRole role) {
  if (role == CallerRole::Mcp) return std::move(meta).redacted_for_model();
  return meta;
}

proto::SecretMeta secret_row(vault::SecretMeta meta, CallerRole role) {
  return secret_row(meta_to_proto(std::move(meta)), role);
}

// Goes through secret_row as well, so a model that changes a secret cannot read its notes back
// from the reply.
ResponseBody metadata_reply(vault::SecretMeta meta, CallerRole role) {
  proto::ipc::result::Describe reply;
  reply.secret = secret_row(std::move(meta), role);
  return reply;
}

std::vector<proto::SecretMeta> list_rows(std::vector<vault::SecretMeta> metas, const ListQuery& query,
                                         CallerRole role) {
  std::vector<proto::SecretMeta> rows;
  for (auto& meta : metas) {
    if (query.scope && meta.scope != query.scope) continue;
    // An unrestricted secret passes without touching the file system. With no cwd the containment
    // check is false, so just the unrestricted secrets remain.
    if (query.project_only && !meta.allowed_paths.empty() && !cwd_within_allowed(query.cwd, meta.allowed_paths))
      continue;
    // meta is moved from here on, so the scope and path tests above must stay ahead of this line.
    auto row = meta_to_proto(std::move(meta));
    // The filter takes the wire type, hence the conversion before it; redaction comes last.
    if (!query.filter.matches(row)) continue;
    rows.push_back(secret_row(std::move(row), role));
  }
  return rows;
}

std::vector<proto::SecretMeta> deleted_rows(std::vector<vault::SecretMeta> metas) {
  auto rows = in_order_of(std::move(metas), [](const vault::SecretMeta& a, const vault::SecretMeta& b) {
    // Two rows without a deletion time compare as equal, and one with a time goes before one
    // without. This keeps the ordering consistent and protects the dereferences below.
    if (!a.deleted_at || !b.deleted_at) return a.deleted_at.has_value() && !b.deleted_at.has_value();
    // Comparing the texts gives time order as long as they share one format, as
    // 2026-02-01T00:00:00Z and 2026-01-01T00:00:00Z do.
    return *a.deleted_at > *b.deleted_at;
  });
  std::vector<proto::SecretMeta> out;
  out.reserve(rows.size());
  for (auto& meta : rows) out.push_back(meta_to_proto(std::move(meta)));
  return out;
}

std::vector<proto::SecretMeta> rotation_due_rows(std::vector<vault::SecretMeta> metas, std::int64_t within_days) {
  // A request for -5 days gets cutoff 0, so rows with 0 or -3 days remaining are kept and one with
  // 10 is dropped.
  const std::int64_t cutoff = within_days < 1 ? 0 : within_days;
  std::vector<proto::SecretMeta> due;
  for (auto& meta : metas) {
    if (!meta.rotation || meta.rotation->days_remaining > cutoff) continue;
    due.push_back(meta_to_proto(std::move(meta)));
  }
  return in_order_of(std::move(due), [](const proto::SecretMeta& a, const proto::SecretMeta& b) {
    // Dereferencing is valid because the loop above dropped rows without a schedule and the
    // conversion keeps the field.
    return a.rotation->days_remaining < b.rotation->days_remaining;
  });
}

ResponseBody party_response(proto::Party party, CallerRole role) {
  if (role == CallerRole::Mcp) return proto::ipc::result::PartyView{proto::PartyView::from(party)};
  return proto::ipc::result::Party{std::move(party)};
}

// The list is turned into views one by one for the model and moved whole for other roles.
ResponseBody parties_response(std::vector<proto::Party> parties, CallerRole role) {
  if (role == CallerRole::Mcp) {
    proto::ipc::result::PartyViews views;
    views.parties.reserve(parties.size());
    for (const auto& p : parties) views.parties.push_back(proto::PartyView::from(p));
    return views;
  }
  return proto::ipc::result::Parties{std::move(parties)};
}

ResponseBody project_response(proto::Project project, CallerRole role) {
  if (role == CallerRole::Mcp) return proto::ipc::result::ProjectView{proto::ProjectView::from(project)};
  return proto::ipc::result::Project{std::move(project)};
}

ResponseBody projects_response(std::vector<proto::Project> projects, CallerRole role) {
  if (role == CallerRole::Mcp) {
    proto::ipc::result::ProjectViews views;
    views.projects.reserve(projects.size());
    for (const auto& p : projects) views.projects.push_back(proto::ProjectView::from(p));
    return views;
  }
  return proto::ipc::result::Projects{std::move(projects)};
}

namespace {

// Tells whether the anchor alone selects the secret; explicit includes are handled by
// space_members. Party and project anchors compare ids, while a filter anchor runs its rule on the
// full metadata.
bool anchor_selects(const proto::SpaceAnchor& anchor, const proto::SecretMeta& secret) {
  return std::visit(
      [&secret](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, proto::PartyAnchor>) {
          return std::ranges::any_of(secret.inventory.party_links,
                                     [&a](const auto& link) { return link.party_id == a.party_id; });
        } else if constexpr (std::is_same_v<A, proto::ProjectAnchor>) {
          return std::ranges::find(secret.inventory.project_ids, a.project_id) != secret.inventory.project_ids.end();
        } else if constexpr (std::is_same_v<A, proto::FilterAnchor>) {
          return a.rule.matches(secret);
        } else {
          // Any other kind of anchor selects nothing, which leaves such a space with its includes.
          return false;
        }
      },
      anchor);
}

}  // namespace

// The result runs parallel to spaces: entry i belongs to space i, and a space without members
// still gets an empty list. spaces_response pairs the two by index.
std::vector<std::vector<std::string>> space_members(const std::vector<proto::Space>& spaces,
                                                    const std::vector<proto::SecretMeta>& secrets) {
  std::vector<std::vector<std::string>> members;
  members.reserve(spaces.size());
  for (const auto& space : spaces) {
    std::vector<std::string> names;
    // Holds views into the names in secrets, which stay unchanged for the whole call.
    std::set<std::string_view> seen;
    for (const auto& secret : secrets) {
      const bool included = std::ranges::find(space.include, secret.name) != space.include.end();
      // The insert comes last, so a name is marked as seen only once its secret is selected.
      // Includes naming no listed secret add nothing, because the loop walks the secrets and not
      // the include list.
      if ((included || anchor_selects(space.anchor, secret)) && seen.insert(secret.name).second)
        names.push_back(secret.name);
    }
    members.push_back(std::move(names));
  }
  return members;
}

ResponseBody spaces_response(std::vector<proto::Space> spaces, const std::vector<proto::SecretMeta>& secrets,
                             CallerRole role) {
  // Must run before the loops below, which move the spaces and the member lists out.
  auto members = space_members(spaces, secrets);
  if (role == CallerRole::Mcp) {
    proto::ipc::result::SpaceViews views;
    for (std::size_t i = 0; i < spaces.size(); ++i) {
      proto::ipc::SpaceViewWithMembers row;
      row.space = proto::SpaceView::from(spaces[i]);
      row.members = std::move(members[i]);
      views.spaces.push_back(std::move(row));
    }
    return views;
  }
  proto::ipc::result::Spaces full;
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    proto::ipc::SpaceWithMembers row;
    row.space = std::move(spaces[i]);
    row.members = std::move(members[i]);
    full.spaces.push_back(std::move(row));
  }
  return full;
}

}  // namespace tresk::daemon::server
