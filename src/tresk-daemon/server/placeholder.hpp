#pragma once
// The placeholder syntax of agent sessions: {{NAME}} or {{NAME.field}}.

#include <string_view>

namespace tresk::daemon::server {

// 1 to 128 bytes; a name, or a name, one `.` and a field name, each part
// non-empty ASCII letters, digits and `_`.
bool placeholder_name_ok(std::string_view text);

}  // namespace tresk::daemon::server
