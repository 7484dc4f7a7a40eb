// The written forms of large answers against the value tree they stand for:
// the same bytes, whatever the document holds.

#include <gtest/gtest.h>

#include "tresk/mcp/dispatch.hpp"
#include "tresk/mcp/handlers.hpp"
#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/value.hpp"
#include "tresk/proto/meta.hpp"

namespace tresk::mcp {
namespace {

// What writing the pretty text of `compact` as a JSON string gives.
std::string pretty_literal_through_tree(std::string_view compact) {
  auto tree = parse(compact);
  EXPECT_TRUE(tree) << compact;
  return to_compact(Value(to_pretty(tree ? *tree : Value())));
}

TEST(PrettyStringLiteral, AgreesWithThePrettyWriterOfTheTree) {
  const std::string long_text(40, 'x');
  const std::vector<std::string> documents = {
      R"({})",
      R"([])",
      R"({"a":[],"b":{},"c":[{}],"d":[[]]})",
      R"({"b":1,"a":[true,false,null],"c":{"d":{"e":[1,-2,3.5,1e+300]}}})",
      R"(["plain","q\"uote","back\\slash","nl\nand\ttab","\u0001\u001f","\"\\\"","é — 日本 🎉"])",
      R"({"key \"with\" quotes\\":"v","":""})",
      // Strings around the eight- and sixteen-byte steps, with a quote or a
      // backslash at each place, and a long string at the very end.
      R"(["1234567","12345678","123456789","123456789012345","1234567890123456","12345678901234567"])",
      R"(["1234567\"","12345678\\","\"23456789012345678","1234567890123456\n"])",
      "[\"" + long_text + "\"]",
      "\"" + long_text + "\"",
      R"("top")",
      R"(7)",
      R"(null)",
  };
  for (const auto& d : documents) {
    // Our writer's compact form: keys sorted, numbers in its spelling.
    auto tree = parse(d);
    ASSERT_TRUE(tree) << d;
    const std::string compact = to_compact(*tree);
    EXPECT_EQ(pretty_string_literal(compact), pretty_literal_through_tree(compact)) << compact;
  }
  // Deep enough that the indentation outgrows the first buffer.
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "{\"k\":[";
  deep += "\"" + long_text + "\"";
  for (int i = 0; i < 60; ++i) deep += "]}";
  EXPECT_GT(to_pretty(*parse(deep)).size(), 4 * deep.size());
  EXPECT_EQ(pretty_string_literal(deep), pretty_literal_through_tree(deep));
}

proto::SecretMeta full_meta() {
  proto::SecretMeta m;
  m.name = "STRIPE \"live\"";
  m.kind = proto::SecretKind::Login;
  m.scope = "billing";
  m.created_at = "2025-01-02T03:04:05Z";
  m.last_used_at = "2025-02-01T00:00:00Z";
  m.purpose = "payments — prod\nsecond line";
  m.tags = {"prod", "ci"};
  m.env = proto::SecretEnv::Prod;
  m.tier = proto::SecretTier::Paid;
  m.rotation = proto::RotationSchedule{30, "2025-01-01T00:00:00Z", "2025-01-31T00:00:00Z", -5};
  m.never_reveal = true;
  m.approval = proto::ApprovalMode::Ask;
  m.allowed_paths = {"/w/b", "/w/a"};
  m.inventory.provider = "stripe";
  m.inventory.project = "shop";
  m.inventory.usages = {proto::UsageRef{.platform = "vercel", .project_name = "web", .env = "prod"}};
  m.inventory.party_links = {proto::SecretPartyLink{.party_id = "p1", .role = proto::SecretPartyRole::Billing,
                                                    .primary = true}};
  m.inventory.project_ids = {"pr_2", "pr_1"};
  m.fields = {proto::SecretFieldMeta{"username", proto::FieldKind::Text, "User", 0},
              proto::SecretFieldMeta{"otp", proto::FieldKind::Totp, std::nullopt, 1}};
  m.expires_at = "2026-01-01";
  m.pinned = true;
  return m;
}

