#pragma once
// The MCP server over stdio: one JSON-RPC message per line in, one compact
// response per line out.
//
// A reader thread takes every line off standard input as it arrives, so the
// client is never left unread while a tool call waits on the daemon: a
// `ping` that comes in during a call is answered at once, a
// `notifications/cancelled` for the call in flight stops it (no reply is
// sent for it), and everything else is queued and handled in order, one
// message at a time, after the call.

#include <string>
#include <string_view>

#include "tresk/mcp/state.hpp"
#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

inline constexpr std::string_view kVersionLine = "vantrel 1.8.0";
inline constexpr std::string_view kProtocolVersion = "2025-06-18";

// Serves `in_fd` / `out_fd` until end of input: 0 then, 1 when standard
// input or output fails ("Error: …" on standard error).
int serve(ServerState& state, int in_fd, int out_fd);

// The `initialize` result.
Value initialize_result();

// The whole reply line to an `initialize` with `id`: success_line(id,
// initialize_result()), byte for byte.
std::string initialize_line(const Value& id);

// The `tools/list` result.
Value tools_list_result();

// The program: the first argument, logging, the state, then serve().
int mcp_main(int argc, char** argv);

}  // namespace tresk::mcp
