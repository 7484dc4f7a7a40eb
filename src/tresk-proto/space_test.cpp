/*
 * Pins the JSON forms of spaces and of the types around them: anchors, views, drafts, patches and
 * enums. Writer checks compare whole strings, so key order and left-out keys count as much as
 * values. Reader checks run tables of inputs through read_error, which yields "ok" for text that
 * reads and the exact message otherwise. Several tests also write a value and read it back, which
 * shows that nothing left out by the writer is lost. The tests share one builder of a minimal
 * space and no mutable state.
 */
#include "tresk/proto/space.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tresk/base/testing/json_read_error.hpp"
#include "tresk/base/json.hpp"

namespace tresk::proto {
namespace {

using base::json::from_json;
using base::json::to_json;
using base::testing::read_error;

// Fills the four fields the reader insists on: id, name, slug and created_at. Everything else
// stays at its default, so a test can set one field and see its effect alone.
Space minimal_space() {
  Space s;
  s.id = "3e7a1c2b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
  s.name = "Work";
  s.slug = "work";
  s.created_at = "2026-01-02T03:04:05Z";
  return s;
}

// Two rules meet here. Icon, color, order, anchor and confidential are written even at their
// defaults, while an empty include list and unset updated_at, device_id and deleted_at leave no
// key behind.
TEST(SpaceJson, WriterKeyOrderAndOmissions) {
  EXPECT_EQ(to_json(minimal_space()),
            R"({"id":"3e7a1c2b-4d5e-4f60-8a9b-0c1d2e3f4a5b","name":"Work","slug":"work","icon":"box",)"
            R"("color":"neutral","order":0,"anchor":{"kind":"manual"},"confidential":false,)"
            R"("created_at":"2026-01-02T03:04:05Z"})");

  // Sets every field the minimal space leaves out of its text, so that all thirteen keys appear
  // and their order is fixed.
  Space full = minimal_space();
  full.icon = SpaceIcon::Moon;
  full.color = SpaceColor::Iris;
  // The largest u32, 2^32 - 1; the reader test below refuses 4294967296, the next integer.
  full.order = 4294967295u;
  full.anchor = PartyAnchor{"party-1"};
  full.include = {"API_KEY", "DB_URL"};
  full.confidential = true;
  full.updated_at = "2026-01-03T00:00:00.123Z";
  full.device_id = "dev";
  full.deleted_at = "2026-01-04T00:00:00Z";
  EXPECT_EQ(to_json(full),
            R"({"id":"3e7a1c2b-4d5e-4f60-8a9b-0c1d2e3f4a5b","name":"Work","slug":"work","icon":"moon",)"
            R"("color":"iris","order":4294967295,"anchor":{"kind":"party","party_id":"party-1"},)"
            R"("include":["API_KEY","DB_URL"],"confidential":true,"created_at":"2026-01-02T03:04:05Z",)"
            R"("updated_at":"2026-01-03T00:00:00.123Z","device_id":"dev","deleted_at":"2026-01-04T00:00:00Z"})");

  // Reading back must give an equal space in both forms. For the minimal one this proves that a
  // key the writer omits returns as the same default.
  for (const Space& s : {minimal_space(), full}) {
    auto back = from_json<Space>(to_json(s));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, s);
  }
}

// A default anchor is manual. The other kinds carry exactly one key beside the tag, and its name
// depends on the kind.
TEST(SpaceAnchorJson, WriterForms) {
  EXPECT_EQ(to_json(SpaceAnchor{}), R"({"kind":"manual"})");
  EXPECT_EQ(to_json(SpaceAnchor{PartyAnchor{"p"}}), R"({"kind":"party","party_id":"p"})");
  EXPECT_EQ(to_json(SpaceAnchor{ProjectAnchor{"j"}}), R"({"kind":"project","project_id":"j"})");
  // Inside a rule an unset field is written as null, unlike the optional fields of a space, which
  // are omitted.
  EXPECT_EQ(to_json(SpaceAnchor{FilterAnchor{}}),
            R"({"kind":"filter","rule":{"provider":null,"project":null,"client":null,"env":null,"tier":null}})");
  ListFilter rule;
  rule.provider = "stripe";
  rule.env = SecretEnv::Prod;
  EXPECT_EQ(to_json(SpaceAnchor{FilterAnchor{rule}}),
            R"({"kind":"filter","rule":{"provider":"stripe","project":null,"client":null,"env":"prod","tier":null}})");
}

// The tag picks the alternative, and only that alternative's key is looked at: a project anchor
// with "rule":5 still reads, though 5 is no rule.
TEST(SpaceAnchorJson, Reader) {
  struct Case {
    std::string_view json;
    std::string_view outcome;
  };
  // Tags are matched by exact case, so "Manual" is unknown. A repeated key is refused even when
  // both values agree, as with the two manual kinds. Without a tag the error names `kind`, even if
  // party_id is present. Strings, null and booleans are refused by type before any key is sought.
  const Case cases[] = {
      {R"({"kind":"manual"})", "ok"},
      {R"({"kind":"manual","party_id":"x"})", "ok"},  // other keys of a manual anchor are ignored
      {R"({"party_id":"x","kind":"party"})", "ok"},   // the tag may stand anywhere
      {R"({"kind":"project","project_id":"j","rule":5})", "ok"},
      {R"({"kind":"filter","rule":{}})", "ok"},
      {R"({"kind":"party"})", "missing field `party_id`"},
      {R"({"kind":"project"})", "missing field `project_id`"},
      {R"({"kind":"filter"})", "missing field `rule`"},
      {R"({"party_id":"x"})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"manual","kind":"manual"})", "duplicate field `kind`"},
      {R"({"kind":"party","party_id":"a","party_id":"b"})", "duplicate field `party_id`"},
      {R"({"kind":"Manual"})", "unknown variant `Manual`, expected one of `manual`, `party`, `project`, `filter`"},
      {R"({"kind":"space"})", "unknown variant `space`, expected one of `manual`, `party`, `project`, `filter`"},
      {R"({"kind":"party","party_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"kind":"filter","rule":{"env":"production"}})",
       "unknown variant `production`, expected one of `dev`, `staging`, `prod`"},
      {R"("manual")", "invalid type: string \"manual\", expected internally tagged enum SpaceAnchor"},
      {R"(null)", "invalid type: null, expected internally tagged enum SpaceAnchor"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum SpaceAnchor"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SpaceAnchor>(c.json), c.outcome) << c.json;

  // The key comes before the tag and a key of another kind follows it, so the reader has to cope
  // with data met before the kind is known and still end with party x.
  auto party = from_json<SpaceAnchor>(R"({"party_id":"x","kind":"party","project_id":"y"})");
  ASSERT_TRUE(party);
  EXPECT_EQ(*party, SpaceAnchor{PartyAnchor{"x"}});
  // An unknown key inside the rule is skipped as well, and fields not named there stay empty.
  auto filter = from_json<SpaceAnchor>(R"({"kind":"filter","rule":{"client":"acme","tier":"paid","bogus":1}})");
  ASSERT_TRUE(filter) << filter.error().to_string();
  // std::get throws if the anchor holds another alternative, so a wrong kind fails the test here.
  const auto& rule = std::get<FilterAnchor>(*filter).rule;
  EXPECT_EQ(rule.client, std::optional<std::string>("acme"));
  EXPECT_EQ(rule.tier, std::optional<SecretTier>(SecretTier::Paid));
  EXPECT_FALSE(rule.provider);
}

TEST(SpaceJson, ReaderDefaultsAndRefusals) {
  // The required keys stand in reverse order, with an unknown key x and a null updated_at: order
  // is free, strangers are skipped, and null counts as unset for an optional field.
  auto s = from_json<Space>(R"({"created_at":"t","slug":"s","name":"N","id":"i","updated_at":null,"x":[]})");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->icon, SpaceIcon::Box);
  EXPECT_EQ(s->color, SpaceColor::Neutral);
  EXPECT_EQ(s->order, 0u);
  EXPECT_EQ(s->anchor, SpaceAnchor{ManualAnchor{}});
  EXPECT_TRUE(s->include.empty());
  EXPECT_FALSE(s->confidential);
  EXPECT_FALSE(s->updated_at);

  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // A default stands in for an absent key and not for null: include, anchor and icon may be left
  // out, yet null is refused for each. The third case supplies every earlier optional key and
  // still fails on slug. The order values miss u32 on either side, -1 and 4294967296, or are not
  // integers, 1.5.
  const Case cases[] = {
      {R"({"name":"N","slug":"s","created_at":"t"})", "missing field `id`"},
      {R"({"id":"i","slug":"s","created_at":"t"})", "missing field `name`"},
      {R"({"id":"i","name":"N","icon":"code","color":"sky","order":1,"anchor":{"kind":"manual"},)"
       R"("include":["a"],"confidential":true,"created_at":"t"})",
       "missing field `slug`"},
      {R"({"id":"i","name":"N","slug":"s"})", "missing field `created_at`"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","anchor":"manual"})",
       "invalid type: string \"manual\", expected internally tagged enum SpaceAnchor"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","icon":"Box"})",
       "unknown variant `Box`, expected one of `box`, `building`, `person`, `code`, `server`, `wallet`, `flask`, "
       "`moon`"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","order":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","order":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","include":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","slug":"t"})", "duplicate field `slug`"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","anchor":null})",
       "invalid type: null, expected internally tagged enum SpaceAnchor"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","icon":null})",
       "invalid type: null, expected string or map"},
      {R"({"id":"i","name":"N","slug":"s","created_at":"t","order":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Space>(c.json), c.error) << c.json;
}

