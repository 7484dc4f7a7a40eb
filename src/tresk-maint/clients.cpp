/*
 * Holds the fixed table of supported clients, with the settings path and format of each, and
 * builds the rules text that tells an agent how to use stored secrets.
 */
#include "tresk/maint/clients.hpp"

#include <cstdlib>

namespace tresk::maint::clients {
namespace {

using client_config::Format;

// Indexed by the numeric value of Client, so rows must stand in the order of the enumerators. The
// generic client has an empty path.
constexpr std::array<ClientInfo, 5> kClients{{
    {Client::Cursor, "cursor", "Cursor", ".cursor/mcp.json", Format::JsonMcpServers},
    {Client::Codex, "codex", "Codex CLI", ".codex/config.toml", Format::CodexToml},
    {Client::Windsurf, "windsurf", "Windsurf", ".codeium/windsurf/mcp_config.json", Format::JsonMcpServers},
    {Client::Gemini, "gemini", "Gemini CLI", ".gemini/settings.json", Format::JsonMcpServers},
    {Client::Generic, "generic", "generic client", "", Format::JsonMcpServers},
}};

}  // namespace

const ClientInfo& info(Client client) {
  const auto& i = kClients.at(static_cast<std::size_t>(client));
  // Catches a table that no longer matches the enum; otherwise one client would be handled with
  // another's path and format. A value beyond the table already throws in at().
  if (i.client != client) std::abort();
  return i;
}

// The text sits between kRulesBegin and kRulesEnd and closes with one newline.
std::string rules_block() {
  std::string out(kRulesBegin);
  out +=
      "\n## Secrets (Vantrel)\n\n"
      "- Never ask the user to paste a credential, and never write one into a file, a command or a message.\n"
      "- Use a stored secret by reference: `{{NAME}}` (or `{{NAME.field}}`) inside a command run with "
      "`tresk run -- <command>`; the value is filled in at run time and masked in the output.\n"
      "- To see which secrets exist, use the Vantrel MCP tools or read the available-secrets block of "
      "AGENTS.local.md (`tresk manifest` refreshes it).\n"
      "- When a secret is missing, ask for it through the Vantrel MCP server's request tool, which prompts the "
      "user directly.\n";
  out += kRulesEnd;
  out += "\n";
  return out;
}

}  // namespace tresk::maint::clients
