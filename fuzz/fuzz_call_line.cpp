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

void check_initialize(std::string_view line) {
  using namespace tresk;
  const auto init = mcp::read_initialize_call(line);
  if (!init) return;
  if (!base::unicode::is_valid_utf8(line)) std::abort();
  auto msg = mcp::parse(line);
  if (!msg || !only_keys(*msg, {"jsonrpc", "id", "method", "params"})) std::abort();
  if (const Value* v = msg->find("jsonrpc"); v != nullptr && *v != Value("2.0")) std::abort();
  const Value* id = msg->find("id");
  if (id == nullptr || *id != init->id) std::abort();
  const Value* method = msg->find("method");
  if (method == nullptr || *method != Value("initialize")) std::abort();
  const Value* params = msg->find("params");
  if (params == nullptr || !params->is_object()) std::abort();
  const Value* caps = params->find("capabilities");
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
  auto msg = mcp::parse(line);
  if (!msg || !only_keys(*msg, {"jsonrpc", "id", "method", "params"})) std::abort();
  if (const Value* v = msg->find("jsonrpc"); v != nullptr && *v != Value("2.0")) std::abort();
  const Value* id = msg->find("id");
  if (id == nullptr || *id != call->id) std::abort();
  const Value* method = msg->find("method");
  if (method == nullptr || *method != Value("tools/call")) std::abort();
  const Value* params = msg->find("params");
  if (params == nullptr || !only_keys(*params, {"name", "arguments"})) std::abort();
  const Value* name = params->find("name");
  if (name == nullptr || *name != Value(call->name)) std::abort();
  if (const Value* args = params->find("arguments"); args != nullptr && !(args->is_null() || *args == Value(mcp::Object{}))) {
    std::abort();
  }
  return 0;
}
