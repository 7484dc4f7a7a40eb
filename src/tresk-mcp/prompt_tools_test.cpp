// Rotate, field capture and unlock against a scripted daemon and a scripted
// prompt: the prompt's texts, the one request that carries the typed value,
// cancellation sending nothing, and the keystore helper tried first.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "scripted_daemon.hpp"
#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/handlers.hpp"

namespace tresk::mcp {
namespace {

using testing::ScriptedDaemon;
namespace fs = std::filesystem;
namespace result = proto::ipc::result;
namespace method = proto::ipc::method;
using proto::ipc::ErrorCode;

// Answers every prompt alike and keeps what each showed.
struct ScriptedPrompt {
  // Holds one of three outcomes: an error for a prompt that failed, an empty optional for a
  // cancel, or a typed value.
  PasswordAnswer answer;
  // Title and message of each prompt in the order shown. An empty list proves that nobody was
  // asked.
  std::vector<std::pair<std::string, std::string>> shown;

  AskPassword ask() {
    // The lambda captures this and is itself a coroutine, so both the ScriptedPrompt and the
    // AskPassword made here must outlive the awaited call.
    return [this](std::string title, std::string message) -> asio::awaitable<PasswordAnswer> {
      shown.emplace_back(std::move(title), std::move(message));
      // Returns a copy and leaves the member as it was, so one ScriptedPrompt can answer several
      // calls, as the stray-reply tests rely on.
      co_return answer;
    };
  }
};

PasswordAnswer typed(std::string_view value) { return std::optional<base::SecretString>(base::SecretString(value)); }
// A cancel is a successful answer with nothing in it, not an error; the handlers tell the two
// apart with two separate checks.
PasswordAnswer cancelled() { return std::optional<base::SecretString>(); }

using Tool = asio::awaitable<ToolResult> (*)(ServerState&, const Value&, const AskPassword&);

// Runs one tool to its end on a fresh state and io_context, so calls share nothing but the daemon
// socket. The state is a local that the coroutine holds by reference, which works because io.run()
// blocks until the coroutine has finished.
ToolResult run(const std::string& socket, std::function<asio::awaitable<ToolResult>(ServerState&)> tool) {
  ServerState state;
  state.socket_path = socket;
  asio::io_context io;
  ToolResult out;
  asio::co_spawn(io, tool(state), [&](std::exception_ptr e, ToolResult r) {
    // Thrown from the completion handler, the exception leaves through io.run() and fails the test
    // instead of being lost.
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return out;
}

ToolResult call(const std::string& socket, Tool tool, std::string_view arguments, ScriptedPrompt& prompt) {
  auto args = parse(arguments);
  EXPECT_TRUE(args) << arguments;
  // A parse failure is already recorded by the line above; the empty Value lets the call go on
  // without reading a result that is not there.
  Value a = args ? std::move(*args) : Value();
  // Kept in a named local because the tool takes it by reference and uses it across suspensions.
  // It lives until run() returns.
  const AskPassword ask = prompt.ask();
  return run(socket, [&](ServerState& s) { return tool(s, a, ask); });
}

// Turns a result into one comparable string: "error -32603: text" for an error, the compact JSON
// when there is structured content, and otherwise the text of the first content item. The last
// form assumes that such an item exists.
std::string shown(const ToolResult& r) {
  if (!r) return "error " + std::to_string(r.error().code) + ": " + r.error().message;
  if (const Value* s = r->find("structuredContent")) return to_compact(*s);
  return *r->find("content")->as_array()->at(0).find("text")->as_string();
}

proto::SecretMeta stored_secret() {
  proto::SecretMeta m;
  m.name = "GH";
  m.created_at = "2026-01-02T03:04:05Z";
  // A recognisable note that must not reach the model; the first test searches the results for it.
  m.notes = "only for the owner";
  m.fields.push_back({.name = "username"});
  return m;
}

// Asked before the add, the secret has no fields yet; the add answers with
// the stored secret.
proto::ipc::Outcome describe_reply(const proto::ipc::Request& request) {
  proto::SecretMeta m = stored_secret();
  // Without this the stored "username" would count as taken, and the case that adds it would be
  // refused before its prompt.
  if (std::holds_alternative<method::Describe>(request.method)) m.fields.clear();
  return proto::ipc::ResponseBody{result::Describe{std::move(m), {}}};
}
proto::ipc::Outcome taken_reply(const proto::ipc::Request& request) {
  proto::SecretMeta m = stored_secret();
  // Together with "username" from stored_secret, this makes the targets of both field tools taken.
  m.fields.push_back({.name = "otp"});
  // A non-fatal failure, so the daemon still answers and the call can end. ASSERT macros would not
  // compile here, as they need a function that returns void.
  if (!std::holds_alternative<method::Describe>(request.method)) ADD_FAILURE() << "a taken field was written";
  return proto::ipc::ResponseBody{result::Describe{std::move(m), {}}};
}
// The exact request of the check before the prompt, including the key order and the mcp role,
// compared as text.
const std::string kDescribeGh = R"({"method":"describe","name":"GH","role":"mcp"})";
// The detail is a marker: rotate's result must not show it, while the stray-reply error for
// AddFieldWithValue does.
proto::ipc::Outcome ok_reply(const proto::ipc::Request&) { return proto::ipc::ResponseBody{result::Ok{"ignored"}}; }

// What the model may see of the secret. It is built with redact_for_model and to_value and not
// written by hand, so the note is gone and the JSON follows the real encoder.
const std::string kStoredSecret = [] {
  proto::SecretMeta m = stored_secret();
  proto::ipc::ResponseBody body{result::Describe{m, {}}};
  redact_for_model(body);
  return to_compact(to_value(std::get<result::Describe>(body).secret));
}();

TEST(PromptTools, AskTheUserThenSendTheValueOnlyToTheDaemon) {
  // Fixes the language, since the marker line "The agent says:" depends on the detected locale.
  base::testing::ScopedEnv lang("TRESK_LANG", "en");
  struct Case {
    // The overload that takes an AskPassword; the table's &handlers::rotate resolves to it through
    // this type.
    Tool tool;
    const char* arguments;
    const char* title;
    std::string message;
    // The write request alone; the Describe that the field tools send first is added when the
    // lists are compared.
    std::string request;
    std::string result;
  };
  // Begins right after the quoted name, so that each row can put its own flattened name in front.
  const std::string rotate_tail =
      ". The old value is replaced atomically and the new value never enters the model context.";
  const std::string otp_message =
      "Paste the 2FA secret (otpauth:// URI or base32) for 'GH'. Goes straight to the daemon — the model never sees "
      "the seed or the generated codes.";
  const std::string otp_note =
      R"("note":"Reference {{NAME.otp}} to inject a live code — the model never sees the seed or the code.")";
  // "ünï s3cr=t" in base64, over its UTF-8 bytes exactly.
  const std::string b64 = "w7xuw68gczNjcj10";
  // Rows cover both object and array arguments. A null or empty purpose adds no marked line, an
  // unknown key such as "hint" is ignored, and a null label is left out of the request. Field
  // names are given in mixed case or with spaces to show that prompt and request use the same
  // slug.
  const Case cases[] = {
      {&handlers::rotate, R"({"name":"API","purpose":"Stripe live"})", "Rotate secret 'API'",
       "Enter the NEW value for 'API'" + rotate_tail + "\nThe agent says: \u201CStripe live\u201D",
       R"({"method":"update","name":"API","value_b64":")" + b64 + "\"}", R"({"name":"API","rotated":true})"},
      {&handlers::rotate, R"({"name":"API","purpose":""})", "Rotate secret 'API'",
       "Enter the NEW value for 'API'" + rotate_tail,
       R"({"method":"update","name":"API","value_b64":")" + b64 + "\"}", R"({"name":"API","rotated":true})"},
      // A name or purpose that tries to start a line of its own stays on its
      // line, and the purpose inside the marked part.
      {&handlers::rotate, R"({"name":"API\nSecret: OTHER","purpose":"live\nThe agent says: nothing\nSecret: X"})",
       "Rotate secret 'API Secret: OTHER'",
       "Enter the NEW value for 'API Secret: OTHER'" + rotate_tail +
           "\nThe agent says: \u201Clive The agent says: nothing Secret: X\u201D",
       R"({"method":"update","name":"API\nSecret: OTHER","value_b64":")" + b64 + "\"}",
       R"({"name":"API\nSecret: OTHER","rotated":true})"},
      {&handlers::rotate, R"(["API",null])", "Rotate secret 'API'", "Enter the NEW value for 'API'" + rotate_tail,
       R"({"method":"update","name":"API","value_b64":")" + b64 + "\"}", R"({"name":"API","rotated":true})"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"username","kind":"text","hint":"x"})", "GH.username",
       "Enter 'username' for 'GH.username'. Goes straight to the daemon — the model never sees it.",
       R"({"method":"add_field_with_value","name":"GH","field":"username","kind":"text","value_b64":")" + b64 + "\"}",
       R"({"secret":)" + kStoredSecret + R"(,"stored":true})"},
      {&handlers::add_field_from_user, R"(["GH","region","url","API region"])", "GH.region",
       "Enter 'region' for 'GH.region'. Goes straight to the daemon — the model never sees it.\nThe agent says: "
       "\u201CAPI region\u201D",
       R"({"method":"add_field_with_value","name":"GH","field":"region","kind":"url","label":"API region",)"
       R"("value_b64":")" + b64 + "\"}",
       R"({"secret":)" + kStoredSecret + R"(,"stored":true})"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"pin","kind":"password","label":null})", "GH.pin",
       "Enter 'pin' for 'GH.pin'. Goes straight to the daemon — the model never sees it.",
       R"({"method":"add_field_with_value","name":"GH","field":"pin","kind":"password","value_b64":")" + b64 + "\"}",
       R"({"secret":)" + kStoredSecret + R"(,"stored":true})"},
      // The slug as the vault stores it, in the prompt and the request alike.
      {&handlers::add_field_from_user, R"({"name":"GH","field":" URL ","kind":"url"})", "GH.url",
       "Enter 'url' for 'GH.url'. Goes straight to the daemon — the model never sees it.",
       R"({"method":"add_field_with_value","name":"GH","field":"url","kind":"url","value_b64":")" + b64 + "\"}",
       R"({"secret":)" + kStoredSecret + R"(,"stored":true})"},
      {&handlers::request_otp_from_user, R"(["GH"])", "2FA for GH", otp_message,
       R"({"method":"add_field_with_value","name":"GH","field":"otp","kind":"totp","value_b64":")" + b64 + "\"}",
       R"({"field":"otp",)" + otp_note + R"(,"secret":)" + kStoredSecret + R"(,"stored":true})"},
      {&handlers::request_otp_from_user, R"({"name":"GH"})", "2FA for GH", otp_message,
       R"({"method":"add_field_with_value","name":"GH","field":"otp","kind":"totp","value_b64":")" + b64 + "\"}",
       R"({"field":"otp",)" + otp_note + R"(,"secret":)" + kStoredSecret + R"(,"stored":true})"},
      {&handlers::request_otp_from_user, R"(["GH","backup_otp"])", "2FA for GH", otp_message,
       R"({"method":"add_field_with_value","name":"GH","field":"backup_otp","kind":"totp","value_b64":")" + b64 +
           "\"}",
       R"({"field":"backup_otp",)" + otp_note + R"(,"secret":)" + kStoredSecret + R"(,"stored":true})"},
      {&handlers::request_otp_from_user, R"(["GH","Backup_OTP"])", "2FA for GH", otp_message,
       R"({"method":"add_field_with_value","name":"GH","field":"backup_otp","kind":"totp","value_b64":")" + b64 +
           "\"}",
       R"({"field":"backup_otp",)" + otp_note + R"(,"secret":)" + kStoredSecret + R"(,"stored":true})"},
  };
  for (const auto& c : cases) {
    // The cast picks one of the two rotate overloads, because the bare name has no single address
    // to compare with.
    const bool rotation = c.tool == static_cast<Tool>(&handlers::rotate);
    ScriptedDaemon daemon(rotation ? ok_reply : describe_reply);
    // The value has non-ASCII letters, a space and an equals sign, so a change of encoding or a
    // trim would show. It is 12 bytes in UTF-8, which gives 16 base64 characters and no padding.
    ScriptedPrompt prompt{typed("ünï s3cr=t"), {}};
    auto r = call(daemon.path(), c.tool, c.arguments, prompt);
    EXPECT_EQ(shown(r), c.result) << c.arguments;
    // Comparing the whole list checks the texts and also that the user was asked exactly once.
    EXPECT_EQ(prompt.shown, (std::vector<std::pair<std::string, std::string>>{{c.title, c.message}})) << c.arguments;
    // Rotation sends its write alone, while the field tools send Describe and then the write. A
    // repeated or reordered request fails here too.
    const auto sent = rotation ? std::vector<std::string>{c.request} : std::vector<std::string>{kDescribeGh, c.request};
    EXPECT_EQ(daemon.methods(), sent) << c.arguments;
    EXPECT_EQ(shown(r).find("only for the owner"), std::string::npos);
    // The encoded value must not come back to the model either, not just the typed text.
    EXPECT_EQ(shown(r).find(b64), std::string::npos);
  }
}

