#pragma once
// Arguments read one key at a time, for the tools that look their keys up by
// name rather than through a record. `arguments` that is not an object has
// no keys. A key of the wrong JSON type is refused, never taken for its
// default: a `"remove": "true"` that linked instead would do the opposite
// of what was asked. No message repeats the value it refused.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

class KeyArgs {
 public:
  // `arguments` must outlive this reader.
  explicit KeyArgs(const Value& arguments) : object_(arguments.as_object()) {}

  // A string; absent, null or of another type: "<key> is required".
  std::expected<std::string, RpcError> required_text(std::string_view key) const;
  // Absent or null: nothing; a string: it; else "`<key>` must be a string".
  std::expected<std::optional<std::string>, RpcError> optional_text(std::string_view key) const;
  // Absent: false; true or false; else (null too) "`<key>` must be true or false".
  std::expected<bool, RpcError> flag(std::string_view key) const;
  // Absent or null: empty; an array of strings: them, in order; else
  // "`<key>` must be an array of strings".
  std::expected<std::vector<std::string>, RpcError> texts(std::string_view key) const;

 private:
  const Value* find(std::string_view key) const;
  const Object* object_;
};

}  // namespace tresk::mcp
