// secret_reveal_to_user and secret_browser_fill: the agent asks for a value
// to be shown to, or filled in by, the human. Both only register a request
// with the daemon; the approval and the value stay between the daemon, the
// app or the browser extension, and the human.

#include <array>

#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;
using proto::ipc::CallerRole;

struct RevealArgs {
  std::string name;
  std::string reason;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("name", &RevealArgs::name), base::json::field("reason", &RevealArgs::reason)};
  }
};

struct BrowserFillArgs {
  std::string name;
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> reason;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("name", &BrowserFillArgs::name),
                      base::json::field("tab_id", &BrowserFillArgs::tab_id),
                      base::json::field("reason", &BrowserFillArgs::reason)};
  }
};

constexpr std::array<std::string_view, 3> kBrowserFillKeys{"name", "tab_id", "reason"};

// The daemon only queues the reveal: the app shows it when it runs, so the
// result says requested, never opened.
constexpr std::string_view kRevealNote =
    "A reveal prompt was requested in the Vantrel app. The user must pass Touch ID to view it; the value never "
    "enters this conversation.";

constexpr std::string_view kBrowserFillNote =
    "The human now sees a Vantrel banner on that tab and approves the fill with Touch ID. You will not receive the "
    "value. Once the fields are filled, click the site's sign-in button with the computer tool. Reading that tab's "
    "page content, console or network log is blocked for a while after the fill.";

// A fill request names exactly what it fills: a stray key (a URL, a value)
// is refused rather than dropped.
std::optional<RpcError> unknown_key(const Value& arguments) {
  const Object* o = arguments.as_object();
  if (o == nullptr) return std::nullopt;
  for (const auto& [key, _] : *o) {
    bool known = false;
    for (auto k : kBrowserFillKeys) known = known || key == k;
    if (!known) {
      return RpcError::invalid_params("unknown field `" + key + "`, expected one of `name`, `tab_id`, `reason`");
    }
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<ToolResult> reveal_to_user(ServerState& state, const Value& arguments) {
  auto args = read_args<RevealArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::ipc::Method request = method::RequestReveal{args->name, std::move(args->reason), CallerRole::Mcp};
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "RequestReveal");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return content_json(Value::object({{"name", args->name}, {"note", kRevealNote}, {"requested", true}}));
}

asio::awaitable<ToolResult> browser_fill(ServerState& state, const Value& arguments) {
  if (auto refused = unknown_key(arguments)) co_return std::unexpected(std::move(*refused));
  auto args = read_args<BrowserFillArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  method::BrowserFillRequest m;
  m.name = args->name;
  m.tab_id = args->tab_id;
  m.reason = std::move(args->reason);
  m.role = CallerRole::Mcp;
  proto::ipc::Method request = std::move(m);
  auto reply = co_await ask_daemon<result::BrowserFillRequested>(state, std::move(request), "BrowserFillRequest");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return content_json(Value::object({{"name", args->name},
                                        {"note", kBrowserFillNote},
                                        {"request_id", std::move(reply->request_id)},
                                        {"requested", true},
                                        {"tab_id", args->tab_id ? Value(*args->tab_id) : Value()}}));
}

}  // namespace tresk::mcp::handlers
