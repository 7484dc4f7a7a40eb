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

// What the loop takes from an `initialize` read by the message reader.
void expect_initialize_as_parsed(std::string_view line, const InitializeCall& call) {
  auto msg = parse(line);
  ASSERT_TRUE(msg) << line;
  ASSERT_NE(msg->find("id"), nullptr) << line;
  EXPECT_EQ(*msg->find("id"), call.id) << line;
  EXPECT_EQ(*msg->find("method"), Value("initialize")) << line;
  const Value* params = msg->find("params");
  ASSERT_NE(params, nullptr) << line;
  const Value* caps = params->find("capabilities");
  const Value* elicitation = caps != nullptr ? caps->find("elicitation") : nullptr;
  EXPECT_EQ(elicitation != nullptr && elicitation->is_object(), call.elicitation) << line;
}

TEST(InitializeCall, ReadsWhatClientsSendAsTheMessageReaderDoes) {
  struct Case {
    std::string line;
    Value id;
    bool elicitation;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
       Value(0), false},
      // The official SDK's order, with the capabilities it declares.
      {R"({"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"elicitation":{},"roots":{"listChanged":true}},"clientInfo":{"name":"sdk","version":"1.17.0"}},"jsonrpc":"2.0","id":0})",
       Value(0), true},
      {R"({"id":"init","method":"initialize","params":{"capabilities":{"elicitation":{"form":{}},"sampling":{}}}})",
       Value("init"), true},
      // An elicitation that is no object declares nothing.
      {R"({"id":3,"method":"initialize","params":{"capabilities":{"elicitation":true}}})", Value(3), false},
      {R"({"id":4,"method":"initialize","params":{"capabilities":{"elicitation":null,"x":[1,-2,"a",[],{},false]}}})",
       Value(4), false},
      // Whatever else a client sends is passed over, wherever it is.
      {R"({"id":5,"method":"initialize","params":{"_meta":{"progressToken":-9},"clientInfo":{"name":"a","title":"A","extra":[[[]]]},"capabilities":{"experimental":{"a":{"b":{"c":{}}}}},"future":[null,true,0]}})",
       Value(5), false},
      {R"({"id":6,"method":"initialize","params":{}})", Value(6), false},
      // Keys are told apart within each object only.
      {R"({"id":7,"method":"initialize","params":{"capabilities":{"a":{"elicitation":1},"elicitation":{}},"clientInfo":{"name":"a","x":{"name":"b"}}}})",
       Value(7), true},
  };
  for (const auto& c : cases) {
    auto call = read_initialize_call(c.line);
    ASSERT_TRUE(call) << c.line;
    EXPECT_EQ(call->id, c.id) << c.line;
    EXPECT_EQ(call->elicitation, c.elicitation) << c.line;
    expect_initialize_as_parsed(c.line, *call);
  }
}

// Anything the message reader might refuse, or read otherwise, is left to
// it, so that its answers (and its error texts) stay what they were.
TEST(InitializeCall, DeclinesWhatTheMessageReaderMustDecide) {
  const std::string head = R"({"id":1,"method":"initialize","params":)";
  auto with_caps = [&](std::string caps) { return head + R"({"capabilities":)" + caps + "}}"; };
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string many_values = "[0";
  for (int i = 0; i < 5000; ++i) many_values += ",0";
  many_values += "]";
  std::string many_keys = "{";
  for (int i = 0; i < 20; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  many_keys += "}";
  const std::vector<std::string> lines = {
      // Values the message reader refuses or reads into something else.
      with_caps(R"({"a":1.5})"), with_caps(R"({"a":1e3})"), with_caps(R"({"a":01})"), with_caps(R"({"a":-})"),
      with_caps(R"({"a":18446744073709551616})"), with_caps(R"({"a":"\u0061"})"), with_caps(R"({"a":"\x"})"),
      with_caps("{\"a\":\"caf\xc3\xa9\"}"), with_caps("{\"a\":\"\xff\"}"), with_caps("{\"a\":\"tab\there\"}"),
      with_caps(R"({"a":tru})"), with_caps(R"({"a":nul})"), with_caps(R"({"a":[1,]})"), with_caps(R"({"a":{"b":1,}})"),
      with_caps(R"({"a":[1 ]})"), with_caps(R"({"a" :1})"), with_caps(R"({"a":{1:2}})"), with_caps(R"({"a":[)"),
      // Nesting and sizes beyond what is passed over here.
      with_caps(R"({"a":)" + nested(20) + "}"), with_caps(R"({"a":)" + nested(200) + "}"),
      with_caps(R"({"a":)" + many_values + "}"), with_caps(many_keys),
      // Members twice where a reading could depend on which one counts.
      with_caps(R"({"elicitation":{},"elicitation":null})"),
      with_caps(R"({"sampling":{},"sampling":{}})"),
      head + R"({"capabilities":{},"capabilities":{"elicitation":{}}}})",
      head + R"({"clientInfo":{},"clientInfo":{}}})",
      R"({"id":1,"id":2,"method":"initialize","params":{}})",
      R"({"id":1,"method":"initialize","method":"initialize","params":{}})",
      R"({"id":1,"method":"initialize","params":{},"params":{}})",
      // The message in another form: ids, methods, members, params.
      R"({"id":-1,"method":"initialize","params":{}})", R"({"id":null,"method":"initialize","params":{}})",
      R"({"id":1.0,"method":"initialize","params":{}})", R"({"method":"initialize","params":{}})",
      R"({"id":1,"method":"initialize"})", R"({"id":1,"method":"initialize","params":null})",
      R"({"id":1,"method":"initialize","params":[]})", R"({"id":1,"method":"ping","params":{}})",
      R"({"id":1,"method":"initialize","params":{"capabilities":[]}})",
      R"({"id":1,"method":"initialize","params":{"capabilities":null}})",
      R"({"id":1,"method":"initialize","params":{},"result":{}})",
      R"({"jsonrpc":"1.0","id":1,"method":"initialize","params":{}})",
      R"({"jsonrpc": "2.0","id":1,"method":"initialize","params":{}})",
      R"({"id":1,"method":"initialize","params":{}} )",
      R"({"id":1,"method":"initialize","params":{}}{})",
      R"({"id":1,"method":"initialize","params":{})",
  };
  for (const auto& line : lines) EXPECT_FALSE(read_initialize_call(line)) << line;
}

}  // namespace
}  // namespace tresk::mcp