TEST(WrittenValue, RecordsWriteAsTheirValueTreeDoes) {
  const proto::SecretMeta bare;
  const proto::SecretMeta full = full_meta();
  for (const auto* m : {&bare, &full}) {
    EXPECT_EQ(to_compact(to_written(*m)), to_compact(to_value(*m)));
    EXPECT_EQ(to_pretty(to_written(*m)), to_pretty(to_value(*m)));
  }
}

// The pretty literal of {"secrets": [...]}, written from the records into a
// buffer that starts with `capacity` bytes of room.
std::string literal_of(const std::vector<proto::SecretMeta>& secrets, std::size_t capacity) {
  TextBuffer literal(capacity);
  PrettyLiteralWriter w(literal);
  w.begin_object();
  w.key("secrets");
  base::json::write_sorted(w, secrets);
  w.end_object();
  w.finish();
  return std::move(literal).take();
}

TEST(WrittenValue, ToolResultIsTheSameLineAsTheTreeForm) {
  const std::vector<proto::SecretMeta> secrets = {full_meta().redacted_for_model(), proto::SecretMeta{}};
  Array tree;
  for (const auto& m : secrets) tree.push_back(to_value(m));
  const Value expected = content_json(Value::object({{"secrets", Value(std::move(tree))}}));

  std::string compact = R"({"secrets":[)" + base::json::to_json_sorted(secrets[0]) + "," +
                        base::json::to_json_sorted(secrets[1]) + "]}";
  const Value both = content_json_written(literal_of(secrets, 0), compact);
  const Value written = content_json_written(std::move(compact));
  EXPECT_EQ(success_line(Value(7), written), success_line(Value(7), expected));
  EXPECT_EQ(success_line(Value(7), both), success_line(Value(7), expected));
}

// A result whose written values are large goes out as the texts it was made
// in: joined, the line is the tree form's, and the two large texts are the
// very buffers given (moved, never copied). Small ones are copied into one
// text. Ids of each kind frame it.
TEST(WrittenValue, LargeWrittenValuesAreLineTextsOfTheirOwn) {
  std::vector<proto::SecretMeta> secrets(300, full_meta().redacted_for_model());
  for (std::size_t i = 0; i < secrets.size(); ++i) secrets[i].name = "NAME_" + std::to_string(i);
  Array tree;
  for (const auto& m : secrets) tree.push_back(to_value(m));
  const Value expected = content_json(Value::object({{"secrets", Value(std::move(tree))}}));
  std::string compact = R"({"secrets":[)";
  for (std::size_t i = 0; i < secrets.size(); ++i) compact += (i == 0 ? "" : ",") + base::json::to_json_sorted(secrets[i]);
  compact += "]}";
  const std::string literal = literal_of(secrets, 0);
  ASSERT_GT(compact.size(), 32u * 1024);

  for (const Value& id : {Value(7), Value("a \"quoted\" id"), Value(nullptr), Value(-3)}) {
    SCOPED_TRACE(to_compact(id));
    const std::string tree_line =
        to_compact(Value::object({{"id", id}, {"jsonrpc", "2.0"}, {"result", expected}}));
    std::string lit = literal, cmp = compact;
    const char* const lit_at = lit.data();
    const char* const cmp_at = cmp.data();
    const Line line = success_line(id, content_json_written(std::move(lit), std::move(cmp)));
    EXPECT_TRUE(line.joined() == tree_line);
    ASSERT_EQ(line.rest().size(), 4u);
    EXPECT_EQ(line.rest()[0].data(), lit_at);
    EXPECT_EQ(line.rest()[2].data(), cmp_at);

    const std::vector<proto::SecretMeta> one(secrets.begin(), secrets.begin() + 1);
    const Line small = success_line(id, content_json_written(literal_of(one, 0), R"({"secrets":[)" +
                                                                                     base::json::to_json_sorted(one[0]) + "]}"));
    EXPECT_TRUE(small.rest().empty());
    Array one_tree{to_value(one[0])};
    EXPECT_EQ(small.joined(), to_compact(Value::object({{"id", id},
                                                        {"jsonrpc", "2.0"},
                                                        {"result", content_json(Value::object(
                                                                       {{"secrets", Value(std::move(one_tree))}}))}})));
  }
}

