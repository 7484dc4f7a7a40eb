/*
 * Builds the normalised keys that decide when two usages or two party links count as the same, and
 * tells whether an inventory or a patch holds nothing. The merge matches stored entries by these
 * keys.
 */
#include "tresk/proto/inventory.hpp"

#include "tresk/base/normalize.hpp"

namespace tresk::proto {

// The project id wins over the name, so platform `Vercel` with id `P1` and name `Web` gives
// `vercel:p1:`. The url and the times play no part.
std::string UsageRef::key() const {
  std::string_view project;
  if (project_id) {
    project = *project_id;
  } else if (project_name) {
    project = *project_name;
  }
  std::string out = base::trim_lower(platform);
  out += ':';
  out += base::trim_lower(project);
  out += ':';
  out += base::trim_lower(env ? std::string_view(*env) : std::string_view());
  return out;
}

std::pair<std::string, SecretPartyRole> SecretPartyLink::key() const { return {base::trim_lower(party_id), role}; }

bool SecretInventory::is_empty() const {
  return !provider && !provider_account && !client && !project && !dashboard_url && !runbook_url && !owner &&
         usages.empty() && links.empty() && party_links.empty() && project_ids.empty();
}

bool InventoryPatch::is_noop() const {
  return !provider && !provider_account && !client && !project && !dashboard_url && !runbook_url && !owner &&
         !clear_provider && !clear_provider_account && !clear_client && !clear_project && !clear_dashboard_url &&
         !clear_runbook_url && !clear_owner && add_usages.empty() && remove_usage_keys.empty() && add_links.empty() &&
         remove_link_labels.empty() && add_party_links.empty() && remove_party_link_ids.empty() &&
         add_project_ids.empty() && remove_project_ids.empty();
}

}  // namespace tresk::proto
