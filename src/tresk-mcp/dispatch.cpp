/*
 * Routes a tool call by name to its handler and builds the JSON results that handlers return.
 * tools_call is the awaiting way and knows the full table. plain_tools_call and
 * plain_tools_call_bare are a shorter blocking way for the names in kPlainArms, where nullopt
 * means that the call was not answered and should go by tools_call. The remaining functions wrap
 * answers as tool content, cut refused values out of error messages, and build errors for bad
 * replies and field names.
 */
#include "tresk/mcp/dispatch.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "tresk/mcp/catalogue.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::mcp {
namespace {

// `arguments` may be missing without the read failing; the callers then replace a null with an
// empty object, so handlers need not deal with null.
struct Call {
  std::string name;
  Value arguments;

  static constexpr std::string_view json_name = "Call";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("name", &Call::name),
        field("arguments", &Call::arguments, Defaulted),
    };
  }
};

// The order follows the catalogue, and a test compares the two index by index. The size is fixed:
// an extra row does not compile, but a missing one would leave an arm with an empty name and a
// null handler. The casts select the overload that has the Handler signature.
constexpr std::array<ToolArm, 40> kArms{{
    {"secret_status", &handlers::status},
    {"secret_list", &handlers::list},
    {"secret_request_from_user", &handlers::request_from_user},
    {"secret_reveal_to_user", &handlers::reveal_to_user},
    {"secret_browser_fill", &handlers::browser_fill},
    {"secret_rotate", static_cast<Handler>(&handlers::rotate)},
    {"secret_delete", &handlers::delete_secret},
    {"secret_restore", &handlers::restore_secret},
    {"secret_audit_log", &handlers::audit_log},
    {"secret_lock", &handlers::lock},
    {"secret_unlock", static_cast<Handler>(&handlers::unlock)},
    {"secret_describe", &handlers::describe},
    {"secret_tag", &handlers::tag},
    {"secret_set_rotation", &handlers::set_rotation},
    {"secret_expiry_check", &handlers::expiry_check},
    {"secret_set_approval", &handlers::set_approval},
    {"secret_render_template", &handlers::render_template},
    {"secret_bind_project", &handlers::bind_project},
    {"secret_classify", &handlers::classify},
    {"secret_edit_metadata", &handlers::edit_metadata},
    {"secret_set_inventory", &handlers::set_inventory},
    {"secret_record_usage", &handlers::record_usage},
    {"secret_link", &handlers::link},
    {"secret_edit_field", &handlers::edit_field},
    {"secret_request_typed_from_user", &handlers::request_from_user},
    {"secret_health", &handlers::health},
    {"secret_add_field_from_user", static_cast<Handler>(&handlers::add_field_from_user)},
    {"secret_request_otp_from_user", static_cast<Handler>(&handlers::request_otp_from_user)},
    {"secret_rotation_plan", &handlers::rotation_plan},
    {"secret_request_access", &handlers::request_access},
    {"secret_list_grants", &handlers::list_grants},
    {"secret_release_grants", &handlers::release_grants},
    {"secret_entity_merge_plan", &handlers::entity_merge_plan},
    {"secret_space_list", &handlers::space_list},
    {"secret_project_list", &handlers::project_list},
    {"secret_project_create", &handlers::project_create},
    {"secret_project_link", &handlers::project_link},
    {"secret_party_create", &handlers::party_create},
    {"secret_party_link", &handlers::party_link},
    {"secret_party_list", &handlers::party_list},
}};

using PlainHandler = std::optional<ToolResult> (*)(ServerState& state, const Value& arguments,
                                                   const ipc::ClientOptions& wait);
// A handler may itself return nullopt; that passes through plain_tools_call unchanged and looks
// the same as a name with no entry here.
struct PlainArm {
  std::string_view name;
  PlainHandler handler;
};
// A name listed here needs its row in kArms as well, since that is where a call goes when the
// plain way gives nullopt.
constexpr std::array<PlainArm, 1> kPlainArms{{
    {"secret_status", &handlers::status_plain},
}};

// Members are moved in: an initializer list would copy the whole answer.
Value text_content(Value text) {
  Object block;
  block.emplace("text", std::move(text));
  block.emplace("type", "text");
  Array content;
  content.emplace_back(std::move(block));
  return Value(std::move(content));
}

