#include "tresk/mcp/call_line.hpp"

#include <cstdint>
#include <utility>

#include "tresk/base/json_direct.hpp"

namespace tresk::mcp {
namespace {

using base::json::DirectCursor;

// The members of an object already begun, each key handed to `member`,
// which reads its value; false at the first thing out of form.
template <class Member>
bool read_members(DirectCursor& in, Member&& member) {
  if (in.take('}')) return true;
  do {
    std::string_view key;
    if (!in.plain_string(key) || !in.take(':') || !member(key)) return false;
  } while (in.take(','));
  return in.take('}');
}

bool read_params(DirectCursor& in, std::string& name) {
  bool named = false, arguments = false;
  if (!in.take('{')) return false;
  const bool read = read_members(in, [&](std::string_view key) {
    if (key == "name") {
      std::string_view s;
      if (named || !in.plain_string(s)) return false;
      name.assign(s);
      named = true;
      return true;
    }
    if (key == "arguments") {
      if (arguments) return false;
      arguments = true;
      return in.take("{}") || in.take("null");
    }
    return false;
  });
  return read && named;
}

bool read_id(DirectCursor& in, Value& id) {
  if (in.peek('"')) {
    std::string_view s;
    if (!in.plain_string(s)) return false;
    id = Value(s);
    return true;
  }
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!in.integer(negative, magnitude) || negative) return false;
  id = Value(magnitude);
  return true;
}

}  // namespace

std::optional<BareToolCall> read_bare_tool_call(std::string_view line) {
  DirectCursor in(line);
  BareToolCall out;
  bool jsonrpc = false, id = false, method = false, params = false;
  if (!in.take('{')) return std::nullopt;
  const bool read = read_members(in, [&](std::string_view key) {
    if (key == "jsonrpc") return !std::exchange(jsonrpc, true) && in.take(R"("2.0")");
    if (key == "id") return !std::exchange(id, true) && read_id(in, out.id);
    if (key == "method") return !std::exchange(method, true) && in.take(R"("tools/call")");
    if (key == "params") return !std::exchange(params, true) && read_params(in, out.name);
    return false;
  });
  if (!read || !in.done() || !id || !method || !params) return std::nullopt;
  return out;
}

}  // namespace tresk::mcp
