#include "tresk/base/json.hpp"
#include "tresk/base/json_sorted.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/unicode.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace tresk::base::json {
namespace {

// A small vocabulary exercising every declaration form.
enum class Role { Cli, Mcp, Hook };
constexpr auto json_enum_names(Role) { return std::array<std::string_view, 3>{"cli", "mcp", "hook"}; }

struct Item {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Role role = Role::Mcp;
  std::uint32_t count = 7;
  bool flag = false;
  std::optional<std::uint64_t> size;

  static constexpr std::string_view json_name = "Item";
  static constexpr auto json_fields() {
    return std::tuple{
        field("name", &Item::name),
        field("note", &Item::note, SkipIfAbsent),
        field("tags", &Item::tags, Defaulted, SkipIfEmpty),
        field("role", &Item::role, Defaulted),
        field("count", &Item::count, Defaulted),
        field("flag", &Item::flag, Defaulted, SkipIfFalse),
        field("size", &Item::size),  // optional, written as null when absent
    };
  }
  friend bool operator==(const Item&, const Item&) = default;
};

struct Ping {
  static constexpr std::string_view json_name = "Ping";
  static constexpr auto json_fields() { return std::tuple{}; }
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Say {
  std::string text;
  static constexpr std::string_view json_name = "Say";
  static constexpr auto json_fields() { return std::tuple{field("text", &Say::text)}; }
  friend bool operator==(const Say&, const Say&) = default;
};
using Command = std::variant<Ping, Say, Item>;
constexpr auto json_union(std::type_identity<Command>) {
  return UnionInfo<3>{"method", "Method", {"ping", "say", "item"}, "null"};
}

std::string read_error(std::string_view text) {
  auto r = Document::parse(text);
  return r ? std::string("ok") : std::string(r.error().to_string().view());
}

template <class T>
std::string decode_error(std::string_view text) {
  auto r = from_json<T>(text);
  return r ? std::string("ok") : std::string(r.error().to_string().view());
}

TEST(JsonSyntax, ErrorTextsAndPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(JsonSyntax, AcceptsWhatStrictJsonAllows) {
  for (std::string_view ok : {"null", "true", " [1, -2, 3.5, 1e2, \"x\"] \n", "{\"a\":{\"b\":[]}}", "\"\\ud83d\\ude00\"",
                              "-0", "18446744073709551615", "1e-400", "\"caf\xc3\xa9\""}) {
    EXPECT_EQ(read_error(ok), "ok") << ok;
  }
}

TEST(JsonSyntax, NestingStopsAt127Levels) {
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_EQ(read_error(ok), "ok");
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 128");
  // Far deeper input must fail the same way, not exhaust the stack.
  EXPECT_NE(read_error(std::string(1'000'000, '[')), "ok");
}

TEST(JsonDocument, NumbersKeepTheirKind) {
  auto doc = Document::parse("[0, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
                             "-9223372036854775809, 1.0, -0]");
  ASSERT_TRUE(doc);
  auto kids = doc->children(doc->root());
  ASSERT_EQ(kids.size(), 7u);
  EXPECT_EQ(kids[0].type, Type::UInt);
  EXPECT_EQ(kids[1].type, Type::UInt);
  EXPECT_EQ(kids[1].uint_value(), UINT64_MAX);
  EXPECT_EQ(kids[2].type, Type::Float);
  EXPECT_EQ(kids[3].type, Type::Int);
  EXPECT_EQ(kids[3].int_value(), INT64_MIN);
  EXPECT_EQ(kids[4].type, Type::Float);
  EXPECT_EQ(kids[5].type, Type::Float);
  EXPECT_EQ(kids[6].type, Type::Int);
  EXPECT_EQ(kids[6].int_value(), 0);
}

TEST(JsonDocument, DecodesEscapesAndKeepsDuplicateKeysInOrder) {
  auto doc = Document::parse(R"({"k\u00e9y":"a\n\"\\\/\b\f\r\t\ud83d\ude00","k\u00e9y":2})");
  ASSERT_TRUE(doc);
  auto kids = doc->children(doc->root());
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].key(), "k\xc3\xa9y");
  EXPECT_EQ(kids[0].str(), "a\n\"\\/\b\f\r\t\xf0\x9f\x98\x80");
  EXPECT_EQ(kids[1].key(), "k\xc3\xa9y");
}

