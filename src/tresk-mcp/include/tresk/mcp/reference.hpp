#pragma once
// The Markdown reference of the tool catalogue that `--dump-tools-md`
// prints; the copy in docs/mcp-api.md is this text, checked by a test.

#include <span>
#include <string>

#include "tresk/mcp/catalogue.hpp"

namespace tresk::mcp {

// The document for `defs` (sections sorted by tool name).
std::string reference_document(std::span<const tools::ToolDef> defs);

// The document for the real catalogue.
std::string reference_document();

}  // namespace tresk::mcp