// An array gives fields by position, so a short one is judged by the first required position it
// fails to reach, and the message reports that position and not the array's own length.
TEST(SpaceJson, ArrayForm) {
  // Each read in this test is given this reader; the other tests here pass none.
  const base::json::Reader held{nullptr, true};
  auto space = from_json<Space>(R"(["i","N","n"])", held);
  ASSERT_FALSE(space);
  // Three elements cover id, name and slug. Positions 3 to 8, icon to confidential, have defaults,
  // so the read first fails at position 9, created_at.
  EXPECT_EQ(space.error().message, "invalid length 9, expected struct Space with 13 elements");
  // Ten elements end with created_at; the three optional fields after it may be missing.
  auto ok = from_json<Space>(R"(["i","N","n","code","sky",2,{"kind":"project","project_id":"p"},[],false,"t"])", held);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->anchor, SpaceAnchor{ProjectAnchor{"p"}});

  auto view = from_json<SpaceView>(R"(["i"])", held);
  ASSERT_FALSE(view);
  // The name at position 1 is optional, so the first gap that matters is order at position 2.
  EXPECT_EQ(view.error().message, "invalid length 2, expected struct SpaceView with 4 elements");
  // Null fills the optional name's place so that 5 lands on order; confidential, the last field,
  // falls back to its default.
  auto v = from_json<SpaceView>(R"(["i",null,5])", held);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->order, 5u);

  // An empty patch in array form changes nothing.
  auto patch = from_json<SpacePatch>("[]", held);
  ASSERT_TRUE(patch) << patch.error().to_string();
  EXPECT_TRUE(patch->is_empty());
}