// A string is read a run of plain bytes at a time after its first escape:
// whatever follows a run of any length is still decoded or refused.
TEST(JsonDocument, EscapedStringsAfterRunsOfEveryLength) {
  for (std::size_t run = 0; run < 20; ++run) {
    const std::string plain(run, 'p');
    struct Case {
      std::string raw;       // between the quotes, after "\n" + the run
      std::string decoded;   // empty with `refused`
      bool refused;
    };
    for (const Case& c : {Case{"\\t" + plain, "\t" + plain, false}, Case{"\xc3\xa9" + plain, "\xc3\xa9" + plain, false},
                          Case{"\xc3", "", true}, Case{"\x01", "", true}, Case{"\xff" + plain, "", true},
                          Case{"a\\\\\\\"b\\\\" + plain, "a\\\"b\\" + plain, false}}) {
      const std::string text = "\"\\n" + plain + c.raw + "\"";
      auto doc = Document::parse(text);
      if (c.refused) {
        EXPECT_FALSE(doc) << debug_quote(text);
        continue;
      }
      ASSERT_TRUE(doc) << debug_quote(text);
      EXPECT_EQ(doc->root().str(), "\n" + plain + c.decoded) << debug_quote(text);
    }
  }
}

// The plain-string scan takes sixteen and eight bytes at a time where the
// text has room: a stopping byte at every place in such a step, with and
// without text after the string, is found where a byte-by-byte reader
// finds it.
TEST(JsonDocument, PlainStringScanStopsAtEveryPlace) {
  for (std::size_t run = 0; run < 40; ++run) {
    const std::string plain(run, 'p');
    for (const std::string& tail : {std::string(), std::string(40, ' ')}) {
      // Column of the byte after the run (the array's bracket and the quote come first).
      const std::string col = std::to_string(run + 3);
      // A document points into its text, which must outlive it.
      std::string text;
      auto parsed = [&](const std::string& body) {
        text = "[\"" + body + tail;
        return Document::parse(text);
      };
      auto doc = parsed(plain + "\"]");
      ASSERT_TRUE(doc) << run;
      EXPECT_EQ(doc->children(doc->root())[0].str(), plain);
      doc = parsed(plain + "\\n\"]");
      ASSERT_TRUE(doc) << run;
      EXPECT_EQ(doc->children(doc->root())[0].str(), plain + "\n");
      for (const char* control : {"\x01", "\x1f"}) {
        EXPECT_EQ(read_error("[\"" + plain + control + "\"]" + tail),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col);
      }
      EXPECT_EQ(read_error("[\"" + plain + "\x7f\"]" + tail), "ok");
      doc = parsed(plain + "\xe2\x82\xac" + plain + "\"]");
      ASSERT_TRUE(doc) << run;
      EXPECT_EQ(doc->children(doc->root())[0].str(), plain + "\xe2\x82\xac" + plain);
      // Ill-formed UTF-8 is refused after the closing quote, wherever it stands.
      const std::string after = std::to_string(2 * run + 5);
      EXPECT_EQ(read_error("[\"" + plain + "\xe2\x82" + plain + "\"]" + tail),
                "invalid unicode code point at line 1 column " + after);
      EXPECT_EQ(read_error("[\"" + plain + "\x80" + plain + "p\"]" + tail),
                "invalid unicode code point at line 1 column " + after);
      EXPECT_EQ(read_error("[\"" + plain), "EOF while parsing a string at line 1 column " + std::to_string(run + 2));
    }
  }
}

TEST(JsonRecord, ReadsObjectFormWithDefaultsAndNulls) {
  auto r = from_json<Item>(R"({"name":"a","note":null,"x":[1,{"y":null}],"size":5})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->name, "a");
  EXPECT_FALSE(r->note);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->role, Role::Mcp);
  EXPECT_EQ(r->count, 7u);
  EXPECT_EQ(r->size, 5u);
}

