#pragma once
// Answers carrying parties, projects and spaces: the full records for the
// human-facing roles, the short views for the model role (`mcp`), which
// never sees contact details nor the names of confidential records.

#include <string>
#include <vector>

#include "tresk/proto/meta.hpp"
#include "tresk/proto/party.hpp"
#include "tresk/proto/project.hpp"
#include "tresk/proto/space.hpp"
#include "tresk/proto/wire/result.hpp"
#include "tresk/proto/wire/values.hpp"

namespace tresk::daemon::server {

proto::ipc::ResponseBody party_response(proto::ipc::CallerRole role, proto::Party party);
proto::ipc::ResponseBody parties_response(proto::ipc::CallerRole role, std::vector<proto::Party> parties);
proto::ipc::ResponseBody project_response(proto::ipc::CallerRole role, proto::Project project);
proto::ipc::ResponseBody projects_response(proto::ipc::CallerRole role, std::vector<proto::Project> projects);
proto::ipc::ResponseBody space_response(proto::ipc::CallerRole role, proto::Space space);
// `secrets`: every live secret, in the vault's order.
proto::ipc::ResponseBody spaces_response(proto::ipc::CallerRole role, std::vector<proto::Space> spaces,
                                         const std::vector<proto::SecretMeta>& secrets);

// The names of the secrets in `space`, in the order of `secrets`: those it
// includes by hand and those its anchor matches, each once.
std::vector<std::string> space_members(const proto::Space& space, const std::vector<proto::SecretMeta>& secrets);

}  // namespace tresk::daemon::server
