/*
 * Drives tools_call with raw JSON params and checks how they are read, then checks the exact JSON
 * that content_json and content_text build. No daemon runs here: refused params end in
 * kInvalidParams, while accepted ones go on to the missing socket and end in kInternalError, so
 * the error alone tells how far a call got. One helper gives each call its own state and event
 * loop, so no call depends on an earlier one.
 */
#include "tresk/mcp/dispatch.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tresk/mcp/daemon_client.hpp"

namespace tresk::mcp {
namespace {

// Runs tools_call against a socket where nothing listens: a tool that gets
// as far as the daemon answers with the connection guidance.
ToolResult call(const std::string& params_json) {
  auto params = parse(params_json);
  // Broken JSON in a test table is recorded here with its text, and the call goes on with a
  // default Value instead of dereferencing a failed parse.
  EXPECT_TRUE(params) << params_json;
  ServerState state;
  state.socket_path = "/nonexistent/tresk-test.sock";
  asio::io_context io;
  ToolResult out;
  // An exception that leaves the coroutine is rethrown here, so it comes out of io.run() and fails
  // the test instead of being dropped.
  asio::co_spawn(io, tools_call(state, params ? *params : Value()), [&](std::exception_ptr e, ToolResult r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  // The coroutine makes progress only inside run(), which returns once no work is left. So out is
  // filled before it is returned, and state outlives the coroutine that refers to it.
  io.run();
  return out;
}

// Either guidance text counts. A params error carries kInvalidParams, so it can't be mistaken for
// a call that got through.
bool reached_daemon(const ToolResult& r) {
  return !r && r.error().code == kInternalError &&
         (r.error().message == kNoVaultText || r.error().message == kDaemonDownText);
}

TEST(ToolsCall, RefusesCallsThatDoNotRead) {
  struct Case {
    const char* params;
    std::int64_t code;
    const char* message;
  };
  const Case cases[] = {
      {"null", kInvalidParams, "invalid type: null, expected struct Call"},
      {"{}", kInvalidParams, "missing field `name`"},
      {R"({"name":7})", kInvalidParams, "invalid type: integer, expected a string"},
      {"[]", kInvalidParams, "invalid length 0, expected struct Call with 2 elements"},
      {R"(["secret_status",{},1])", kInvalidParams, "invalid length 3, expected fewer elements in array"},
      {R"({"name":"SECRET_STATUS"})", kInvalidParams, "unknown tool: SECRET_STATUS"},
      {R"({"name":"secret_get","arguments":{}})", kInvalidParams, "unknown tool: secret_get"},
      {R"({"name":"secret_list","arguments":{"env":"qa"}})", kInvalidParams,
       "unknown variant, expected one of `dev`, `staging`, `prod`"},
      {R"({"name":"secret_list","arguments":{"project_only":null}})", kInvalidParams,
       "invalid type: null, expected a boolean"},
      {R"({"name":"secret_list","arguments":"x"})", kInvalidParams, "invalid type: string, expected struct Args"},
      {R"({"name":"secret_describe","arguments":{}})", kInvalidParams, "missing field `name`"},
      {R"({"name":"secret_describe","arguments":{"name":false}})", kInvalidParams,
       "invalid type: boolean, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.params);
    // ASSERT rather than EXPECT, because the lines below read r.error(), which is valid only when
    // r holds an error.
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error().code, c.code) << c.params;
    EXPECT_EQ(r.error().message, c.message) << c.params;
  }
}

TEST(ToolsCall, ReadsCallsTheProtocolAllows) {
  // Missing or null `arguments` reads as {}: the SDK leaves it out.
  for (auto params : {R"({"name":"secret_status"})", R"({"name":"secret_list"})",
                      R"({"name":"secret_list","arguments":null})", R"(["secret_status"])",
                      R"({"name":"secret_list","arguments":{},"extra":1})",
                      R"({"name":"secret_list","arguments":{"limit":5,"cwd":"/tmp","env":"prod"}})",
                      R"({"name":"secret_list","arguments":[null,"/w",true,null,null,null,null,null]})",
                      R"({"name":"secret_describe","arguments":{"name":"A","name":"B"}})"}) {
    EXPECT_TRUE(reached_daemon(call(params))) << params;
  }
}

TEST(Content, JsonResultSortsMembersAndPrettyPrints) {
  // Inserted as b, then a, so the a, b order expected below comes from sorting and not from
  // insertion.
  Object o;
  o.emplace("b", 1);
  o.emplace("a", Value(Array{Value(true)}));
  const Value r = content_json(Value(std::move(o)));
  EXPECT_EQ(to_compact(r),
            R"({"content":[{"text":"{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}","type":"text"}],)"
            R"("isError":false,"structuredContent":{"a":[true],"b":1}})");
  EXPECT_EQ(to_compact(content_text("hi")), R"({"content":[{"text":"hi","type":"text"}],"isError":false})");
}

}  // namespace
}  // namespace tresk::mcp