TEST(JsonRecord, RefusalTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"note":"x"})", "missing field `name` at line 1 column 12"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"name":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"name":"a","count":13.0})", "invalid type: floating point `13.0`, expected u32 at line 1 column 24"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"a","size":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 39"},
      {R"({"name":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"name":"a","role":"root"})",
       "unknown variant `root`, expected one of `cli`, `mcp`, `hook` at line 1 column 25"},
      {R"({"name":"a","role":{"cli":1}})", "invalid type: integer `1`, expected unit at line 1 column 27"},
      {R"({"name":"a","role":{"cli":null,"mcp":null}})",
       "invalid value: map, expected map with a single key at line 1 column 42"},
      {R"({"name":"a","role":null})", "invalid type: null, expected string or map at line 1 column 23"},
      {R"({"name":"a","tags":["x",true]})", "invalid type: boolean `true`, expected a string at line 1 column 28"},
      {R"("name")", "invalid type: string \"name\", expected struct Item at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct Item with 7 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Item with 7 elements at line 1 column 5"},
      {R"(["a",null,[],"cli",1,false,null,9])", "trailing characters at line 1 column 33"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Item>(c.text), c.error) << c.text;
}

// Names of every length the key match treats apart (under 4, 4 to 7, 8 to
// 16, longer), one sharing another's prefix, and an empty one: each key
// finds its own field in any order, and refusals name the right field.
struct Spread {
  std::uint32_t a = 0, abc = 0, abcd = 0, eight_ch = 0, seventeen_chars_x = 0, empty = 0, z = 0;
  static constexpr std::string_view json_name = "Spread";
  static constexpr auto json_fields() {
    return std::tuple{field("a", &Spread::a),
                      field("abc", &Spread::abc),
                      field("abcd", &Spread::abcd, Defaulted),
                      field("eight_ch", &Spread::eight_ch),
                      field("seventeen_chars_x", &Spread::seventeen_chars_x, Defaulted),
                      field("", &Spread::empty, Defaulted),
                      field("z", &Spread::z)};
  }
};

TEST(JsonRecord, FieldNamesOfEveryLength) {
  auto r = from_json<Spread>(R"({"z":7,"":6,"seventeen_chars_x":5,"eight_ch":4,"abcd":3,"abc":2,"a":1,"ab":9})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ((std::array{r->a, r->abc, r->abcd, r->eight_ch, r->seventeen_chars_x, r->empty, r->z}),
            (std::array<std::uint32_t, 7>{1, 2, 3, 4, 5, 6, 7}));
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"abc":1,"eight_ch":1,"z":1})", "missing field `a` at line 1 column 28"},
      {R"({"a":1,"eight_ch":1,"z":1})", "missing field `abc` at line 1 column 26"},
      {R"({"a":1,"abc":1,"z":1})", "missing field `eight_ch` at line 1 column 21"},
      {R"({"a":1,"abc":1,"eight_ch":1})", "missing field `z` at line 1 column 28"},
      {R"({"seventeen_chars_x":1,"seventeen_chars_x":2})",
       "duplicate field `seventeen_chars_x` at line 1 column 42"},
      {R"({"":1,"":2})", "duplicate field `` at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Spread>(c.text), c.error) << c.text;
}

TEST(JsonRecord, EnumOneKeyObjectForm) {
  auto r = from_json<Item>(R"({"name":"a","role":{"hook":null}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->role, Role::Hook);
  // An empty object as the unit value is only taken in held content.
  EXPECT_EQ(decode_error<Item>(R"({"name":"a","role":{"hook":{}}})"),
            "invalid type: map, expected unit at line 1 column 29");
}

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  auto r = from_json<Item>(R"(["a",null,["t"],"cli",3,true,null])");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(r->role, Role::Cli);
  EXPECT_TRUE(r->flag);
  // An optional field still needs its element.
  EXPECT_EQ(decode_error<Item>(R"(["a"])"), "invalid length 1, expected struct Item with 7 elements at line 1 column 5");
}

TEST(JsonRecord, WritesDeclarationOrderWithOmissions) {
  Item it;
  it.name = "a\"b";
  EXPECT_EQ(to_json(it), R"({"name":"a\"b","role":"mcp","count":7,"size":null})");
  it.note = "n";
  it.tags = {"x", "y"};
  it.flag = true;
  it.size = 3;
  EXPECT_EQ(to_json(it), R"({"name":"a\"b","note":"n","tags":["x","y"],"role":"mcp","count":7,"flag":true,"size":3})");
  EXPECT_EQ(to_json_pretty(it),
            "{\n  \"name\": \"a\\\"b\",\n  \"note\": \"n\",\n  \"tags\": [\n    \"x\",\n    \"y\"\n  ],\n  \"role\": "
            "\"mcp\",\n  \"count\": 7,\n  \"flag\": true,\n  \"size\": 3\n}");
  auto back = from_json<Item>(to_json(it));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, it);
}