// Builds successful answers, hence the fixed isError; failures travel as RpcError instead. Without
// structured data the member is left out, not set to null.
Value tool_result(Value text, std::optional<Value> structured) {
  Object o;
  o.emplace("content", text_content(std::move(text)));
  o.emplace("isError", false);
  if (structured) o.emplace("structuredContent", std::move(*structured));
  return Value(std::move(o));
}

}  // namespace

std::span<const ToolArm> dispatch_table() { return kArms; }

asio::awaitable<ToolResult> tools_call(ServerState& state, Value params) {
  auto call = read_args<Call>(params);
  if (!call) co_return std::unexpected(std::move(call.error()));
  // The protocol makes `arguments` optional, and clients leave it out for a
  // tool that takes none.
  if (call->arguments.is_null()) call->arguments = Value(Object{});
  for (const ToolArm& arm : kArms) {
    if (arm.name != call->name) continue;
    // A null handler is answered with an error; calling through it would be undefined behaviour.
    if (arm.handler == nullptr) {
      co_return std::unexpected(
          RpcError::internal("tool '" + call->name + "' is not available in this version of tresk-mcp"));
    }
    co_return co_await arm.handler(state, call->arguments);
  }
  // Separates our mistake from the client's: a name in the catalogue without an arm is an internal
  // error, while a name such as secret_get, which is not declared, is refused as invalid params.
  if (tools::is_declared(call->name)) {
    co_return std::unexpected(
        RpcError::internal("BUG: tool '" + call->name + "' is declared in tools::tool_defs() but has no dispatch arm"));
  }
  co_return std::unexpected(RpcError::invalid_params("unknown tool: " + call->name));
}

