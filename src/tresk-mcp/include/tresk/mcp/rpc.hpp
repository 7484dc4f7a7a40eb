#pragma once
// JSON-RPC replies and the one error type of the server's request handling.

#include <cstdint>
#include <string>

#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
// Only for lines that cannot be a request at all (too long, not UTF-8).
inline constexpr std::int64_t kInvalidRequest = -32600;

// Becomes the `error` member of a response; never logged or printed, since
// a tool's message may name what the model sent.
struct RpcError {
  std::int64_t code = kInternalError;
  std::string message;

  static RpcError invalid_params(std::string message) { return {kInvalidParams, std::move(message)}; }
  static RpcError internal(std::string message) { return {kInternalError, std::move(message)}; }
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// {"id":…,"jsonrpc":"2.0","result":…} as one compact line, without the
// line feed.
std::string success_line(const Value& id, Value result);
// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
std::string error_line(const Value& id, const RpcError& error);

}  // namespace tresk::mcp