// A record inside a record, a map and a union: every object at every depth
// comes out in name order, with the same omissions as the declared order.
struct Holder {
  Item first;
  std::vector<Command> commands;
  std::map<std::string, Item> by_name;
  std::optional<Item> maybe;

  static constexpr std::string_view json_name = "Holder";
  static constexpr auto json_fields() {
    return std::tuple{
        field("zeta", &Holder::first),
        field("commands", &Holder::commands, Defaulted),
        field("by_name", &Holder::by_name, Defaulted),
        field("maybe", &Holder::maybe),
    };
  }
};

TEST(JsonRecord, SortedWriterOrdersMembersAtEveryDepth) {
  Item it;
  it.name = "a\"b";
  EXPECT_EQ(to_json_sorted(it), R"({"count":7,"name":"a\"b","role":"mcp","size":null})");
  it.note = "n";
  it.tags = {"y", "x"};
  it.flag = true;
  it.size = 3;
  EXPECT_EQ(to_json_sorted(it), R"({"count":7,"flag":true,"name":"a\"b","note":"n","role":"mcp","size":3,"tags":["y","x"]})");

  Holder h;
  h.first.name = "f";
  h.commands = {Ping{}, Say{"hi"}, it};
  h.by_name = {{"b", Item{.name = "B"}}, {"a", Item{.name = "A"}}};
  // The tag "method" falls between an alternative's fields by its name.
  EXPECT_EQ(to_json_sorted(h),
            R"({"by_name":{"a":{"count":7,"name":"A","role":"mcp","size":null},)"
            R"("b":{"count":7,"name":"B","role":"mcp","size":null}},)"
            R"("commands":[{"method":"ping"},{"method":"say","text":"hi"},)"
            R"({"count":7,"flag":true,"method":"item","name":"a\"b","note":"n","role":"mcp","size":3,"tags":["y","x"]}],)"
            R"("maybe":null,"zeta":{"count":7,"name":"f","role":"mcp","size":null}})");
  // The declared order is untouched by the sorted form's existence.
  EXPECT_EQ(to_json(Command{Say{"hi"}}), R"({"method":"say","text":"hi"})");
}

TEST(JsonWriter, EscapesAndEmptyContainers) {
  std::string out;
  Writer<std::string> w(out, true);
  w.begin_object();
  w.key("e");
  w.begin_array();
  w.end_array();
  w.key("o");
  w.begin_object();
  w.end_object();
  w.key("s");
  w.string("\x01\t\n\x1f/\xc3\xa9");
  w.end_object();
  EXPECT_EQ(out, "{\n  \"e\": [],\n  \"o\": {},\n  \"s\": \"\\u0001\\t\\n\\u001f/\xc3\xa9\"\n}");
}

// Texts that need an escape at every position, and neighbours that do not,
// so the short, word-wise and sixteen-byte scans and their overlapping
// tails are all crossed; the plain run is found from several starts.
TEST(JsonWriter, EscapeScanAgreesWithByteRule) {
  std::vector<std::string> texts = {"", "plain", "caf\xc3\xa9 \xe2\x82\xac", std::string(64, 'f'),
                                    std::string(299, 'l') + "\""};
  for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\t', '\x7f', ' ', '!', '#', '[', ']', '\x80', '\xff'}) {
    for (std::size_t len : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 20u, 31u, 32u, 33u, 47u, 48u}) {
      for (std::size_t pos = 0; pos < len; ++pos) {
        std::string t(len, 'a');
        t[pos] = special;
        texts.push_back(t);
        // A second one after a run: the writer skips runs eight bytes at a time.
        texts.push_back(t + std::string(pos % 11, 'b') + special);
      }
    }
  }
  const auto care = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; };
  for (const auto& t : texts) {
    bool expected = false;
    for (unsigned char c : t) expected = expected || care(c);
    EXPECT_EQ(detail::needs_care(t), expected) << debug_quote(t);
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{9}}) {
      if (from > t.size()) continue;
      std::size_t first = from;
      while (first < t.size() && !care(static_cast<unsigned char>(t[first]))) ++first;
      const char* const end = t.data() + t.size();
      EXPECT_EQ(detail::skip_plain(t.data() + from, end) - t.data(), static_cast<std::ptrdiff_t>(first))
          << debug_quote(t) << " from " << from;
    }
    auto back = from_json<std::string>(to_json(t));
    ASSERT_TRUE(back) << debug_quote(t);
    if (unicode::is_valid_utf8(t)) {
      EXPECT_EQ(*back, t);
    }
  }
}

