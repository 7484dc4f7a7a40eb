#pragma once
// Turning a run's placeholder keys into values through the daemon.
//
// With an agent session the keys and the working directory are registered
// first (scrub_register, role exec), so that tresk-scrub can later mask the
// same values and the daemon checks allowed directories against that
// directory. A registration that fails is only logged; one that the daemon
// stored only in part (names over its cap, reported in the reply's
// `detail`) fails the run: those values would reach the agent unmasked.
// Then every key is resolved, one request at a time; the first failure ends
// the run and wipes what was resolved so far.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/exec/daemon.hpp"
#include "tresk/exec/placeholders.hpp"
#include "tresk/mask/pattern.hpp"

namespace tresk::exec {

struct ResolveRequest {
  std::string socket_path;               // for the "connect {}" context
  std::optional<std::string> session_id; // TRESK_SESSION
  std::optional<std::string> cwd;        // registered with the session
};

std::expected<ResolvedMap, base::Error> resolve_all(const PlaceholderSet& keys, const ResolveRequest& request,
                                                    const DaemonCall& call);

// The masking patterns of the resolved values, each named by its whole key.
std::vector<mask::Pattern> patterns_for(const ResolvedMap& resolved);

}  // namespace tresk::exec
