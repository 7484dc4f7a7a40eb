#pragma once
// The vault's answers turned into the wire's result kinds. The rule through
// all of them: the model role (`mcp`) gets the short view or the redacted
// metadata, every other role the full record. Any handler whose answer holds
// secret metadata goes through secret_row (or list_rows) so the model never
// sees unredacted notes or inventory details.

#include <optional>
#include <string>
#include <vector>

#include "tresk/proto/list_filter.hpp"
#include "tresk/proto/meta.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/proto/space.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/proto/wire/values.hpp"
#include "tresk/vault/meta.hpp"

namespace tresk::daemon::server {

using proto::ipc::CallerRole;
using proto::ipc::ResponseBody;

// Every field but the record id, unredacted.
proto::SecretMeta meta_to_proto(vault::SecretMeta meta);

// The row a caller of `role` may see: redacted for `mcp`.
proto::SecretMeta secret_row(vault::SecretMeta meta, CallerRole role);
proto::SecretMeta secret_row(proto::SecretMeta meta, CallerRole role);

// The `describe` answer of a change to one secret (empty statistics).
ResponseBody metadata_reply(vault::SecretMeta meta, CallerRole role);

// What `list` asks for besides the role.
struct ListQuery {
  std::optional<std::string> scope;
  std::optional<std::string> cwd;
  bool project_only = false;
  proto::ListFilter filter;
};

// The `list` rows, in the vault's order: an exact scope when given; with
// project_only only unrestricted secrets or those whose allowed directories
// hold `cwd`; the filter; then secret_row for `role`.
std::vector<proto::SecretMeta> list_rows(std::vector<vault::SecretMeta> metas, const ListQuery& query, CallerRole role);

// `list_deleted`: newest deletion first (the texts compared as text; a row
// without one last), unredacted.
std::vector<proto::SecretMeta> deleted_rows(std::vector<vault::SecretMeta> metas);

// `rotation_due`: the secrets with a schedule due within `within_days`
// (below 1 counts as 0; overdue always kept), soonest first, stable.
std::vector<proto::SecretMeta> rotation_due_rows(std::vector<vault::SecretMeta> metas, std::int64_t within_days);

ResponseBody party_response(proto::Party party, CallerRole role);
ResponseBody parties_response(std::vector<proto::Party> parties, CallerRole role);
ResponseBody project_response(proto::Project project, CallerRole role);
ResponseBody projects_response(std::vector<proto::Project> projects, CallerRole role);

// The member names of each space, in the order of `secrets`: its explicit
// includes and what its anchor selects, each name once.
std::vector<std::vector<std::string>> space_members(const std::vector<proto::Space>& spaces,
                                                    const std::vector<proto::SecretMeta>& secrets);
// `spaces` for every role but `mcp`, `space_views` for it.
ResponseBody spaces_response(std::vector<proto::Space> spaces, const std::vector<proto::SecretMeta>& secrets,
                             CallerRole role);

}  // namespace tresk::daemon::server