// The reader and the writer stop on the same bytes: every byte value at
// every place of a word, after plain bytes and after another stop (whose
// borrow may flag the bytes above it), against the byte rule.
TEST(JsonWriter, StopMaskAgreesWithByteRule) {
  const auto stops = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
  for (unsigned v = 0; v < 256; ++v) {
    const auto c = static_cast<unsigned char>(v);
    for (int pos = 0; pos < 8; ++pos) {
      for (const unsigned char below : {static_cast<unsigned char>('p'), static_cast<unsigned char>(0x00),
                                        static_cast<unsigned char>('"')}) {
        unsigned char bytes[8];
        std::memset(bytes, 'p', sizeof bytes);
        for (int i = 0; i < pos; ++i) bytes[i] = 'p';
        if (pos > 0 && below != 'p') bytes[pos - 1] = below;
        bytes[pos] = c;
        std::uint64_t w;
        std::memcpy(&w, bytes, sizeof w);
        const std::uint64_t mask = detail::string_stops(w);
        int first = 8;
        for (int i = 0; i < 8; ++i) {
          if (stops(bytes[i])) {
            first = i;
            break;
          }
        }
        const int flagged = mask == 0 ? 8 : std::countr_zero(mask) / 8;
        EXPECT_EQ(flagged, first) << v << " at " << pos << " after " << int(below);
        bool plain = true;
        for (unsigned char b : bytes) plain = plain && !stops(b) && b < 0x80;
        EXPECT_EQ(detail::plain_ascii8(reinterpret_cast<const char*>(bytes)), plain) << v << " at " << pos;
      }
    }
  }
}

// Whatever it is given, the writer's output is UTF-8 that our reader takes
// back: each ill-formed piece (its maximal subpart, as the Unicode standard
// counts them) becomes one U+FFFD, and well-formed text stays as it is.
TEST(JsonWriter, NeverWritesInvalidUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
      {"a\xff" "b", "a" + fffd + "b"},
      {"\x80", fffd},
      {"\xc3", fffd},                        // truncated at the end
      {"\xc3(", fffd + "("},                 // a lead without its trail
      {"\xe2\x82", fffd},                    // truncated three-byte sequence: one subpart
      {"\xe0\x80\xaf", fffd + fffd + fffd},  // overlong: no byte can continue E0 80
      {"\xed\xa0\x80", fffd + fffd + fffd},  // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xc0\xaf", fffd + fffd},
      {"x\"\xfe\n", "x\"" + fffd + "\n"},  // next to escapes
      {std::string(20, 'a') + "\xc3", std::string(20, 'a') + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_quote(c.in));
    const std::string json = to_json(c.in);
    EXPECT_TRUE(unicode::is_valid_utf8(json));
    auto back = from_json<std::string>(json);
    ASSERT_TRUE(back) << std::string(back.error().to_string().view());
    EXPECT_EQ(*back, c.out);
    // Keys go through the same path.
    std::string keyed;
    Writer<std::string> w(keyed);
    w.begin_object();
    w.key(c.in);
    w.null();
    w.end_object();
    EXPECT_TRUE(unicode::is_valid_utf8(keyed));
    EXPECT_TRUE(Document::parse(keyed).has_value());
  }
}

// An output that hands out room at its end takes the writer's one-piece
// path for plain keys and strings; it must write the very bytes a plain
// string output gets, separators and escapes included.
struct RoomyOutput {
  std::string text;
  char* tail(std::size_t n) {
    used = text.size();
    text.resize(used + n + 1);
    return text.data() + used;
  }
  void commit(std::size_t n) { text.resize(used + n); }
  void append(const char* p, std::size_t n) { text.append(p, n); }
  void push_back(char c) { text.push_back(c); }
  std::size_t used = 0;
};

