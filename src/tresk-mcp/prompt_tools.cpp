// The tools where the user types a value the model must never see: a new
// value for a secret, the vault passphrase, one more field. The value goes
// from the prompt into the one request that carries it and nowhere else.

#include <sys/stat.h>

#include <chrono>

#include "tresk/base/codec.hpp"
#include "tresk/base/debug_form.hpp"
#include "tresk/base/run.hpp"
#include "tresk/mcp/ask.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/mcp/locale.hpp"
#include "tresk/mcp/prompt.hpp"

namespace tresk::mcp::handlers {
namespace {

namespace method = proto::ipc::method;
namespace result = proto::ipc::result;

// The purpose is not marked Defaulted, unlike the last fields of the other two argument structs.
// An object may leave it out, while the tests' array form spells it out, as in ["API",null].
struct RotateArgs {
  std::string name;
  std::optional<std::string> purpose;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("name", &RotateArgs::name), base::json::field("purpose", &RotateArgs::purpose)};
  }
};

// An array may stop before the optional last field.
struct AddFieldArgs {
  std::string name;
  std::string field;
  // Kept as plain text here and matched later by parse_field_kind, so that a wrong kind gets an
  // error naming the word that was sent.
  std::string kind;
  std::optional<std::string> label;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("name", &AddFieldArgs::name), base::json::field("field", &AddFieldArgs::field),
                      base::json::field("kind", &AddFieldArgs::kind), base::json::field("label", &AddFieldArgs::label, base::json::Defaulted)};
  }
};

struct OtpArgs {
  std::string name;
  std::optional<std::string> field;

  static constexpr std::string_view json_name = "Args";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("name", &OtpArgs::name), base::json::field("field", &OtpArgs::field, base::json::Defaulted)};
  }
};

constexpr std::string_view kNothingStored = "user cancelled — nothing stored";
constexpr std::string_view kOtpNote =
    "Reference {{NAME.otp}} to inject a live code — the model never sees the seed or the code.";

// A helper that never ends must not hold the server for good; this is far
// longer than any keystore unlock takes, a user's confirmation included.
constexpr std::chrono::minutes kHelperTimeout{2};

// Names must match exactly, case included: "text" gives a kind, while "TOTP" and "secret" are
// refused as invalid params. The error repeats the model's own word, never anything the user
// typed.
std::expected<proto::FieldKind, RpcError> parse_field_kind(std::string_view name) {
  if (auto kind = base::json::enum_from_name<proto::FieldKind>(name)) return *kind;
  return std::unexpected(RpcError::invalid_params("unknown field kind: " + std::string(name)));
}

// Sends the typed value as a new field and shows the secret afterwards.
asio::awaitable<std::expected<proto::SecretMeta, RpcError>> add_field(ServerState& state, method::AddFieldWithValue m) {
  proto::ipc::Method request = std::move(m);
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply is a variant, so an answer of another type gives a null pointer here and becomes an
  // error instead of a throw.
  auto* described = std::get_if<result::Describe>(&*reply);
  if (described == nullptr) {
    // Prints the reply and not the request, so the typed value is not part of what this line
    // formats.
    co_return std::unexpected(
        RpcError::internal("unexpected daemon response for AddFieldWithValue: " + base::debug_form(*reply)));
  }
  co_return std::move(described->secret);
}

// The daemon's add_field_with_value replaces a field that is already there,
// and these tools are not marked destructive: a taken field is refused, and
// an unknown secret named, before the user types anything.
asio::awaitable<std::expected<void, RpcError>> refuse_taken_field(const ServerState& state, const std::string& name,
                                                                  const std::string& slug) {
  // Named first: g++ 12 destroys a temporary argument of a co_await twice.
  proto::ipc::Method request = method::Describe{name, proto::ipc::CallerRole::Mcp};
  // Both an unknown secret and a reply of another type end up as the error returned on the next
  // line, which is how a bad name stops the caller before its prompt.
  auto described = co_await ask_daemon<result::Describe>(state, std::move(request), "Describe");
  if (!described) co_return std::unexpected(std::move(described.error()));
  for (const auto& field : described->secret.fields) {
    // The comparison is exact, so callers must pass the result of field_slug and not the raw
    // argument: "Username" would slip past a stored "username".
    if (field.name != slug) continue;
    co_return std::unexpected(RpcError::invalid_params(
        "'" + name + "' already has a field '" + slug +
        "' — nothing was asked or stored. This tool never replaces a value; the user can replace it with `tresk "
        "field set`."));
  }
  co_return std::expected<void, RpcError>{};
}

