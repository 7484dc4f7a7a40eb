// secret_edit_field: rename, retype or relabel one sub-field; its value is
// neither read nor sent. The daemon applies the field-name rules.

#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

struct EditFieldArgs {
  std::string name;
  std::string field;
  // An empty optional means that no change was asked for, and a null argument reads the same way.
  // An empty string is a value, so it passes the check in edit_field and is sent.
  std::optional<std::string> new_name;
  std::optional<proto::FieldKind> new_kind;
  std::optional<std::string> new_label;
  bool clear_label = false;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    using A = EditFieldArgs;
    // Defaulted lets clear_label be left out and stay false. name and field carry no such mark and
    // are required.
    return std::tuple{base::json::field("name", &A::name),         base::json::field("field", &A::field),
                      base::json::field("new_name", &A::new_name), base::json::field("new_kind", &A::new_kind),
                      base::json::field("new_label", &A::new_label),
                      base::json::field("clear_label", &A::clear_label, Defaulted)};
  }
};

}  // namespace

asio::awaitable<ToolResult> edit_field(ServerState& state, const Value& arguments) {
  auto args = read_args<EditFieldArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // clear_label:false alone asks for nothing and is refused here, before any request is built. A
  // new label together with clear_label:true passes, and both go to the daemon as given.
  if (!args->new_name && !args->new_kind && !args->new_label && !args->clear_label) {
    co_return std::unexpected(
        RpcError::invalid_params("provide at least one of new_name, new_kind, new_label or clear_label"));
  }
  proto::ipc::method::SecretEditField edit;
  edit.name = std::move(args->name);
  edit.field = std::move(args->field);
  edit.new_name = std::move(args->new_name);
  edit.new_kind = args->new_kind;
  edit.new_label = std::move(args->new_label);
  edit.clear_label = args->clear_label;
  // Sent as "mcp", which tells the daemon on whose behalf the call is made.
  edit.role = proto::ipc::CallerRole::Mcp;
  proto::ipc::Method request = std::move(edit);
  // The last argument is the name used in the error text when the daemon's reply is of another
  // kind.
  co_return co_await changed_secret(state, std::move(request), "SecretEditField");
}

}  // namespace tresk::mcp::handlers