// The literal written from the records is the one made from their compact
// text: escapes, text other than ASCII, ill-formed UTF-8, empty and nested
// containers, negative numbers, and a buffer too small to start with.
TEST(PrettyLiteralWriter, WritesTheLiteralOfTheCompactForm) {
  proto::SecretMeta odd = full_meta();
  odd.name = "back\\slash \"q\" \x01 tab\t";
  odd.purpose = std::string("bad \xff\xfe utf-8 and \xe2\x82 cut, then \xe2\x82\xac fine");
  odd.tags = {};
  odd.allowed_paths = {""};
  proto::SecretMeta empty_fields = full_meta();
  empty_fields.fields = {};
  empty_fields.rotation->days_remaining = 0;
  const std::vector<std::vector<proto::SecretMeta>> listings = {
      {}, {proto::SecretMeta{}}, {full_meta(), odd, empty_fields, proto::SecretMeta{}}};
  for (const auto& secrets : listings) {
    TextBuffer compact(64);
    {
      base::json::Writer<TextBuffer> w(compact);
      w.begin_object();
      w.plain_key("secrets");
      base::json::write_sorted(w, secrets);
      w.end_object();
    }
    const std::string compact_text = std::move(compact).take();
    for (std::size_t capacity : {0, 5, 1 << 16}) {
      EXPECT_EQ(literal_of(secrets, capacity), pretty_string_literal(compact_text)) << compact_text;
    }
  }
  // Scalars at the top and keys that need escapes.
  TextBuffer literal(0);
  PrettyLiteralWriter w(literal);
  w.begin_array();
  w.uint(18446744073709551615u);
  w.sint(-9223372036854775807 - 1);
  w.number(2.5);
  w.number(1e300);
  w.boolean(true);
  w.null();
  w.begin_object();
  w.key("k \"e\"y\n");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_array();
  w.finish();
  EXPECT_EQ(std::move(literal).take(),
            pretty_string_literal(R"([18446744073709551615,-9223372036854775808,2.5,1e300,true,null,{"k \"e\"y\n":[]}])"));
}

// secret_status's answer, written whole, and a written result's line,
// against the tree's: the same bytes for any vault path and request id.
TEST(StatusResult, IsTheTreesAnswerWrittenOnce) {
  const std::vector<std::string> paths = {
      "/home/u/.tresk/vault.tresk", "", "/tmp/a \"quoted\" \\ path\n\t\u0001", "/home/é — 日本 🎉/v"};
  const std::vector<Value> ids = {Value(0), Value(std::uint64_t{1} << 63), Value(-3), Value("req \"1\""), Value()};
  for (const auto& path : paths) {
    for (bool unlocked : {false, true}) {
      const proto::ipc::result::Status status{13, unlocked, path};
      const Value tree = content_json(
          Value::object({{"protocol_version", Value(status.protocol_version)}, {"unlocked", unlocked}, {"vault_path", path}}));
      for (const auto& id : ids) {
        EXPECT_EQ(success_line(id, handlers::status_result(status)), success_line(id, tree)) << path;
      }
    }
  }
}

// The listing's buffer starts at a guessed size: whether it grows or not,
// and whether a key is stored at once or a byte at a time, the text is
// the string writer's.
TEST(TextBuffer, HoldsTheWritersTextWhateverItsStartingSize) {
  proto::SecretMeta quoted = full_meta();
  quoted.purpose = "a \"quoted\" purpose\nwith a line feed and é";
  const std::vector<proto::SecretMeta> secrets = {full_meta(), quoted, proto::SecretMeta{}};
  const std::string expected = base::json::to_json_sorted(secrets);
  for (std::size_t capacity : {0, 1, 7, 64, 4096, 1 << 20}) {
    TextBuffer buffer(capacity);
    {
      base::json::Writer<TextBuffer> w(buffer);
      base::json::write_sorted(w, secrets);
    }
    EXPECT_EQ(std::move(buffer).take(), expected) << capacity;
  }
}

}  // namespace
}  // namespace tresk::mcp
