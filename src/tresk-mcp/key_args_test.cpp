/*
 * Runs the `KeyArgs` getters over small JSON texts that `args` parses, and pins where each draws
 * the line between absent, accepted and refused, with the exact error texts.
 */
#include "tresk/mcp/key_args.hpp"

#include <gtest/gtest.h>

namespace tresk::mcp {
namespace {

// A text that does not parse fails the test but still yields a null value, so the caller can go
// on.
Value args(std::string_view json) {
  auto v = parse(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : Value();
}

TEST(KeyArgs, RequiredTextsKeepTheirOwnMessage) {
  for (const char* json : {R"({})", R"({"id":null})", R"({"id":7})", R"({"id":["a"]})", R"("id")", R"(["a"])"}) {
    // Named, not a temporary: `KeyArgs` reads through a pointer to the object, so the value has to
    // outlive it.
    const Value a = args(json);
    auto got = KeyArgs(a).required_text("id");
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error(), RpcError::invalid_params("id is required")) << json;
  }
  const Value a = args(R"({"id":""})");
  EXPECT_EQ(KeyArgs(a).required_text("id"), "");
}

TEST(KeyArgs, OptionalValuesOfTheWrongTypeAreRefusedNotDefaulted) {
  struct Case {
    const char* json;
    // Absent and refused both leave this empty, so `text_error` tells them apart; `flag` and
    // `texts` have a default for absence, and nullopt there can only mean refused.
    std::optional<std::string> text;  // optional_text("k"); nullopt with `text_error`
    bool text_error;
    std::optional<bool> flag;  // flag("k"); nullopt: refused
    std::optional<std::vector<std::string>> texts;
  };
  using V = std::vector<std::string>;
  // The null row sets the getters apart: no text, an empty list, but a refused flag. The last row
  // is an array that merely contains "k", which counts as the key being absent.
  const Case cases[] = {
      {R"({})", std::nullopt, false, false, V{}},
      {R"({"k":null})", std::nullopt, false, std::nullopt, V{}},
      {R"({"k":"true"})", "true", false, std::nullopt, std::nullopt},
      {R"({"k":true})", std::nullopt, true, true, std::nullopt},
      {R"({"k":false})", std::nullopt, true, false, std::nullopt},
      {R"({"k":0})", std::nullopt, true, std::nullopt, std::nullopt},
      {R"({"k":["a","b"]})", std::nullopt, true, std::nullopt, V{"a", "b"}},
      {R"({"k":["a",1]})", std::nullopt, true, std::nullopt, std::nullopt},
      {R"({"k":[]})", std::nullopt, true, std::nullopt, V{}},
      {R"({"k":{}})", std::nullopt, true, std::nullopt, std::nullopt},
      {R"(["k"])", std::nullopt, false, false, V{}},
  };
  for (const auto& c : cases) {
    const Value a = args(c.json);
    const KeyArgs keys(a);
    auto text = keys.optional_text("k");
    if (c.text_error) {
      ASSERT_FALSE(text) << c.json;
      EXPECT_EQ(text.error().message, "`k` must be a string");
    } else {
      ASSERT_TRUE(text) << c.json;
      EXPECT_EQ(*text, c.text) << c.json;
    }
    auto flag = keys.flag("k");
    if (c.flag) {
      EXPECT_EQ(flag, *c.flag) << c.json;
    } else {
      ASSERT_FALSE(flag) << c.json;
      EXPECT_EQ(flag.error(), RpcError::invalid_params("`k` must be true or false"));
    }
    auto texts = keys.texts("k");
    if (c.texts) {
      EXPECT_EQ(texts, *c.texts) << c.json;
    } else {
      ASSERT_FALSE(texts) << c.json;
      EXPECT_EQ(texts.error(), RpcError::invalid_params("`k` must be an array of strings"));
    }
  }
}

}  // namespace
}  // namespace tresk::mcp
