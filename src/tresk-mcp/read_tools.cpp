// secret_status, secret_list and secret_describe: the vault's state and the
// secrets' metadata, as the model may see them.

#include <unistd.h>

#include <climits>
#include <optional>

#include "tresk/base/unicode.hpp"
#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/mcp/list_answer.hpp"
#include "tresk/proto/templates.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

// Each filter is optional, and one left out reaches the daemon as an empty optional. Since env and
// tier have enum types, an unknown name for either has to fail in read_args, before a request is
// built.
struct ListArgs {
  std::optional<std::string> scope;
  std::optional<std::string> cwd;
  bool project_only = false;
  std::optional<std::string> provider;
  std::optional<std::string> project;
  std::optional<std::string> client;
  std::optional<proto::SecretEnv> env;
  std::optional<proto::SecretTier> tier;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    using namespace base::json;
    // Defaulted lets project_only be left out, in which case it keeps its initial value, false.
    return std::tuple{
        field("scope", &ListArgs::scope),     field("cwd", &ListArgs::cwd),
        field("project_only", &ListArgs::project_only, Defaulted),
        field("provider", &ListArgs::provider), field("project", &ListArgs::project),
        field("client", &ListArgs::client),   field("env", &ListArgs::env),
        field("tier", &ListArgs::tier),
    };
  }
};

struct DescribeArgs {
  std::string name;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() { return std::tuple{base::json::field("name", &DescribeArgs::name)}; }
};

// The server's own directory, when it can be read and is UTF-8.
std::optional<std::string> current_directory() {
  // getcwd fails when the directory has been removed or its path does not fit the buffer. That is
  // no error here: the result is nullopt and list sends its request without a directory.
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  std::string dir(buf);
  // Path names on Unix are plain bytes, so this check can fail for a directory that exists. It is
  // then treated like one that could not be read.
  if (!base::unicode::is_valid_utf8(dir)) return std::nullopt;
  return dir;
}

constexpr std::string_view kTemplateNote =
    "Suggested shape for this kind, not a schema — a secret may carry any slug. Collect a missing field with "
    "`secret_add_field_from_user` (or `secret_request_otp_from_user` for a totp seed); you never see the value.";

}  // namespace

// Compares the fields the secret has with those its kind's template names. The template drives the
// loop, so a field outside it gets no entry, while a template field the secret lacks is still
// listed with present false. If the template has a required field a and an optional field b and
// the secret holds neither, both appear in fields but only a in missing_required.
Value template_block(const proto::SecretMeta& secret) {
  const auto& t = proto::templates::of(secret.kind);
  Array fields;
  Array missing;
  for (const auto& f : t.fields) {
    bool present = false;
    // The name must equal the slug exactly, case included. Only metadata is compared, so present
    // tells that the field exists and nothing about what it holds.
    for (const auto& own : secret.fields) {
      if (own.name == f.slug) present = true;
    }
    fields.push_back(Value::object({{"kind", base::json::enum_name(f.kind)},
                                    {"label", f.label},
                                    {"optional", f.optional},
                                    {"present", present},
                                    {"slug", f.slug}}));
    if (!f.optional && !present) missing.emplace_back(f.slug);
  }
  return Value::object({{"fields", Value(std::move(fields))},
                        {"kind", base::json::enum_name(secret.kind)},
                        {"missing_required", Value(std::move(missing))},
                        {"note", kTemplateNote},
                        {"primary_label", t.primary_label},
                        {"title", t.title}});
}

asio::awaitable<ToolResult> status(ServerState& state, const Value&) {
  // Requests are built as named locals: g++ 12 destroys some temporaries of
  // a co_await expression twice.
  proto::ipc::Method request = method::Status{};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply is a variant, so a call that succeeded may still hold another alternative. get_if
  // turns that case into an error result instead of an exception.
  const auto* s = std::get_if<result::Status>(&*reply);
  if (s == nullptr) co_return std::unexpected(unexpected_reply("Status"));
  co_return status_result(*s);
}

asio::awaitable<ToolResult> list(ServerState& state, const Value& arguments) {
  auto args = read_args<ListArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  method::List list;
  auto& request = list;
  request.role = proto::ipc::CallerRole::Mcp;
  request.scope = std::move(args->scope);
  // A cwd the caller gave, even an empty one, goes on as it is; the server's own directory stands
  // in only when none was given. If that cannot be read either, cwd stays unset.
  request.cwd = args->cwd ? std::move(args->cwd) : current_directory();
  request.project_only = args->project_only;
  request.filter = {std::move(args->provider), std::move(args->project), std::move(args->client), args->env,
                    args->tier};
  // request refers to list, so each field has to be set before this move.
  proto::ipc::Method method = std::move(list);
  auto raw = co_await call_daemon_raw(state, std::move(method));
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  // The usual reply is written straight from its bytes; anything else is
  // read the strict way, which gives the same answer where both apply.
  if (auto direct = list_result_direct(raw->text(), raw->request_id)) co_return std::move(*direct);
  auto reply = read_raw_reply(*raw);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* l = std::get_if<result::List>(&*reply);
  if (l == nullptr) co_return std::unexpected(unexpected_reply("List"));
  co_return list_result(*l);
}

asio::awaitable<ToolResult> describe(ServerState& state, const Value& arguments) {
  auto args = read_args<DescribeArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  proto::ipc::Method request = method::Describe{std::move(args->name), proto::ipc::CallerRole::Mcp};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* d = std::get_if<result::Describe>(&*reply);
  if (d == nullptr) co_return std::unexpected(unexpected_reply("Describe"));
  // The template block is worked out from the same reply as the secret, so the two agree within
  // one answer.
  co_return content_json(Value::object(
      {{"secret", to_value(d->secret)}, {"stats", to_value(d->stats)}, {"template", template_block(d->secret)}}));
}

}  // namespace tresk::mcp::handlers
