/*
 * Runs secret_request_from_user through tools_call, in a setting where neither the user nor the
 * daemon can be reached. Every call therefore fails, and the error code tells how far it got:
 * kInvalidParams for a request refused by its checks, kInternalError for one that passed them and
 * stopped at the prompt. The two tests cover one side each and meet at the limit of 32 fields.
 */
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tresk/base/testing/run_coro.hpp"
#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/mcp/dispatch.hpp"

namespace tresk::mcp {
namespace {

using base::testing::ScopedEnv;

// One call with no dialog and no client to ask: a request that passes its
// checks ends at "cannot ask the user", before the daemon is reached.
ToolResult request(const std::string& arguments) {
  // Has to be in place before the call runs and to last until it returns, so it is a local of this
  // function.
  ScopedEnv no_native("TRESK_NO_NATIVE_PROMPT", "");
  ServerState state;
  state.socket_path = "/nonexistent/tresk-test.sock";
  auto args = parse(arguments);
  EXPECT_TRUE(args) << arguments;
  asio::io_context io;
  return base::testing::run_coro(
      io, tools_call(state, Value::object({{"arguments", *args}, {"name", "secret_request_from_user"}})));
}

// Gives n text fields named f0, f1 and so on. The slugs differ, so none is dropped as a repeat and
// n is the number planned: two fields give f0 and f1, and zero gives an empty array.
std::string fields_json(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"slug":"f)") + std::to_string(i) + R"(","kind":"text"})";
  return out + "]";
}

TEST(RequestFromUser, RefusedBeforeAnyPrompt) {
  struct Case {
    std::string arguments;
    std::int64_t code;
    std::string message;  // empty: only the code is checked
  };
  // "Login" and "TOTP" differ from valid names only in case, which shows that kinds are matched
  // exactly, whereas "Value" is caught as reserved despite its capital. The last entry has seven
  // positional items for six fields.
  const Case cases[] = {
      {R"({"name":"A","kind":"Login"})", kInvalidParams, "unknown kind: Login"},
      {R"({"name":"A","kind":"login","fields":[{"slug":"a","kind":"text"},{"slug":"b","kind":"TOTP"}]})",
       kInvalidParams, "unknown field kind: TOTP"},
      {R"({"name":"A","kind":"generic","fields":)" + fields_json(33) + "}", kInvalidParams,
       "too many fields: 33 requested, at most 32 can be collected in one call"},
      // 31 given plus the two the database kind requires.
      {R"({"name":"A","kind":"database","fields":)" + fields_json(31) + "}", kInvalidParams,
       "too many fields: 33 requested, at most 32 can be collected in one call"},
      {R"({"name":"A","kind":"login","fields":null})", kInvalidParams, ""},
      {R"({"name":"A","kind":"login","fields":[{"slug":"Value","kind":"text"}]})", kInvalidParams,
       "invalid field `Value`: 'value' is reserved for the primary secret value"},
      {R"({"name":"A","kind":"login","fields":[{"slug":"my-url","kind":"text"}]})", kInvalidParams,
       "invalid field `my-url`: field name must match [a-z][a-z0-9_]*"},
      {R"({"name":"A","kind":"login","fields":[{"slug":"  ","kind":"text"}]})", kInvalidParams,
       "invalid field `  `: field name cannot be empty"},
      {R"({"kind":"login"})", kInvalidParams, ""},
      {R"(["A","login",null,null,null,[],"extra"])", kInvalidParams, ""},
  };
  for (const Case& c : cases) {
    // Names the failing case by its first 80 characters, since the generated field lists are long.
    SCOPED_TRACE(c.arguments.substr(0, 80));
    auto r = request(c.arguments);
    // Must be an ASSERT: reading error() from a result that holds a value is not allowed.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// Success here means failing later, at the prompt. The third input gives its arguments, and the
// field inside them, by position.
TEST(RequestFromUser, AcceptedRequestsGoOnToThePrompt) {
  // 32 fields is the limit, not past it; the same slug twice plans once.
  for (const std::string& arguments :
       {R"({"name":"A","kind":"generic","fields":)" + fields_json(32) + "}",
        std::string(R"({"name":"A","kind":"login","fields":[{"slug":"url","kind":"text"},{"slug":"url","kind":"password"}]})"),
        std::string(R"(["A","token",null,"p","h",[["url","url",null,null]]])")}) {
    auto r = request(arguments);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kInternalError) << arguments;
    EXPECT_TRUE(r.error().message.starts_with("cannot ask the user")) << r.error().message;
  }
}

}  // namespace
}  // namespace tresk::mcp
