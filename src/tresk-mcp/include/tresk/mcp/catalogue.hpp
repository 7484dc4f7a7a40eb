#pragma once
// The 40 tools the server offers, declared once: `tools/list`, the call
// dispatcher and the reference document all read this list.

#include <string>
#include <string_view>
#include <vector>

#include "tresk/mcp/value.hpp"

namespace tresk::mcp::tools {

struct ToolDef {
  std::string name;
  std::string title;
  std::string description;
  Value input_schema;  // always an object schema
  bool read_only = false;
  bool destructive = false;
};

// A fresh list in catalogue order, built on every call.
std::vector<ToolDef> tool_defs();

// Whether some entry is named exactly `name`.
bool is_declared(std::string_view name);

// The 14 secret kinds, account-bearing ones first.
Value all_kinds_enum();

// The `fields` property schema of the two request tools.
Value fields_arg_schema();

// The description the two request tools share; built once per process.
const std::string& request_from_user_description();

// One entry of the `tools/list` reply.
Value published_entry(const ToolDef& def);

// The instructions text of the `initialize` reply.
std::string_view instructions();
// The same text as a JSON string, quotes included, as the writer writes it.
std::string_view instructions_json();

}  // namespace tresk::mcp::tools
