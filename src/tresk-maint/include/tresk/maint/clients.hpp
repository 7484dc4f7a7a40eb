#pragma once
// The agent clients that `tresk install --client` wires to the MCP server
// and `tresk doctor --client` checks: where each keeps its configuration and
// in which form. The paths are those the clients read under the user's home.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tresk/maint/client_config.hpp"

namespace tresk::maint::clients {

// In the order of the command line's value list.
enum class Client : std::uint8_t { Cursor, Codex, Windsurf, Gemini, Generic };

struct ClientInfo {
  Client client;
  std::string_view word;     // "cursor", as typed
  std::string_view title;    // "Cursor", as printed
  std::string_view relative; // under the home directory; empty for generic
  client_config::Format format;
};

const ClientInfo& info(Client client);

// The agent rules block `install --client` leaves in the project's AGENTS.md.
inline constexpr std::string_view kRulesBegin = "<!-- vantrel:rules:begin -->";
inline constexpr std::string_view kRulesEnd = "<!-- vantrel:rules:end -->";
std::string rules_block();

}  // namespace tresk::maint::clients
