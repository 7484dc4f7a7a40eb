// secret_rotation_plan: four `tresk capture` recipes filled in with the
// secret's name. Nothing is sent to the daemon; the name is only quoted for
// the shell the agent runs the command in.

#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp::handlers {
namespace {

struct PlanArgs {
  std::string name;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() { return std::tuple{base::json::field("name", &PlanArgs::name)}; }
};

bool plain_shell_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-./:@%+=,").find(c) != std::string_view::npos;
}

// One shell word for any text: as it is when no character of it means
// anything to a POSIX shell, else in single quotes (a quote inside closes,
// escapes and reopens them).
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool plain_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!plain_shell_char(c)) return false;
  }
  return true;
}

std::string shell_word(std::string_view text) { return plain_word(text) ? std::string(text) : single_quoted(text); }

// The header argument keeps its double quotes for an ordinary name; any
// other name makes the whole argument one single-quoted word.
std::string bearer_header(std::string_view name) {
  const std::string header = "Authorization: Bearer {{" + std::string(name) + "}}";
  return plain_word(name) ? "\"" + header + "\"" : single_quoted(header);
}

Value recipe(std::string_view provider, std::string_view use_when, std::string command, std::string_view extracts,
             std::optional<std::string_view> after = std::nullopt) {
  Object r;
  if (after) r.emplace("after", *after);
  r.emplace("command", std::move(command));
  r.emplace("extracts", extracts);
  r.emplace("provider", provider);
  r.emplace("use_when", use_when);
  return Value(std::move(r));
}

constexpr std::string_view kHowItWorks =
    "Each command runs through `tresk capture`: the OLD credential authenticates the call via the {{NAME}} "
    "placeholder, the NEW value is pulled from the command's output and written to the vault daemon-side, and both "
    "old and new are scrubbed from what you see. The tool result is `captured: true` — never the value.";

constexpr std::string_view kNote =
    "These are templates — adapt the command and --json-path to the real provider. After rotating a provider key, "
    "revoke the old one through that provider. If this secret is approval=ask, the user must approve the rotation.";

}  // namespace

Value rotation_plan_result(std::string_view name) {
  const std::string capture = "tresk capture " + shell_word(name);
  Array recipes;
  recipes.push_back(recipe("generic_self_generated",
                           "A secret you generate yourself (session key, signing key, webhook secret) — no external "
                           "API to call.",
                           capture + " -- openssl rand -hex 32", "the trimmed stdout (the whole random string)"));
  recipes.push_back(recipe("aws_iam_access_key",
                           "An AWS IAM secret access key. Creates a NEW key pair; capture the secret, then deactivate "
                           "the old key.",
                           capture + " --json-path .AccessKey.SecretAccessKey -- aws iam create-access-key",
                           ".AccessKey.SecretAccessKey from the JSON response",
                           "Verify the new key works, then: aws iam delete-access-key --access-key-id <OLD_ID>"));
  recipes.push_back(recipe("json_rotate_endpoint",
                           "A provider whose API authenticates with the current token and returns a new one as JSON.",
                           capture + " --json-path .token -- curl -fsS -X POST -H " + bearer_header(name) +
                               " https://api.example.com/v1/tokens/rotate",
                           ".token (adjust --json-path to the provider's field name)"));
  recipes.push_back(recipe("plain_text_output", "A command that prints ONLY the new value, no JSON.",
                           capture + " -- your-rotation-tool --emit-new-secret",
                           "the trimmed whole stdout — omit --json-path"));
  return Value::object({{"how_it_works", kHowItWorks},
                        {"name", name},
                        {"note", kNote},
                        {"recipes", Value(std::move(recipes))}});
}

asio::awaitable<ToolResult> rotation_plan(ServerState&, const Value& arguments) {
  auto args = read_args<PlanArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  co_return content_json(rotation_plan_result(args->name));
}

}  // namespace tresk::mcp::handlers
