/*
 * Feeds a table of hook records to read_hook_input and checks both things it yields: the JSON
 * written back on a pass-through and the text to mask. Malformed records share the table and need
 * only be refused. A separate test fixes the exact bytes of the two decision writers.
 */
#include "tresk/scrub/hook.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tresk::scrub {
namespace {

// One record and what reading it must give. With `malformed` set the two expected strings are not
// looked at and are left empty.
struct HookCase {
  // Printed when an expectation fails, to tell which row it was.
  const char* what;
  std::string input;
  bool malformed;
  std::string output_json;
  std::string text;
};

class HookRecords : public ::testing::TestWithParam<HookCase> {};

TEST_P(HookRecords, Read) {
  const auto& c = GetParam();
  auto hook = read_hook_input(c.input);
  // Stops here for a malformed record: there is no hook to look into.
  if (c.malformed) {
    EXPECT_FALSE(hook) << c.what;
    return;
  }
  ASSERT_TRUE(hook) << c.what;
  // The pass-through JSON is compared as exact bytes, so member order and the absence of white
  // space count.
  EXPECT_EQ(hook->output_json().view(), c.output_json) << c.what;
  EXPECT_EQ(hook->text.view(), c.text) << c.what;
}

// Empty arrays inside each other: nested(3) is [[[]]], which the scanner measures as depth 3.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

INSTANTIATE_TEST_SUITE_P(
    All, HookRecords,
    ::testing::Values(
        HookCase{"a string", R"({"tool_output":"hello"})", false, R"("hello")", "hello"},
        HookCase{"escapes read", R"({"tool_output":"a\nb\u00e9\"\/"})", false, "\"a\\nb\xc3\xa9\\\"/\"", "a\nb\xc3\xa9\"/"},
        HookCase{"other members ignored", R"({"session":{"x":[1,2,{"y":null}]},"tool_output":"o","z":1e5})", false,
                 R"("o")", "o"},
        HookCase{"absent output", R"({"tool_name":"Bash"})", false, "null", "null"},
        HookCase{"empty object", "{}", false, "null", "null"},
        HookCase{"stdout and stderr", R"({"tool_output":{"stdout":"a","stderr":"b"}})", false,
                 R"({"stderr":"b","stdout":"a"})", "a\nb"},
        HookCase{"empty stderr", R"({"tool_output":{"stdout":"a","stderr":""}})", false,
                 R"({"stderr":"","stdout":"a"})", "a\n"},
        HookCase{"only stderr", R"({"tool_output":{"stderr":"b","code":1}})", false, R"({"code":1,"stderr":"b"})",
                 "b"},
        HookCase{"neither: the object's JSON", R"({"tool_output":{"z":1,"a":[true,-2,1.5]}})", false,
                 R"({"a":[true,-2,1.5],"z":1})", R"({"a":[true,-2,1.5],"z":1})"},
        HookCase{"non-string stdout adds nothing", R"({"tool_output":{"stdout":5}})", false, R"({"stdout":5})",
                 R"({"stdout":5})"},
        HookCase{"a number", R"({"tool_output":42})", false, "42", "42"},
        HookCase{"positional", R"(["x"])", false, R"("x")", "x"},
        HookCase{"positional, empty", "[]", false, "null", "null"},
        HookCase{"white space around", " \n{ \"tool_output\" : \"x\" }\n", false, R"("x")", "x"},
        HookCase{"deep ignored member", R"({"a":)" + nested(500) + R"(,"tool_output":"x"})", false, R"("x")", "x"},
        HookCase{"output 126 deep", R"({"tool_output":)" + nested(126) + "}", false, nested(126), nested(126)},
        HookCase{"output 127 deep", R"({"tool_output":)" + nested(127) + "}", true, "", ""},
        HookCase{"empty input", "", true, "", ""}, HookCase{"not JSON", "hello", true, "", ""},
        HookCase{"a bare string", R"("x")", true, "", ""},
        HookCase{"output twice", R"({"tool_output":"a","tool_output":"b"})", true, "", ""},
        HookCase{"output twice, escaped key", R"({"tool_output":"a","tool\u005foutput":"b"})", true, "", ""},
        HookCase{"two elements", R"(["a","b"])", true, "", ""},
        HookCase{"trailing text", R"({"tool_output":"a"} x)", true, "", ""},
        HookCase{"bad ignored member", R"({"a":[1,],"tool_output":"x"})", true, "", ""},
        HookCase{"unterminated", R"({"tool_output":"x")", true, "", ""},
        HookCase{"not UTF-8", "{\"tool_output\":\"\xff\"}", true, "", ""}));

// Quotes and the newline are escaped, while é stays as its two UTF-8 bytes. Both writers must
// agree on the layout, though one builds it by hand and the other with the JSON writer.
TEST(Decision, Compact) {
  EXPECT_EQ(decision_json("null").view(), R"({"decision":"allow","tool_output":null})");
  EXPECT_EQ(decision_with_text("a \"q\" \xc3\xa9\n").view(), "{\"decision\":\"allow\",\"tool_output\":\"a \\\"q\\\" \xc3\xa9\\n\"}");
}

}  // namespace
}  // namespace tresk::scrub