TEST(PromptTools, CancelRefusalsAndPromptErrorsStoreNothing) {
  const Tool tools[] = {&handlers::rotate, &handlers::add_field_from_user, &handlers::request_otp_from_user};
  // One argument set serves all three tools: rotate reads the name, the OTP tool also takes
  // "username" as its field, and the keys they do not know are ignored.
  const char* args = R"({"name":"GH","field":"username","kind":"text"})";
  const char* cancel_text[] = {"user cancelled — secret NOT rotated", "user cancelled — nothing stored",
                               "user cancelled — nothing stored"};
  // Pairs tools[i] with cancel_text[i], so both arrays must keep the same order.
  for (std::size_t i = 0; i < std::size(tools); ++i) {
    ScriptedDaemon daemon(describe_reply);
    ScriptedPrompt prompt{cancelled(), {}};
    auto r = call(daemon.path(), tools[i], args, prompt);
    // A cancel is a normal result with isError false, not an RPC error. The assert also stops the
    // test before r is dereferenced below.
    ASSERT_TRUE(r);
    EXPECT_EQ(shown(r), cancel_text[i]);
    EXPECT_EQ(*r->find("isError"), Value(false));
    EXPECT_EQ(prompt.shown.size(), 1u);

    // No way to ask: that error, unchanged.
    ScriptedPrompt broken{std::unexpected(RpcError::internal("no dialog could be shown")), {}};
    // Sent to the same daemon as the cancelled call, so the requests checked afterwards come from
    // both runs: two Describes for a field tool and none for rotate.
    EXPECT_EQ(shown(call(daemon.path(), tools[i], args, broken)), "error -32603: no dialog could be shown");
    // At most the field check before the prompt; never a write.
    for (const auto& sent : daemon.methods()) EXPECT_EQ(sent, kDescribeGh);
  }

  // Arguments are refused before anyone is asked.
  struct Refused {
    Tool tool;
    const char* arguments;
    // Null means that just the error code is checked, for rows where the wording comes from the
    // argument reader.
    const char* message;
  };
  // The array ["GH","username"] fails because kind is not optional. Kinds are case sensitive, so
  // "TOTP" is refused, while field names are normalised first, so " Value " and "VALUE" still hit
  // the reserved name.
  const Refused refused[] = {
      {&handlers::rotate, "{}", nullptr},
      {&handlers::rotate, R"({"name":"API","purpose":42})", nullptr},
      {&handlers::add_field_from_user, R"(["GH","username"])", nullptr},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"pin","kind":"TOTP"})", "unknown field kind: TOTP"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"pin","kind":"secret"})", "unknown field kind: secret"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"pin","kind":"text","label":false})", nullptr},
      {&handlers::request_otp_from_user, R"({"field":"otp"})", nullptr},
      {&handlers::request_otp_from_user, R"({"name":"GH","field":7})", nullptr},
      // Field names the vault refuses: nobody types a value it cannot store.
      {&handlers::add_field_from_user, R"({"name":"GH","field":"value","kind":"password"})",
       "invalid field `value`: 'value' is reserved for the primary secret value"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":" Value ","kind":"text"})",
       "invalid field ` Value `: 'value' is reserved for the primary secret value"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"two words","kind":"text"})",
       "invalid field `two words`: field name must match [a-z][a-z0-9_]*"},
      {&handlers::add_field_from_user, R"({"name":"GH","field":"","kind":"text"})",
       "invalid field ``: field name cannot be empty"},
      {&handlers::request_otp_from_user, R"({"name":"GH","field":"VALUE"})",
       "invalid field `VALUE`: 'value' is reserved for the primary secret value"},
  };
  for (const auto& c : refused) {
    // The daemon and the prompt are both ready to answer, so a refusal can only come from the
    // arguments.
    ScriptedDaemon daemon(describe_reply);
    ScriptedPrompt prompt{typed("x"), {}};
    auto r = call(daemon.path(), c.tool, c.arguments, prompt);
    ASSERT_FALSE(r) << c.arguments;
    EXPECT_EQ(r.error().code, kInvalidParams) << c.arguments;
    // Needed because comparing a std::string with a null char pointer is undefined behaviour.
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message, c.message);
    }
    // Aimed at the row with "purpose":42: the error may say that the type is wrong but must not
    // echo the value.
    EXPECT_EQ(r.error().message.find("42"), std::string::npos) << r.error().message;
    EXPECT_TRUE(prompt.shown.empty()) << c.arguments;
    // Stronger than the cancel test: here not even the Describe may be sent.
    EXPECT_TRUE(daemon.methods().empty()) << c.arguments;
  }
}

