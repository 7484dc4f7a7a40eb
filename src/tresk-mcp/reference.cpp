#include "tresk/mcp/reference.hpp"

#include <algorithm>
#include <vector>

#include "tresk/base/sort.hpp"

namespace tresk::mcp {
namespace {

std::string_view hint_sentence(const tools::ToolDef& d) {
  if (d.read_only) return "Read-only — returns metadata, changes nothing.";
  if (d.destructive) return "Destructive — overwrites or discards something.";
  return "Write — additive or reversible.";
}

}  // namespace

std::string reference_document(std::span<const tools::ToolDef> defs) {
  std::string out =
      "<!-- GENERATED FILE — do not edit by hand.\n"
      "     Regenerate: cmake --build build --target tresk-mcp && build/src/tresk-mcp/tresk-mcp --dump-tools-md > docs/mcp-api.md\n"
      "     The test suite fails when this file differs from what the program prints. -->\n"
      "\n"
      "# Vantrel MCP API\n"
      "\n"
      "The MCP server (`tresk-mcp`) is the single interface Claude sees. **No tool returns a plaintext secret value** "
      "— the API shape itself is invariant layer 1.\n"
      "\n"
      "To *use* a secret in a command, Claude writes `{{NAME}}` (a sub-field as `{{NAME.username}}`, a live 2FA code "
      "as `{{NAME.otp}}`); the PreToolUse hook and `tresk-exec` substitute the real value outside the model's context "
      "and scrub it from output. To *store* a secret, `secret_request_from_user` prompts the human directly (native "
      "dialog or MCP elicitation) — the value flows client → daemon, never through the transcript.\n"
      "\n"
      "A secret is a typed item, not one opaque string: it has a `kind` and named sub-fields. An account credential "
      "is `login` and carries its `username`; the kind's required fields are collected even when the agent omits "
      "them, and a `password` that gains a username is stored as a `login`. An identity belongs in a field — "
      "encrypted, addressable, and out of the model's context — never in the `purpose` prose.\n"
      "\n"
      "## Deliberately absent\n"
      "\n"
      "There is no `secret_get`, `secret_reveal`, `secret_read`, `secret_set_from_clipboard`, or any tool whose "
      "response body could carry a plaintext value. Value-returning handles invite confused-deputy reuse, and the "
      "clipboard is a world-readable channel — both were rejected by design, not forgotten. This absence is the "
      "primary defense.\n"
      "\n";
  out += "## Tools (" + std::to_string(defs.size()) + ")\n\n";
  std::vector<const tools::ToolDef*> sorted;
  for (const auto& d : defs) sorted.push_back(&d);
  base::stable_sort_with(sorted, [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const auto* d : sorted) {
    out += "### `" + d->name + "` — " + d->title + "\n\n";
    out += "*";
    out += hint_sentence(*d);
    out += "*\n\n";
    out += d->description;
    out += "\n\nInput schema:\n\n```json\n";
    out += to_pretty(d->input_schema);
    out += "\n```\n\n";
  }
  return out;
}

std::string reference_document() {
  auto defs = tools::tool_defs();
  return reference_document(defs);
}

}  // namespace tresk::mcp
