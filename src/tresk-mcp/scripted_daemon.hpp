#pragma once
// For the tools' unit tests: a daemon on a real socket that records each
// request exactly as it arrived and answers it from a script, a way to run
// one `tools/call` against it, and how its structured answer reads.

#include <string>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tresk/ipc/testing/scripted_daemon.hpp"
#include "tresk/mcp/dispatch.hpp"

namespace tresk::mcp::testing {

using ipc::testing::ScriptedDaemon;

// Runs `tools/call` of `tool` with `arguments` (JSON text) against the
// socket at `socket`.
inline ToolResult call_tool(const std::string& socket, std::string_view tool, std::string_view arguments) {
  auto args = parse(arguments);
  EXPECT_TRUE(args) << arguments;
  ServerState state;
  state.socket_path = socket;
  asio::io_context io;
  ToolResult out;
  Value params = Value::object({{"arguments", args ? std::move(*args) : Value()}, {"name", tool}});
  asio::co_spawn(io, tools_call(state, std::move(params)), [&](std::exception_ptr e, ToolResult r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return out;
}

// What a call's structured content reads as compact JSON, or its error.
inline std::string structured(const ToolResult& r) {
  if (!r) return "error " + std::to_string(r.error().code) + ": " + r.error().message;
  // A result written whole already reads as its tree.
  const Value* whole = &*r;
  Value tree;
  if (const auto* w = std::get_if<Written>(&r->storage())) {
    auto parsed = parse(w->json);
    if (!parsed) return "unreadable result";
    tree = std::move(*parsed);
    whole = &tree;
  }
  const Value* s = whole->find("structuredContent");
  return s != nullptr ? to_compact(*s) : "no structured content";
}

}  // namespace tresk::mcp::testing