TEST(SpaceEnumsJson, Spellings) {
  EXPECT_EQ(*from_json<SpaceIcon>(R"("box")"), SpaceIcon::Box);
  // An enum value may also be a map with its spelling as the single key and null as the value. Two
  // keys are refused below, even though both are valid spellings.
  EXPECT_EQ(*from_json<SpaceIcon>(R"({"box":null})"), SpaceIcon::Box);
  EXPECT_EQ(*from_json<SpaceIcon>(R"("flask")"), SpaceIcon::Flask);
  EXPECT_EQ(read_error<SpaceIcon>(R"("Box")"),
            "unknown variant `Box`, expected one of `box`, `building`, `person`, `code`, `server`, `wallet`, "
            "`flask`, `moon`");
  EXPECT_EQ(read_error<SpaceIcon>(R"({"box":null,"moon":null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_error<SpaceIcon>(R"(3)"), "invalid type: integer `3`, expected string or map");

  EXPECT_EQ(*from_json<SpaceColor>(R"("rust")"), SpaceColor::Rust);
  EXPECT_EQ(read_error<SpaceColor>(R"("Neutral")"),
            "unknown variant `Neutral`, expected one of `neutral`, `sky`, `moss`, `amber`, `rust`, `iris`");
  EXPECT_EQ(read_error<SpaceColor>(R"("grey")"),
            "unknown variant `grey`, expected one of `neutral`, `sky`, `moss`, `amber`, `rust`, `iris`");

  EXPECT_EQ(*from_json<EntityKind>(R"("project")"), EntityKind::Project);
  EXPECT_EQ(*from_json<EntityKind>(R"({"party":null})"), EntityKind::Party);
  // With two variants the message joins them with "or"; the longer enums above say "one of".
  EXPECT_EQ(read_error<EntityKind>(R"("space")"), "unknown variant `space`, expected `party` or `project`");
  EXPECT_EQ(read_error<EntityKind>(R"("Party")"), "unknown variant `Party`, expected `party` or `project`");
  EXPECT_EQ(to_json(EntityKind::Project), R"("project")");

  // Spellings follow the enumerators one for one.
  EXPECT_EQ(to_json(SpaceIcon::Building), R"("building")");
  EXPECT_EQ(to_json(SpaceIcon::Wallet), R"("wallet")");
  EXPECT_EQ(to_json(SpaceColor::Moss), R"("moss")");
  EXPECT_EQ(to_json(SpaceColor::Amber), R"("amber")");
}

// Order, include and anchor are all set, yet only order reaches the view. Turning confidential on
// then removes the name key entirely, where null would still have shown a field, and leaves id and
// order as they were.
TEST(SpaceView, FromWithholdsTheNameOfAConfidentialSpace) {
  Space s = minimal_space();
  s.order = 3;
  s.include = {"A"};
  s.anchor = ProjectAnchor{"proj"};
  EXPECT_EQ(to_json(SpaceView::from(s)),
            R"({"id":"3e7a1c2b-4d5e-4f60-8a9b-0c1d2e3f4a5b","name":"Work","order":3,"confidential":false})");
  s.confidential = true;
  EXPECT_EQ(to_json(SpaceView::from(s)),
            R"({"id":"3e7a1c2b-4d5e-4f60-8a9b-0c1d2e3f4a5b","order":3,"confidential":true})");
}

TEST(SpaceView, Reader) {
  auto v = from_json<SpaceView>(R"({"order":2,"id":"i"})");
  ASSERT_TRUE(v) << v.error().to_string();
  // Name and confidential were both absent: the first becomes empty, the second false.
  EXPECT_EQ(*v, (SpaceView{"i", std::nullopt, 2, false}));
  auto named = from_json<SpaceView>(R"({"id":"i","name":"Work","order":0,"confidential":false,"slug":"work"})");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, std::optional<std::string>("Work"));
  // Confidential is absent here too, but the error names order, since only order and id are
  // required. The last check shows that confidential may be left out but not be null.
  EXPECT_EQ(read_error<SpaceView>(R"({"id":"i","name":"n"})"), "missing field `order`");
  EXPECT_EQ(read_error<SpaceView>(R"({"order":1})"), "missing field `id`");
  EXPECT_EQ(read_error<SpaceView>(R"({"id":"i","order":1,"confidential":null})"),
            "invalid type: null, expected a boolean");
}

// A draft needs nothing but a name; icon, color and anchor fall back to box, neutral and manual.
TEST(SpaceDraft, ReaderAndWriter) {
  auto bare = from_json<SpaceDraft>(R"({"name":"Work"})");
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_EQ(*bare, (SpaceDraft{"Work", SpaceIcon::Box, SpaceColor::Neutral, ManualAnchor{}}));

  // Keys that belong to a space but not to a draft are ignored.
  auto extra = from_json<SpaceDraft>(R"({"name":"W","order":9,"confidential":true,"include":["A"],"slug":"x"})");
  ASSERT_TRUE(extra) << extra.error().to_string();
  EXPECT_EQ(*extra, (SpaceDraft{"W", SpaceIcon::Box, SpaceColor::Neutral, ManualAnchor{}}));

  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // Null is refused for each field, in contrast to a patch, where null means no change. A fault
  // inside the anchor comes through with the same text as when an anchor is read alone.
  const Case cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"icon":"box"})", "missing field `name`"},
      {R"({"name":"W","icon":null})", "invalid type: null, expected string or map"},
      {R"({"name":"W","color":null})", "invalid type: null, expected string or map"},
      {R"({"name":"W","anchor":null})", "invalid type: null, expected internally tagged enum SpaceAnchor"},
      {R"({"name":"W","anchor":{"kind":"party"}})", "missing field `party_id`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SpaceDraft>(c.json), c.error) << c.json;

  SpaceDraft d{"Work", SpaceIcon::Code, SpaceColor::Sky, ProjectAnchor{"p"}};
  EXPECT_EQ(to_json(d), R"({"name":"Work","icon":"code","color":"sky","anchor":{"kind":"project","project_id":"p"}})");
  EXPECT_EQ(*from_json<SpaceDraft>(to_json(d)), d);
  // Defaults are spelled out when a draft is written, so a draft made from a name alone still
  // gives four keys.
  EXPECT_EQ(to_json(SpaceDraft{"W"}), R"({"name":"W","icon":"box","color":"neutral","anchor":{"kind":"manual"}})");
}

