/*
 * Turns an audit entry into JSON text through base::json.
 */
#include "tresk/proto/audit_entry.hpp"

namespace tresk::proto {

std::string audit_entry_json(const AuditEntry& entry) { return base::json::to_json(entry); }

}  // namespace tresk::proto