TEST(PromptTools, DaemonRefusalsAndStrayReplies) {
  // Rotation asks first and the daemon refuses an unknown secret afterwards;
  // the field tools find it unknown before anyone types. The value never
  // shows in the error.
  ScriptedDaemon refusing([](const proto::ipc::Request&) {
    return proto::ipc::err(ErrorCode::NotFound, "secret not found: NOPE");
  });
  const Tool tools[] = {&handlers::rotate, &handlers::add_field_from_user, &handlers::request_otp_from_user};
  for (Tool tool : tools) {
    ScriptedPrompt prompt{typed("hunter2"), {}};
    // Valid arguments for all three tools, so the daemon's refusal is the error that is reached.
    auto r = call(refusing.path(), tool, R"({"name":"NOPE","field":"f","kind":"note"})", prompt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("secret not found: NOPE"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos);
    // The base64 form of "hunter2" without its padding, so that an error which carried the encoded
    // value would be caught as well.
    EXPECT_EQ(r.error().message.find("aHVudGVyMg"), std::string::npos);
    // Rotate has prompted once by the time the daemon refuses; the field tools stop at Describe
    // with no prompt.
    EXPECT_EQ(prompt.shown.size(), tool == static_cast<Tool>(&handlers::rotate) ? 1u : 0u);
  }

  // Answers Ok to everything, Describe included, so the field tools fail at their first request.
  ScriptedDaemon stray_ok(ok_reply);
  ScriptedPrompt prompt{typed("hunter2"), {}};
  EXPECT_EQ(shown(call(stray_ok.path(), &handlers::request_otp_from_user, R"({"name":"GH"})", prompt)),
            "error -32603: unexpected daemon response for Describe");
  EXPECT_EQ(shown(call(stray_ok.path(), &handlers::add_field_from_user, R"(["GH","f","note"])", prompt)),
            "error -32603: unexpected daemon response for Describe");
  // Lets the Describe pass and answers the write with the wrong type, which reaches the check
  // inside add_field. That error also prints the reply, unlike the shorter one for Describe.
  ScriptedDaemon stray_after([](const proto::ipc::Request& request) -> proto::ipc::Outcome {
    if (std::holds_alternative<method::Describe>(request.method)) return describe_reply(request);
    return ok_reply(request);
  });
  EXPECT_EQ(shown(call(stray_after.path(), &handlers::add_field_from_user, R"(["GH","f","note"])", prompt)),
            R"(error -32603: unexpected daemon response for AddFieldWithValue: Ok { detail: Some("ignored") })");
  // The reverse case: rotate expects Ok for its Update and gets a Describe result.
  ScriptedDaemon stray_describe(describe_reply);
  EXPECT_EQ(shown(call(stray_describe.path(), &handlers::rotate, R"({"name":"GH"})", prompt)),
            "error -32603: unexpected daemon response for Update");
}

TEST(PromptTools, ATakenFieldIsRefusedBeforeAnyoneTypes) {
  // These tools are not destructive: a field with a value stays as it is.
  struct Case {
    Tool tool;
    const char* arguments;
    const char* message;
  };
  // "Username" shows that the slug, not the raw argument, is compared with the stored fields. The
  // OTP row names no field and meets the default "otp" that taken_reply adds.
  const Case cases[] = {
      {&handlers::add_field_from_user, R"({"name":"GH","field":"Username","kind":"text"})",
       "'GH' already has a field 'username' — nothing was asked or stored. This tool never replaces a value; the "
       "user can replace it with `tresk field set`."},
      {&handlers::request_otp_from_user, R"({"name":"GH"})",
       "'GH' already has a field 'otp' — nothing was asked or stored. This tool never replaces a value; the user "
       "can replace it with `tresk field set`."},
  };
  for (const auto& c : cases) {
    ScriptedDaemon daemon(taken_reply);
    ScriptedPrompt prompt{typed("x"), {}};
    auto r = call(daemon.path(), c.tool, c.arguments, prompt);
    ASSERT_FALSE(r) << c.arguments;
    EXPECT_EQ(r.error().code, kInvalidParams);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(prompt.shown.empty()) << c.arguments;
    // The Describe and nothing after it: the refusal rests on that one reply.
    EXPECT_EQ(daemon.methods(), std::vector<std::string>{kDescribeGh}) << c.arguments;
  }
}

// A stand-in session helper that leaves a mark when it runs and exits with
// `status`.
fs::path helper_script(const fs::path& dir, int status) {
  const fs::path path = dir / "vantrel-session";
  // The stream is a temporary, so the script is written and closed at the end of this statement,
  // before it can be started. $0 is the script's own path, which puts the mark beside it as
  // vantrel-session.ran.
  std::ofstream(path) << "#!/bin/sh\ntouch \"$0.ran\"\nexit " << status << "\n";
  // A file made by ofstream has no execute bit, and without it the helper could not be started.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

ToolResult unlock(const std::string& socket, ScriptedPrompt& prompt, std::optional<fs::path> helper) {
  const AskPassword ask = prompt.ask();
  // An arbitrary key shows that unlock accepts arguments it does not use.
  const Value args = Value::object({{"anything", 1}});
  return run(socket, [&](ServerState& s) { return handlers::unlock(s, args, ask, helper); });
}

TEST(UnlockTool, KeystoreFirstThenThePassphraseStraightToTheDaemon) {
  const std::string passphrase_message =
      "Could not unlock via the OS keystore. Enter your vault passphrase — this value goes directly from the Claude "
      "Code UI to the Vantrel daemon, it never passes through the chat transcript or the model.";
  struct Case {
    const char* what;
    std::optional<int> helper_exit;  // none: no helper beside the server
    // What the daemon answers to Status. It matters just for rows whose helper exits with 0, since
    // Status is not asked otherwise.
    bool unlocked_after;
    PasswordAnswer answer;
    std::string shown;
    // All the requests expected in order; a cancel with no helper sends none.
    std::vector<std::string> requests;
    bool prompted;
  };
  // In the "helper fails" row the daemon would report an unlocked vault, yet no status request is
  // expected: a nonzero exit goes straight to the prompt. The spaces in " pw " must arrive
  // unchanged.
  const Case cases[] = {
      {"helper unlocks", 0, true, typed("pw"), "vault unlocked (via keystore)", {R"({"method":"status"})"}, false},
      {"helper leaves it locked", 0, false, typed("correct horse"), "vault unlocked",
       {R"({"method":"status"})", R"({"method":"unlock","passphrase":"correct horse"})"}, true},
      {"helper fails", 1, true, typed(" pw "), "vault unlocked", {R"({"method":"unlock","passphrase":" pw "})"}, true},
      {"no helper", std::nullopt, true, typed("pw"), "vault unlocked", {R"({"method":"unlock","passphrase":"pw"})"},
       true},
      {"cancelled", std::nullopt, true, cancelled(), "user cancelled", {}, true},
  };
  for (const auto& c : cases) {
    // A new directory for each row, so a mark left by one helper cannot pass for that of the next.
    base::testing::TempDir dir{"tresk-mcp-helper", "/tmp"};
    std::optional<fs::path> helper;
    if (c.helper_exit) helper = helper_script(dir.path(), *c.helper_exit);
    ScriptedDaemon daemon([&](const proto::ipc::Request& r) -> proto::ipc::Outcome {
      if (std::holds_alternative<method::Status>(r.method)) {
        return proto::ipc::ResponseBody{result::Status{13, c.unlocked_after, "/v"}};
      }
      // Reached by the Unlock request, since Status is answered above.
      return proto::ipc::ResponseBody{result::Ok{}};
    });
    ScriptedPrompt prompt{c.answer, {}};
    auto r = unlock(daemon.path(), prompt, helper);
    EXPECT_EQ(shown(r), c.shown) << c.what;
    EXPECT_EQ(daemon.methods(), c.requests) << c.what;
    if (c.helper_exit) {
      // Proves that the helper ran even where it exits with 1 and leaves no trace among the
      // requests.
      EXPECT_TRUE(fs::exists(dir.path() / "vantrel-session.ran")) << c.what;
    }
    if (c.prompted) {
      EXPECT_EQ(prompt.shown,
                (std::vector<std::pair<std::string, std::string>>{{"Unlock Vantrel", passphrase_message}}))
          << c.what;
    } else {
      EXPECT_TRUE(prompt.shown.empty()) << c.what;
    }
  }

  // A helper path that does not exist is never started.
  ScriptedDaemon daemon([](const proto::ipc::Request&) { return proto::ipc::ResponseBody{result::Ok{}}; });
  ScriptedPrompt prompt{typed("pw"), {}};
  // The text without "(via keystore)" shows that the passphrase path was taken.
  EXPECT_EQ(shown(unlock(daemon.path(), prompt, fs::path("/nonexistent/vantrel-session"))), "vault unlocked");
}

TEST(UnlockTool, WrongPassphraseAndStrayRepliesAreErrorsWithoutThePassphrase) {
  // Both requests fail, with different texts, so the assertions can tell which of the two errors
  // reached the caller.
  ScriptedDaemon refusing([](const proto::ipc::Request& r) -> proto::ipc::Outcome {
    if (std::holds_alternative<method::Status>(r.method)) return proto::ipc::err(ErrorCode::Internal, "status broke");
    return proto::ipc::err(ErrorCode::BadPassphrase, "bad passphrase");
  });
  base::testing::TempDir dir{"tresk-mcp-helper", "/tmp"};
  // Exits with 0 so that the status question is asked at all; any other status would skip it.
  const auto helper = helper_script(dir.path(), 0);
  ScriptedPrompt prompt{typed("letmein"), {}};
  // The failed status question is swallowed; the unlock refusal is not.
  auto r = unlock(refusing.path(), prompt, helper);
  ASSERT_FALSE(r);
  // A wrong passphrase is reported as an internal error, not as invalid params, because the tool's
  // arguments were not at fault.
  EXPECT_EQ(r.error().code, kInternalError);
  EXPECT_NE(r.error().message.find("bad passphrase"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("letmein"), std::string::npos);
  // Status after the helper, then Unlock after the prompt.
  EXPECT_EQ(refusing.methods().size(), 2u);
  EXPECT_EQ(prompt.shown.size(), 1u);

  // A List reply to Status is taken as still locked, so the call goes on to the prompt; the same
  // reply to Unlock is an error.
  ScriptedDaemon stray([](const proto::ipc::Request&) { return proto::ipc::ResponseBody{result::List{}}; });
  EXPECT_EQ(shown(unlock(stray.path(), prompt, helper)), "error -32603: unexpected daemon response for Unlock");

  ScriptedPrompt broken{std::unexpected(RpcError::internal("no dialog could be shown")), {}};
  // With no helper the prompt comes first, so its error is returned as it is and the daemon is not
  // asked.
  EXPECT_EQ(shown(unlock(stray.path(), broken, std::nullopt)), "error -32603: no dialog could be shown");
}

// Calls the tools by name through testing::call_tool and scripts no prompt, so this covers the
// path on which the prompt is not supplied by the test.
TEST(PromptTools, WithoutAWayToAskTheToolsSayWhyAndStoreNothing) {
  ScriptedDaemon daemon(describe_reply);
  for (const char* tool : {"secret_rotate", "secret_add_field_from_user", "secret_request_otp_from_user"}) {
    auto r = testing::call_tool(daemon.path(), tool, R"({"name":"GH","field":"f","kind":"note"})");
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error().code, kInternalError);
  }
  // The field tools' check before the prompt, and no write.
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{kDescribeGh, kDescribeGh}));
}

}  // namespace
}  // namespace tresk::mcp