namespace {

// The pointer is into a constant table, so it stays valid for the life of the program.
const PlainArm* plain_arm(std::string_view name) {
  for (const PlainArm& a : kPlainArms) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace

std::optional<ToolResult> plain_tools_call(ServerState& state, const Value& params, const ipc::ClientOptions& wait) {
  // The name alone picks the way; a call in any other shape (arguments by
  // position) goes by tools_call, which reads it.
  const Value* name = params.find("name");
  // Params without a string `name` are not refused here, so that tools_call gives the error.
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const PlainArm* arm = plain_arm(*name->as_string());
  if (arm == nullptr) return std::nullopt;
  // The usual call, a name and an object of arguments (or none), needs no
  // reading; any other shape is read and refused as tools_call does.
  const Object* members = params.as_object();
  // The lookup of `name` succeeded, so params is an object and members is not null.
  const auto arguments = members->find("arguments");
  // The count shows whether there are members besides the two known ones. A lone name has size 1
  // and a name with arguments has size 2. A name with one other member also has size 2, but 1 is
  // expected when arguments is missing, so it goes to read_args.
  const bool plain_shape = members->size() == (arguments == members->end() ? 1u : 2u) &&
                           (arguments == members->end() || arguments->second.is_object() || arguments->second.is_null());
  if (plain_shape) {
    // Static, so that the reference below outlives the choice and no empty object is built per
    // call. Both branches are existing values, so nothing is copied.
    static const Value kNone{Object{}};
    const Value& given = arguments == members->end() || arguments->second.is_null() ? kNone : arguments->second;
    return arm->handler(state, given, wait);
  }
  auto call = read_args<Call>(params);
  // Returned as a finished answer, not as nullopt, so the caller does not send the call round
  // again.
  if (!call) return ToolResult(std::unexpected(std::move(call.error())));
  if (call->arguments.is_null()) call->arguments = Value(Object{});
  return arm->handler(state, call->arguments, wait);
}

// For a caller that has the name and no arguments; the handler sees the same empty object as it
// would for a call that left them out.
std::optional<ToolResult> plain_tools_call_bare(ServerState& state, std::string_view name,
                                                const ipc::ClientOptions& wait) {
  const PlainArm* arm = plain_arm(name);
  if (arm == nullptr) return std::nullopt;
  static const Value kNone{Object{}};
  return arm->handler(state, kNone, wait);
}

// The text has to be rendered before value is moved into the structured part.
Value content_json(Value value) {
  std::string text = to_pretty(value);
  return tool_result(Value(std::move(text)), std::move(value));
}

// The compact text is used twice: as a string literal in its pretty form, and as it stands for
// structuredContent. It goes in unchecked, so it must be one complete JSON value. Given {"a":1},
// the result ends in "structuredContent":{"a":1}}.
Value content_json_written(std::string compact) {
  // A short answer (the vault's status) is written whole, so that its line
  // is one copy of this text rather than a tree of five members rendered
  // and sorted on every call.
  constexpr std::string_view kHead = R"({"content":[{"text":)";
  constexpr std::string_view kMiddle = R"(,"type":"text"}],"isError":false,"structuredContent":)";
  const std::string literal = pretty_string_literal(compact);
  std::string result;
  // The exact final length, with 1 for the closing brace, so the appends below do not reallocate.
  result.reserve(kHead.size() + literal.size() + kMiddle.size() + compact.size() + 1);
  result += kHead;
  result += literal;
  result += kMiddle;
  result += compact;
  result += '}';
  return Value(Written{std::move(result)});
}

// For a caller that already holds both forms. The first must be a complete JSON string literal,
// quotes and escapes included, because it is wrapped as written text.
Value content_json_written(std::string pretty_literal, std::string compact) {
  return tool_result(Value(Written{std::move(pretty_literal)}), Value(Written{std::move(compact)}));
}

Value content_text(std::string text) { return tool_result(Value(std::move(text)), std::nullopt); }

// Error messages from reading arguments can quote the value that was refused. This keeps the kind
// of error and what was expected, and drops the quoted value. A message with none of the three
// openings handled here comes back unchanged.
std::string without_refused_value(std::string_view message) {
  constexpr std::string_view kVariant = "unknown variant `";
  if (message.starts_with(kVariant)) {
    // The names that follow are ours; what came before them is the value.
    auto end = message.rfind("`, expected");
    // The search runs from the end, so a value that itself contains this text does not end the cut
    // early. "unknown variant `abc`, expected `a` or `b`" becomes "unknown variant, expected `a`
    // or `b`".
    if (end == std::string_view::npos) end = message.rfind("`, there are no variants");
    if (end != std::string_view::npos && end >= kVariant.size() - 1) {
      return "unknown variant" + std::string(message.substr(end + 1));
    }
    // With no recognisable end to the value, everything after the opening is dropped.
    return "unknown variant";
  }
  for (std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!message.starts_with(prefix)) continue;
    std::string_view rest = message.substr(prefix.size());
    std::string out(prefix);
    if (rest.starts_with("string \"")) {
      // A debug-quoted text: ends at the first quote no backslash escapes.
      std::size_t i = 8;
      while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
      // For string "a\"b", expected u32 the scan starts at 8, steps over the escaped quote from 9
      // to 11 and stops at the quote at 12, leaving ", expected u32". An unclosed text or a final
      // backslash can push i to or past the end; min then gives an empty rest, where substr would
      // throw.
      return out + "string" + std::string(rest.substr(std::min(i + 1, rest.size())));
    }
    for (std::string_view kind : {"integer", "floating point", "boolean"}) {
      if (!rest.starts_with(std::string(kind) + " `")) continue;
      // The 2 covers the space and the opening backtick. In "integer `42`, expected a string" the
      // search starts at 9 and finds the closing one at 11, so ", expected a string" is kept.
      const auto close = rest.find('`', kind.size() + 2);
      if (close == std::string_view::npos) return out + std::string(kind);
      return out + std::string(kind) + std::string(rest.substr(close + 1));
    }
    return std::string(message);
  }
  return std::string(message);
}

RpcError unexpected_reply(std::string_view name) {
  return RpcError::internal("unexpected daemon response for " + std::string(name));
}

// Callers should use the returned normal form, not the text they passed in. A refusal quotes the
// slug as given along with the reason, and counts as invalid params.
std::expected<std::string, RpcError> field_slug(std::string_view slug) {
  auto normal = proto::normalize_field_name(slug);
  if (!normal) {
    return std::unexpected(
        RpcError::invalid_params("invalid field `" + std::string(slug) + "`: " + std::string(normal.error())));
  }
  return std::move(*normal);
}

}  // namespace tresk::mcp