// True when stat reaches something at the path, following symlinks. It does not say that the file
// can be run; a helper that fails to start is handled after run_program.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Unlike the field tools, this sends nothing before the prompt, so a secret the daemon does not
// know is refused after the user has typed.
asio::awaitable<ToolResult> rotate(ServerState& state, const Value& arguments, const AskPassword& ask) {
  auto args = read_args<RotateArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // The purpose is the model's own text: on a line of its own, marked.
  const std::string said = args->purpose ? from_model(detect_locale(), *args->purpose) : "";
  // Flattened for display alone; the request and the result carry args->name as given.
  // "API\nSecret: OTHER" is shown as "API Secret: OTHER", so a name cannot forge a line of the
  // prompt, but the daemon still gets the newline.
  const std::string name = one_line(args->name);
  std::string message = "Enter the NEW value for '" + name +
                        "'. The old value is replaced atomically and the new value never enters the model context.";
  // Both a missing purpose and an empty one leave this text empty, and then the message stays a
  // single line.
  if (!said.empty()) message += "\n" + said;
  // The answer has three outcomes: an error when no prompt could be had, an empty optional when
  // the user cancelled, or the typed value. The two checks below must both come before (*typed) is
  // read.
  auto typed = co_await ask("Rotate secret '" + name + "'", std::move(message));
  if (!typed) co_return std::unexpected(std::move(typed.error()));
  if (!*typed) co_return content_text("user cancelled — secret NOT rotated");
  proto::ipc::Method request = method::Update{args->name, base::base64_encode_secret((*typed)->bytes())};
  // Drops the plain value once the request holds its encoded form, so it does not stay in this
  // coroutine's frame while the daemon is awaited. Nothing may read *typed after this.
  typed->reset();
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "Update");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return content_json(Value::object({{"name", args->name}, {"rotated", true}}));
}

// Kind, field name and the taken-field check come in that order, all before the prompt. The first
// two need no daemon, so bad arguments cost no request.
asio::awaitable<ToolResult> add_field_from_user(ServerState& state, const Value& arguments, const AskPassword& ask) {
  auto args = read_args<AddFieldArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  auto kind = parse_field_kind(args->kind);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  // Gives the name in the form the vault stores, so " URL " becomes "url". Empty names, "two
  // words" and the reserved "value" are refused here.
  auto slug = field_slug(args->field);
  if (!slug) co_return std::unexpected(std::move(slug.error()));
  if (auto free = co_await refuse_taken_field(state, args->name, *slug); !free) {
    co_return std::unexpected(std::move(free.error()));
  }
  // A label is the model's own text: on a line of its own, marked.
  const std::string said = args->label ? from_model(detect_locale(), *args->label) : "";
  const std::string where = one_line(args->name) + "." + *slug;
  std::string message =
      "Enter '" + *slug + "' for '" + where + "'. Goes straight to the daemon — the model never sees it.";
  if (!said.empty()) message += "\n" + said;
  auto typed = co_await ask(where, std::move(message));
  if (!typed) co_return std::unexpected(std::move(typed.error()));
  if (!*typed) co_return content_text(std::string(kNothingStored));
  // Uses the slug that was checked and shown, not args->field, so the field written is the one
  // found free. The label goes out as given, without the marking added for the prompt.
  method::AddFieldWithValue m{args->name, *slug, *kind, args->label, base::base64_encode_secret((*typed)->bytes())};
  typed->reset();
  auto secret = co_await add_field(state, std::move(m));
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  co_return content_json(Value::object({{"secret", to_value(*secret)}, {"stored", true}}));
}

