#pragma once
// `tools/call`: reading the call, finding the tool's handler, the rules by
// which every tool reads its arguments, and the two shapes of a result.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "tresk/base/json_record.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/state.hpp"
#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

using ToolResult = std::expected<Value, RpcError>;
using Handler = asio::awaitable<ToolResult> (*)(ServerState& state, const Value& arguments);

struct ToolArm {
  std::string_view name;
  Handler handler;  // null: declared, not built yet ("not available")
};

// One arm per catalogue entry, in catalogue order.
std::span<const ToolArm> dispatch_table();

// Runs one `tools/call` with its `params` (null when absent). Taken by
// value: the coroutine outlives its caller's temporaries.
asio::awaitable<ToolResult> tools_call(ServerState& state, Value params);

// tools_call for a tool with a plain form (one short daemon request), run
// on the caller's thread with the blocking client; `wait` carries what the
// call serves while it waits. Nothing when the tool has none, or the daemon
// could not be reached: nothing of the call has happened then, and
// tools_call takes it.
std::optional<ToolResult> plain_tools_call(ServerState& state, const Value& params, const ipc::ClientOptions& wait);
// plain_tools_call of a call already read: the tool `name`, no arguments.
std::optional<ToolResult> plain_tools_call_bare(ServerState& state, std::string_view name,
                                                const ipc::ClientOptions& wait);

// {"content":[{"text":<pretty value>,"type":"text"}],"isError":false,"structuredContent":<value>}
Value content_json(Value value);
// content_json of a value already written as compact JSON with sorted keys:
// the same bytes on the wire, the text made in one pass over `compact` and
// the whole result kept as one written text (for a short answer).
Value content_json_written(std::string compact);
// The same from both forms written already: `pretty_literal` as a
// PrettyLiteralWriter writes it, and `compact`.
Value content_json_written(std::string pretty_literal, std::string compact);
// {"content":[{"text":<text>,"type":"text"}],"isError":false}
Value content_text(std::string text);

// The reader's message without the value it refused (a model may pass a
// secret where a name belongs): "invalid type: string, expected …",
// "unknown variant, expected one of …".
std::string without_refused_value(std::string_view message);

// Reads a tool's argument record from `arguments` by the shared rules (an
// object, or an array read positionally); the reader's message becomes a
// -32602 error. The record names itself "Args" (or "Call").
template <class T>
std::expected<T, RpcError> read_args(const Value& arguments) {
  constexpr std::size_t fields = base::json::field_count<T>();
  const Value* source = &arguments;
  Value truncated;
  std::size_t surplus = 0;
  if (const Array* a = arguments.as_array(); a != nullptr && a->size() > fields) {
    surplus = a->size();
    truncated = Value(Array(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(fields)));
    source = &truncated;
  }
  auto read = base::json::from_json<T>(to_compact(*source));
  if (!read) return std::unexpected(RpcError::invalid_params(without_refused_value(read.error().message.view())));
  if (surplus != 0) {
    return std::unexpected(
        RpcError::invalid_params("invalid length " + std::to_string(surplus) + ", expected fewer elements in array"));
  }
  return std::move(*read);
}

// "unexpected daemon response for <name>"
RpcError unexpected_reply(std::string_view name);

// A sub-field name as the vault stores it ("URL" and "url" are one field),
// or -32602 for one the vault would refuse ("value" is reserved): checked
// before anyone is asked, so the user never types a value for nothing.
std::expected<std::string, RpcError> field_slug(std::string_view slug);

}  // namespace tresk::mcp
