// Feeds arbitrary lines to the straight readings of a bare `tools/call` and
// of `initialize`. Whatever either accepts, the message reader must read as
// the same request: the same id, method and tool name (or elicitation), and
// nothing else that could change what the call does. A line it would refuse
// must never be accepted, so that its error answers stay its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "tresk/base/unicode.hpp"
#include "tresk/mcp/call_line.hpp"
#include "tresk/mcp/value.hpp"

namespace {

using tresk::mcp::Value;

bool only_keys(const Value& v, std::initializer_list<std::string_view> allowed) {
  const auto* object = v.as_object();
  if (object == nullptr) return false;
  for (const auto& [key, value] : *object) {
    bool known = false;
    for (auto a : allowed) known = known || key == a;
    if (!known) return false;
  }
  return true;
}

// The message reader's reading of a line a straight reader took: it must be
// UTF-8 with the envelope's members only, `jsonrpc` "2.0" when present, the
// same id and the given method. Gives `params`, an object.
Value strict_params(std::string_view line, const Value& id, std::string_view method) {
  using namespace tresk;
  if (!base::unicode::is_valid_utf8(line)) std::abort();
  auto msg = mcp::parse(line);
  if (!msg || !only_keys(*msg, {"jsonrpc", "id", "method", "params"})) std::abort();
  if (const Value* v = msg->find("jsonrpc"); v != nullptr && *v != Value("2.0")) std::abort();
  const Value* got_id = msg->find("id");
  if (got_id == nullptr || *got_id != id) std::abort();
  const Value* got_method = msg->find("method");
  if (got_method == nullptr || *got_method != Value(method)) std::abort();
  const Value* params = msg->find("params");
  if (params == nullptr || !params->is_object()) std::abort();
  return *params;
}

void check_initialize(std::string_view line) {
  const auto init = tresk::mcp::read_initialize_call(line);
  if (!init) return;
  const Value params = strict_params(line, init->id, "initialize");
  const Value* caps = params.find("capabilities");
  const Value* elicitation = caps != nullptr ? caps->find("elicitation") : nullptr;
  if ((elicitation != nullptr && elicitation->is_object()) != init->elicitation) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tresk;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  check_initialize(line);
  const auto call = mcp::read_bare_tool_call(line);
  if (!call) return 0;
  const Value params = strict_params(line, call->id, "tools/call");
  if (!only_keys(params, {"name", "arguments"})) std::abort();
  const Value* name = params.find("name");
  if (name == nullptr || *name != Value(call->name)) std::abort();
  if (const Value* args = params.find("arguments"); args != nullptr && !(args->is_null() || *args == Value(mcp::Object{}))) {
    std::abort();
  }
  return 0;
}