asio::awaitable<ToolResult> request_otp_from_user(ServerState& state, const Value& arguments, const AskPassword& ask) {
  auto args = read_args<OtpArgs>(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));
  // An absent field means "otp". An empty string is not absent: it goes to field_slug, which
  // refuses it.
  auto slug = field_slug(args->field ? *args->field : "otp");
  if (!slug) co_return std::unexpected(std::move(slug.error()));
  if (auto free = co_await refuse_taken_field(state, args->name, *slug); !free) {
    co_return std::unexpected(std::move(free.error()));
  }
  const std::string name = one_line(args->name);
  auto typed = co_await ask("2FA for " + name, "Paste the 2FA secret (otpauth:// URI or base32) for '" + name +
                                                         "'. Goes straight to the daemon — the model never sees the "
                                                         "seed or the generated codes.");
  if (!typed) co_return std::unexpected(std::move(typed.error()));
  if (!*typed) co_return content_text(std::string(kNothingStored));
  // Whether it is a URI or a seed, and a valid one, is the daemon's call.
  method::AddFieldWithValue m{args->name, *slug, proto::FieldKind::Totp, std::nullopt,
                              base::base64_encode_secret((*typed)->bytes())};
  typed->reset();
  auto secret = co_await add_field(state, std::move(m));
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  co_return content_json(
      Value::object({{"field", *slug}, {"note", kOtpNote}, {"secret", to_value(*secret)}, {"stored", true}}));
}

// Every failure here becomes false and not an error, because the caller can still ask for the
// passphrase.
asio::awaitable<bool> try_keystore_unlock(const ServerState& state, const std::optional<std::filesystem::path>& helper) {
  // The order matters: the path is dereferenced after the optional is known to hold one.
  if (!helper || !metadata_readable(*helper)) co_return false;
  std::vector<std::string> argv{helper->string()};
  base::RunOptions options;
  options.timeout = kHelperTimeout;
  auto ran = co_await base::run_program(std::move(argv), options);
  // A zero exit status is not yet taken as success; it just makes the Status question below worth
  // asking. The daemon's own word decides the result.
  if (!ran || ran->exit_status != 0) co_return false;
  proto::ipc::Method request = method::Status{};
  auto reply = co_await call_daemon(state, std::move(request));
  if (!reply) co_return false;
  const auto* status = std::get_if<result::Status>(&*reply);
  co_return status != nullptr && status->unlocked;
}

// The arguments are unnamed and unread, so whatever the model sends is accepted.
asio::awaitable<ToolResult> unlock(ServerState& state, const Value&, const AskPassword& ask,
                                   const std::optional<std::filesystem::path>& helper) {
  if (co_await try_keystore_unlock(state, helper)) co_return content_text("vault unlocked (via keystore)");
  auto typed = co_await ask("Unlock Vantrel",
                            "Could not unlock via the OS keystore. Enter your vault passphrase — this value goes "
                            "directly from the Claude Code UI to the Vantrel daemon, it never passes through the chat "
                            "transcript or the model.");
  if (!typed) co_return std::unexpected(std::move(typed.error()));
  if (!*typed) co_return content_text("user cancelled");
  // The passphrase is moved into the request without base64, unlike the values of the other tools,
  // and without trimming: " pw " reaches the daemon with its spaces.
  proto::ipc::Method request = method::Unlock{std::move(**typed)};
  // The optional still holds a moved-from object after the move; this ends its life before the
  // daemon is awaited.
  typed->reset();
  auto reply = co_await ask_daemon<result::Ok>(state, std::move(request), "Unlock");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return content_text("vault unlocked");
}

// Supplies the user's real prompt, built from the state on each call. The longer overload holds
// the logic and takes the prompt as a parameter, which is where the tests pass a scripted one.
asio::awaitable<ToolResult> rotate(ServerState& state, const Value& arguments) {
  co_return co_await rotate(state, arguments, user_password_prompt(state));
}
asio::awaitable<ToolResult> add_field_from_user(ServerState& state, const Value& arguments) {
  co_return co_await add_field_from_user(state, arguments, user_password_prompt(state));
}
asio::awaitable<ToolResult> request_otp_from_user(ServerState& state, const Value& arguments) {
  co_return co_await request_otp_from_user(state, arguments, user_password_prompt(state));
}
asio::awaitable<ToolResult> unlock(ServerState& state, const Value& arguments) {
  // The helper path comes from sibling_binary(). When it holds no path, the longer overload goes
  // straight to the passphrase prompt.
  co_return co_await unlock(state, arguments, user_password_prompt(state), sibling_binary());
}

}  // namespace tresk::mcp::handlers
