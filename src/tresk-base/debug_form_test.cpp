// Debug forms and integer union tags, on a small vocabulary of their own.
#include "tresk/base/debug_form.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>

namespace tresk::base {
namespace {

using namespace json;

// The names run parallel to the enumerators, so position 0, deep_blue, belongs to DeepBlue.
// Reordering one list without the other would mislabel values.
enum class Shade { DeepBlue, Red, None };
constexpr auto json_enum_names(Shade) { return std::array<std::string_view, 3>{"deep_blue", "red", "none"}; }

// Holds one field for each kind of value the debug form has to render. Two hold secrets: value is
// secret by its type, while token is masked only by the codec named in json_fields.
struct Note {
  std::string title;
  std::optional<std::string> body;
  std::vector<std::uint32_t> pages;
  Shade shade = Shade::Red;
  SecretString value;
  std::string token;  // a secret in a plain string, declared masked
  std::map<std::string, bool> flags;
  std::int64_t delta = 0;

  static constexpr std::string_view json_name = "Note";
  // The order of this tuple, not that of the members, is what the expected debug text follows.
  static constexpr auto json_fields() {
    return std::tuple{
        field("title", &Note::title),
        field("body", &Note::body),
        field("pages", &Note::pages, Defaulted),
        field("shade", &Note::shade, Defaulted),
        field("value", &Note::value, Defaulted),
        field<Masked<Codec<std::string>>>("token", &Note::token, Defaulted),
        field("flags", &Note::flags, Defaulted),
        field("delta", &Note::delta, Defaulted),
    };
  }
};

// Its json_name differs from its tag in Anchor, so the output shows which name was used:
// EmptyRecord for the bare struct, NoneAtAll inside the union.
struct Empty {
  static constexpr std::string_view json_name = "EmptyRecord";
  static constexpr auto json_fields() { return std::tuple{}; }
};
struct Ref {
  std::string id;
  static constexpr std::string_view json_name = "RefRecord";
  static constexpr auto json_fields() { return std::tuple{field("id", &Ref::id)}; }
};
using Anchor = std::variant<Empty, Ref>;
// Tags pair with the variant's alternatives by position: none_at_all is index 0, Empty, and by_ref
// is index 1, Ref. With index_tags set, those positions are accepted as integer tags too.
constexpr auto json_union(std::type_identity<Anchor>) {
  return UnionInfo<2>{"kind", "Anchor", {"none_at_all", "by_ref"}, "unit value", /*index_tags=*/true};
}
// Puts the union one level down, so a tag is also read where the union is a field of another
// record.
struct PlainHolder {
  Anchor anchor;
  static constexpr std::string_view json_name = "PlainHolder";
  static constexpr auto json_fields() { return std::tuple{field("anchor", &PlainHolder::anchor)}; }
};

TEST(DebugForm, RecordsEnumsTextsAndOptionals) {
  Note n;
  n.title = "say \"hi\"\n\\";
  // 4294967295 is the largest 32-bit unsigned value; printed as signed it would come out as -1.
  n.pages = {1, 4294967295u};
  n.shade = Shade::DeepBlue;
  n.value = SecretString("hunter2");
  n.token = "tok-123";
  n.flags = {{"a", true}};
  n.delta = -3;
  const std::string form = debug_form(n);
  EXPECT_EQ(form,
            "Note { title: \"say \\\"hi\\\"\\n\\\\\", body: None, pages: [1, 4294967295], shade: DeepBlue, "
            "value: <redacted>, token: <redacted>, flags: {\"a\": true}, delta: -3 }");
  EXPECT_EQ(form.find("hunter2"), std::string::npos);
  EXPECT_EQ(form.find("tok-123"), std::string::npos);
  // A body that is present but empty must stay distinct from an absent one: Some("") against None.
  n.body = "";
  n.shade = Shade::None;
  EXPECT_NE(debug_form(n).find("body: Some(\"\"), pages"), std::string::npos);
  // An enumerator named "none" reads like an absent optional.
  EXPECT_NE(debug_form(n).find("shade: None,"), std::string::npos);
  // The outer optional is engaged and holds an empty inner one, so each level prints its own
  // state.
  EXPECT_EQ(debug_form(std::optional<std::optional<bool>>(std::optional<bool>())), "Some(None)");
  EXPECT_EQ(debug_form(std::vector<std::string>{}), "[]");
}

TEST(DebugForm, UnionsUseTheVariantNameAndUnitsPrintBare) {
  EXPECT_EQ(debug_form(Anchor{Empty{}}), "NoneAtAll");
  // The same Ref prints as ByRef inside the union and as RefRecord by itself.
  EXPECT_EQ(debug_form(Anchor{Ref{"x"}}), "ByRef { id: \"x\" }");
  EXPECT_EQ(debug_form(Empty{}), "EmptyRecord");
  EXPECT_EQ(debug_form(Ref{"x"}), "RefRecord { id: \"x\" }");
}

TEST(UnionIndexTags, IntegerTagsSelectByPosition) {
  // Kind 1 selects the second alternative, and the remaining member, id, is then read into that
  // Ref.
  auto by_index = from_json<PlainHolder>(R"({"anchor":{"kind":1,"id":"a"}})");
  ASSERT_TRUE(by_index) << by_index.error().to_string();
  EXPECT_EQ(std::get<Ref>(by_index->anchor).id, "a");
  // In the array form the first element is the tag; 0 selects Empty, which needs no further
  // fields.
  auto array_form = from_json<Anchor>(R"([0])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->index(), 0u);
  struct Case {
    const char* text;
    const char* error;
  };
  // Two alternatives leave 0 and 1 as valid indexes. An integer past them is an invalid value,
  // while -1 and 1.0 are the wrong type for a tag. Text tags must be the JSON names, so the debug
  // spelling ByRef is refused.
  const Case cases[] = {
      {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":"ByRef"})", "unknown variant `ByRef`, expected `none_at_all` or `by_ref`"},
      {R"([5])", "invalid value: integer `5`, expected variant index 0 <= i < 2"},
  };
  for (const Case& c : cases) {
    auto r = from_json<Anchor>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(SecretStringEquality, ComparesContentsAndLength) {
  EXPECT_EQ(SecretString("abc"), SecretString("abc"));
  EXPECT_NE(SecretString("abc"), SecretString("abd"));
  EXPECT_NE(SecretString("abc"), SecretString("ab"));
  EXPECT_EQ(SecretString(), SecretString(""));
  // The explicit length 3 keeps the bytes after the embedded null. Views built from the bare
  // literals would both stop at "a" and compare equal.
  EXPECT_NE(SecretString(std::string_view("a\0b", 3)), SecretString(std::string_view("a\0c", 3)));
  // Long values live outside the object.
  EXPECT_EQ(SecretString(std::string(100, 'x')), SecretString(std::string(100, 'x')));
}

}  // namespace
}  // namespace tresk::base
