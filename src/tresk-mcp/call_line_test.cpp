#include "tresk/mcp/call_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tresk::mcp {
namespace {

// What the message reader makes of an accepted line must be what the
// straight reading gave: the id, the method, the name and no arguments.
void expect_same_as_parsed(std::string_view line, const BareToolCall& call) {
  auto msg = parse(line);
  ASSERT_TRUE(msg) << line;
  ASSERT_NE(msg->find("id"), nullptr) << line;
  EXPECT_EQ(*msg->find("id"), call.id) << line;
  EXPECT_EQ(*msg->find("method"), Value("tools/call")) << line;
  const Value* params = msg->find("params");
  ASSERT_NE(params, nullptr) << line;
  EXPECT_EQ(*params->find("name"), Value(call.name)) << line;
  for (const auto& [key, value] : *params->as_object()) {
    if (key == "name") continue;
    EXPECT_EQ(key, "arguments") << line;
    EXPECT_TRUE(value.is_null() || value == Value(Object{})) << line;
  }
}

TEST(BareToolCall, ReadsTheUsualFormsAsTheMessageReaderDoes) {
  struct Case {
    std::string line;
    Value id;
    std::string name;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"secret_status","arguments":{}}})", Value(1),
       "secret_status"},
      // The official SDK's order, arguments left out.
      {R"({"method":"tools/call","params":{"name":"secret_status"},"jsonrpc":"2.0","id":7})", Value(7), "secret_status"},
      {R"({"id":"req-1","method":"tools/call","params":{"arguments":null,"name":"secret_list"}})", Value("req-1"),
       "secret_list"},
      {R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"no_such_tool"}})", Value(0), "no_such_tool"},
      {R"({"id":18446744073709551615,"method":"tools/call","params":{"name":""}})",
       Value(std::uint64_t{18446744073709551615u}), ""},
      {R"({"id":"","method":"tools/call","params":{"name":"a b/c"}})", Value(""), "a b/c"},
  };
  for (const auto& c : cases) {
    auto call = read_bare_tool_call(c.line);
    ASSERT_TRUE(call) << c.line;
    EXPECT_EQ(call->id, c.id) << c.line;
    EXPECT_EQ(call->name, c.name) << c.line;
    expect_same_as_parsed(c.line, *call);
  }
}

// Everything else is left to the message reader, whether it is a valid
// message of another form or no message at all.
TEST(BareToolCall, DeclinesEveryOtherForm) {
  const std::string tail = R"(,"method":"tools/call","params":{"name":"secret_status"}})";
  const std::vector<std::string> lines = {
      // White space anywhere.
      R"({"jsonrpc": "2.0","id":1,"method":"tools/call","params":{"name":"secret_status"}})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status"}} )",
      R"( {"id":1,"method":"tools/call","params":{"name":"secret_status"}})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status"}})" "\r",
      // Ids of another type or form.
      R"({"id":-1)" + tail, R"({"id":-0)" + tail, R"({"id":1.5)" + tail, R"({"id":1e3)" + tail, R"({"id":01)" + tail,
      R"({"id":null)" + tail, R"({"id":true)" + tail, R"({"id":[1])" + tail, R"({"id":{})" + tail,
      R"({"id":18446744073709551616)" + tail, R"({"id":"a\u0062")" + tail, "{\"id\":\"caf\xc3\xa9\"" + tail,
      // Escapes and text beyond ASCII in names and keys.
      R"({"id":1,"method":"tools/call","params":{"name":"secret\u005fstatus"}})",
      R"({"i\u0064":1,"method":"tools/call","params":{"name":"secret_status"}})",
      "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"secr\xc3\xa9t\"}}",
      // Members twice, missing or unknown.
      R"({"id":1,"id":2)" + tail,
      R"({"id":1,"method":"tools/call","method":"tools/call","params":{"name":"secret_status"}})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status","name":"secret_list"}})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status","arguments":{},"arguments":null}})",
      R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1)" + tail,
      R"({"method":"tools/call","params":{"name":"secret_status"}})",
      R"({"id":1,"params":{"name":"secret_status"}})",
      R"({"id":1,"method":"tools/call"})",
      R"({"id":1,"method":"tools/call","params":{}})",
      R"({"id":1,"method":"tools/call","params":{"arguments":{}}})",
      R"({"id":1,"extra":0)" + tail,
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status","_meta":{}}})",
      // Arguments with something in them, or of another type.
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status","arguments":{"cwd":"/"}}})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status","arguments":[]}})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status","arguments":"{}"}})",
      // Other methods, versions, params.
      R"({"id":1,"method":"tools/list","params":{"name":"secret_status"}})",
      R"({"jsonrpc":"1.0","id":1)" + tail,
      R"({"jsonrpc":2.0,"id":1)" + tail,
      R"({"id":1,"method":"tools/call","params":null})",
      R"({"id":1,"method":"tools/call","params":["secret_status"]})",
      R"({"id":1,"method":"tools/call","params":{"name":null}})",
      // Cut short, or more after the object.
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status"})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status)",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status"}}{})",
      R"({"id":1,"method":"tools/call","params":{"name":"secret_status"},})",
      R"({"id":1)",
      "{",
      "",
      R"([{"id":1,"method":"tools/call","params":{"name":"secret_status"}}])",
  };
  for (const auto& line : lines) EXPECT_FALSE(read_bare_tool_call(line)) << line;
}

}  // namespace
}  // namespace tresk::mcp
