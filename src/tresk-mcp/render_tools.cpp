// secret_render_template: the daemon turns a template into a file with the
// values in it; the agent only learns where the file is and which secrets
// went in.

#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

struct RenderArgs {
  std::string template_path;
  std::string dest_path;
  bool gitignore = true;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{field("template_path", &RenderArgs::template_path), field("dest_path", &RenderArgs::dest_path),
                      field("gitignore", &RenderArgs::gitignore, Defaulted)};
  }
};

constexpr std::string_view kRenderNote =
    "The rendered file is registered as protected — Read/Edit/Grep on it are blocked. Point your tool at the path; "
    "don't read its contents.";

}  // namespace

asio::awaitable<ToolResult> render_template(ServerState& state, const Value& arguments) {
  auto args = read_args<RenderArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // The paths go as given: the daemon resolves and checks them.
  method::RenderTemplate m;
  m.template_path = std::move(args->template_path);
  m.dest_path = std::move(args->dest_path);
  m.gitignore = args->gitignore;
  m.role = proto::ipc::CallerRole::Mcp;
  proto::ipc::Method request = std::move(m);
  auto reply = co_await ask_daemon<result::Rendered>(state, std::move(request), "RenderTemplate");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  Array used;
  used.reserve(reply->secrets_used.size());
  for (auto& name : reply->secrets_used) used.emplace_back(std::move(name));
  co_return content_json(Value::object({{"dest_path", std::move(reply->dest_path)},
                                        {"gitignored", reply->gitignored},
                                        {"note", kRenderNote},
                                        {"rendered", true},
                                        {"secrets_used", Value(std::move(used))}}));
}

}  // namespace tresk::mcp::handlers