// Like RoomyOutput, but the room handed out is exactly what was asked for,
// and using more of it is an error.
struct TightOutput {
  std::string text;
  char* tail(std::size_t n) {
    used = text.size();
    asked = n;
    text.resize(used + n);
    return text.data() + used;
  }
  void commit(std::size_t n) {
    EXPECT_LE(n, asked) << "wrote past the room it asked for";
    text.resize(used + n);
  }
  void append(const char* p, std::size_t n) { text.append(p, n); }
  void push_back(char c) { text.push_back(c); }
  std::size_t used = 0;
  std::size_t asked = 0;
};

// Records whose string members are written with their names in one piece:
// first or later, after skipped and null members, escaped or not, nested in
// unions and arrays.
TEST(JsonWriter, RecordsWriteTheSameBytesIntoOutputsWithRoom) {
  const std::vector<std::string> texts = {"",  "k", "plain", std::string(17, 'x'), std::string(64, 'f'),
                                          "with \"quote", "back\\slash", "tab\there", "caf\xc3\xa9",
                                          "bad \xff byte", "\x01"};
  std::vector<Command> commands = {Ping{}, Item{}};
  for (const auto& t : texts) {
    commands.push_back(Say{t});
    commands.push_back(Item{.name = t});
    commands.push_back(Item{.name = t, .note = t, .tags = {t, t}});
    commands.push_back(Item{.name = "n", .note = t, .size = 3});
  }
  for (const bool pretty : {false, true}) {
    for (const auto& c : commands) {
      std::string plain;
      write_json(plain, c, pretty);
      RoomyOutput roomy;
      write_json(roomy, c, pretty);
      TightOutput tight;
      write_json(tight, c, pretty);
      EXPECT_EQ(roomy.text, plain);
      EXPECT_EQ(tight.text, plain);
      auto back = from_json<Command>(plain);
      ASSERT_TRUE(back.has_value()) << plain;
    }
  }
}

// Plain text of every length up to past the longest copied without a
// library call, each byte distinct from its neighbours, beside escaped and
// ill-formed text, as keys and as values whole and nested: a copy that
// drops, repeats or strays past a byte shows as a difference from the plain
// output.
TEST(JsonWriter, OutputsWithRoomWriteTheSameBytes) {
  static_assert(detail::reserves_room<RoomyOutput>);
  static_assert(!detail::reserves_room<std::string>);
  std::vector<std::string> texts = {"",           "k",           "plain key", std::string(64, 'f'),
                                    "with \"quote", "tab\there", "caf\xc3\xa9", "bad \xff byte",
                                    "\x01"};
  for (std::size_t n = 1; n <= 140; ++n) {
    std::string t(n, '\0');
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    texts.push_back(std::move(t));
  }
  const auto write = [&](auto& out) {
    Writer<std::remove_reference_t<decltype(out)>> w(out);
    w.begin_object();
    for (const auto& t : texts) {
      w.key(t);
      w.string(t);
    }
    w.key("nested");
    w.begin_object();
    w.key("first");
    w.uint(1);
    w.key("second");
    w.begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
    w.end_object();
    w.end_object();
  };
  std::string plain;
  write(plain);
  RoomyOutput roomy;
  write(roomy);
  TightOutput tight;
  write(tight);
  EXPECT_EQ(roomy.text, plain);
  EXPECT_EQ(tight.text, plain);
  EXPECT_TRUE(Document::parse(roomy.text).has_value());
}

// A document may be read under a value budget; the value that goes over it
// is where the error stands.
TEST(JsonDocument, ValueBudget) {
  EXPECT_TRUE(Document::parse("[1,2,3]", Limits{.max_values = 4}).has_value());
  auto over = Document::parse("[1,2,3]", Limits{.max_values = 3});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string().view(), "too many values at line 1 column 6");
  auto members = Document::parse(R"({"a":{"b":1}})", Limits{.max_values = 2});
  ASSERT_FALSE(members);
  EXPECT_EQ(members.error().message.view(), "too many values");
  EXPECT_TRUE(Document::parse(std::string(100000, ' ') + "[]", kFrameLimits).has_value());
}

