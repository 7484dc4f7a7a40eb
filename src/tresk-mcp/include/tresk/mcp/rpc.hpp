#pragma once
// JSON-RPC replies and the one error type of the server's request handling.

#include <cstdint>
#include <string>
#include <vector>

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

// A reply line without its line feed, as the texts it is written from in
// order. A large written result (a listing's answer) stays a text of its
// own and goes out with the rest in one gathering write: a megabyte line is
// never copied into one buffer.
class Line {
 public:
  Line() = default;
  Line(std::string text) : head_(std::move(text)) {}
  explicit Line(std::vector<std::string> texts);

  // The first text; for most lines the only one.
  std::string& head() { return head_; }
  const std::vector<std::string>& rest() const { return rest_; }
  // The line as one text.
  std::string joined() const;

  friend bool operator==(const Line& a, const Line& b) { return a.joined() == b.joined(); }

 private:
  std::string head_;
  std::vector<std::string> rest_;
};

// {"id":…,"jsonrpc":"2.0","result":…} as one compact line, without the
// line feed.
Line success_line(const Value& id, Value result);
// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}
std::string error_line(const Value& id, const RpcError& error);

}  // namespace tresk::mcp
