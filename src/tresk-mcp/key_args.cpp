/*
 * Reads a tool call's arguments key by key out of its JSON value. Each getter looks its key up
 * through `find`, so a missing key and arguments that are no object look the same, and a value of
 * the wrong type becomes an invalid-params error instead of a default.
 */
#include "tresk/mcp/key_args.hpp"

namespace tresk::mcp {

const Value* KeyArgs::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

// An empty string passes; null, a wrong type and a missing key share one message.
std::expected<std::string, RpcError> KeyArgs::required_text(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr || !v->is_string()) return std::unexpected(RpcError::invalid_params(std::string(key) + " is required"));
  return *v->as_string();
}

std::expected<std::optional<std::string>, RpcError> KeyArgs::optional_text(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(RpcError::invalid_params("`" + std::string(key) + "` must be a string"));
  return std::optional<std::string>(*v->as_string());
}

// Null is not absence here as it is in `optional_text` and `texts`: only a missing key gives
// false.
std::expected<bool, RpcError> KeyArgs::flag(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) return false;
  if (const bool* b = std::get_if<bool>(&v->storage())) return *b;
  return std::unexpected(RpcError::invalid_params("`" + std::string(key) + "` must be true or false"));
}

std::expected<std::vector<std::string>, RpcError> KeyArgs::texts(std::string_view key) const {
  const Value* v = find(key);
  std::vector<std::string> out;
  if (v == nullptr || v->is_null()) return out;
  auto refused = [&] {
    return std::unexpected(RpcError::invalid_params("`" + std::string(key) + "` must be an array of strings"));
  };
  const Array* items = v->as_array();
  if (items == nullptr) return refused();
  // One bad element refuses the whole list: ["a",1] is an error, not a list of "a".
  for (const Value& item : *items) {
    if (!item.is_string()) return refused();
    out.push_back(*item.as_string());
  }
  return out;
}

}  // namespace tresk::mcp