// Escaped keys and strings live in the arena, which grows in blocks; plain
// keys point into the text. Many of both, long and short, must all come
// back intact, and each member knows where its key ended.
TEST(JsonDocument, ManyKeysAndEscapedStringsSurviveArenaGrowth) {
  std::string text = "{";
  auto key_of = [](int i) {
    return "k" + std::to_string(i) + (i % 2 == 0 ? "\\n" : "") + std::string(static_cast<std::size_t>(i % 97), 'x');
  };
  for (int i = 0; i < 3000; ++i) {
    if (i != 0) text += ',';
    text += "\"" + key_of(i) + "\"" + (i % 3 == 0 ? " \t:" : ":") + "\"v\\t" + std::to_string(i) + "\"";
  }
  text += "}";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc);
  auto kids = doc->children(doc->root());
  ASSERT_EQ(kids.size(), 3000U);
  for (int i = 0; i < 3000; ++i) {
    const Node& m = kids[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.key(), "k" + std::to_string(i) + (i % 2 == 0 ? "\n" : "") +
                           std::string(static_cast<std::size_t>(i % 97), 'x'));
    EXPECT_EQ(m.str(), "v\t" + std::to_string(i));
    const std::uint32_t end = doc->key_end(m);
    EXPECT_EQ(text[end - 1], '"');
    EXPECT_EQ(text[end], i % 3 == 0 ? ' ' : ':');
  }
  EXPECT_EQ(doc->key_end(doc->root()), 0U);
}

// Error texts can repeat a refused value; the type keeps them out of logs
// and wipes them with the request.
static_assert(!std::is_constructible_v<log::Value, decltype(Error::message)>);
static_assert(!std::is_constructible_v<log::Text, decltype(Error{}.to_string())>);
static_assert(std::is_same_v<decltype(ReadError::message), SecretString>);

TEST(JsonWriter, DoubleForms) {
  struct Case {
    double v;
    std::string_view wire;
    std::string_view plain;
  };
  const Case cases[] = {
      {3.0, "3.0", "3.0"},         {0.1, "0.1", "0.1"},          {1e16, "1e16", "10000000000000000.0"},
      {1.5e-7, "1.5e-7", "0.00000015"}, {0.0001, "0.0001", "0.0001"}, {-2.5, "-2.5", "-2.5"},
      {123456.0, "123456.0", "123456.0"}, {0.0, "0.0", "0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.v), c.wire);
    EXPECT_EQ(format_double_plain(c.v), c.plain);
  }
}

TEST(JsonUnion, TaggedObjectAndArrayForms) {
  auto r = from_json<Command>(R"({"text":"hi","method":"say"})");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(std::holds_alternative<Say>(*r));
  EXPECT_EQ(std::get<Say>(*r).text, "hi");
  EXPECT_EQ(to_json(*r), R"({"method":"say","text":"hi"})");

  auto a = from_json<Command>(R"(["say","yo"])");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<Say>(*a).text, "yo");

  auto p = from_json<Command>(R"({"method":"ping","x":[1,{"y":null}]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(to_json(*p), R"({"method":"ping"})");
}

TEST(JsonUnion, RefusalTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum Method at line 1 column 6"},
      {R"({"text":"a"})", "missing field `method` at line 1 column 12"},
      {R"([])", "missing field `method` at line 1 column 2"},
      {R"({"method":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
      {R"({"method":"Ping"})", "unknown variant `Ping`, expected one of `ping`, `say`, `item` at line 1 column 16"},
      {R"({"method":"say","method":"ping"})", "duplicate field `method` at line 1 column 24"},
      {R"({"method":"say"})", "missing field `text` at line 1 column 16"},
      {R"(["ping","x"])", "invalid length 1, expected 0 elements in sequence at line 1 column 12"},
      {R"(["say"])", "invalid length 0, expected struct variant Method::Say with 1 element at line 1 column 7"},
      {R"(["say","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 15"},
      {R"({"method":"item","name":"a","role":null})", "invalid type: null, expected string or map at line 1 column 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Command>(c.text), c.error) << c.text;
  // Held content accepts an empty object as the unit value.
  auto r = from_json<Command>(R"({"method":"item","name":"a","role":{"cli":{}}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(std::get<Item>(*r).role, Role::Cli);
}

TEST(JsonSecret, SecretOutputRoundTrips) {
  Say s{"s3cret"};
  SecretString out = to_json_secret(Command{s});
  EXPECT_EQ(out.view(), R"({"method":"say","text":"s3cret"})");
}

}  // namespace
}  // namespace tresk::base::json