// A patch records which fields were given. Absent and null both mean no change for the
// single-valued fields, and unknown keys such as slug do not make a patch count as non-empty.
TEST(SpacePatch, ReaderAndWriter) {
  auto empty = from_json<SpacePatch>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_empty());
  EXPECT_EQ(to_json(*empty), "{}");

  auto nulls = from_json<SpacePatch>(
      R"({"name":null,"icon":null,"color":null,"order":null,"anchor":null,"confidential":null,"slug":"x"})");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_TRUE(nulls->is_empty());

  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // The two include lists are plain sequences and not optional values, so null is refused for them
  // although it passes for order or anchor. For order, 1.0 is refused despite being whole, because
  // a number written with a fraction is read as floating point.
  const Case cases[] = {
      {R"({"order":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"order":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"order":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"add_include":null})", "invalid type: null, expected a sequence"},
      {R"({"remove_include":"A"})", "invalid type: string \"A\", expected a sequence"},
      {R"({"add_include":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"icon":"Box"})",
       "unknown variant `Box`, expected one of `box`, `building`, `person`, `code`, `server`, `wallet`, `flask`, "
       "`moon`"},
      {R"({"anchor":"manual"})", "invalid type: string \"manual\", expected internally tagged enum SpaceAnchor"},
      {R"({"confidential":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"order":1,"order":2})", "duplicate field `order`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<SpacePatch>(c.json), c.error) << c.json;

  auto top = from_json<SpacePatch>(R"({"order":4294967295,"add_include":["A","B"],"anchor":{"kind":"manual"}})");
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(top->order, std::optional<std::uint32_t>(4294967295u));
  // A manual anchor in a patch is a real change and differs from an empty optional, which would
  // leave the space's anchor alone.
  EXPECT_EQ(top->anchor, std::optional<SpaceAnchor>(ManualAnchor{}));

  SpacePatch p;
  p.name = "Renamed";
  p.color = SpaceColor::Amber;
  // Zero here and false below equal the defaults of a space but are still written: being set is
  // what counts, not the value. Icon, anchor and add_include were never set, so their keys are
  // absent from the expected text.
  p.order = 0;
  p.remove_include = {"OLD"};
  p.confidential = false;
  EXPECT_EQ(to_json(p), R"({"name":"Renamed","color":"amber","order":0,"remove_include":["OLD"],"confidential":false})");
  // Holds only if the reader keeps a set zero or false apart from an unset field.
  EXPECT_EQ(*from_json<SpacePatch>(to_json(p)), p);
  EXPECT_FALSE(p.is_empty());
}

}  // namespace
}  // namespace tresk::proto
