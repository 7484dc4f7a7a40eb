#include "tresk/mcp/rpc.hpp"

namespace tresk::mcp {

std::string success_line(const Value& id, Value result) {
  Object o;
  o.emplace("id", id);
  o.emplace("jsonrpc", "2.0");
  o.emplace("result", std::move(result));
  return to_compact(Value(std::move(o)));
}

std::string error_line(const Value& id, const RpcError& error) {
  Object o;
  o.emplace("error", Value::object({{"code", Value(error.code)}, {"message", Value(error.message)}}));
  o.emplace("id", id);
  o.emplace("jsonrpc", "2.0");
  return to_compact(Value(std::move(o)));
}

}  // namespace tresk::mcp
