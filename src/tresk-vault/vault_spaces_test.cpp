/*
 * Covers the life of a space record from creation through patching to deletion, along with the
 * rules for order, names and references. Changes go through create_space, update_space and
 * delete_space, and many tests read the result through reopen(), so that it has to come from the
 * saved file. The tests rely on spaces being found by slug, which is why a space made as "Alpha"
 * is later patched as "alpha".
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "entity_test_support.hpp"
#include "tresk/base/log.hpp"

namespace tresk::vault {
namespace {

using proto::Space;
using proto::SpaceDraft;
using proto::SpacePatch;
using testing::names;
using testing::VaultFixture;

// Fills in the name alone; the other fields keep the defaults of SpaceDraft.
SpaceDraft draft(std::string name) {
  SpaceDraft d;
  d.name = std::move(name);
  return d;
}

class SpaceTest : public VaultFixture {};

TEST_F(SpaceTest, OrderStartsAtZeroAndFollowsTheLargest) {
  EXPECT_TRUE(vault().list_spaces().empty());
  auto a = vault().create_space(draft("Alpha"));
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->order, 0u);
  EXPECT_EQ(a->slug, "alpha");
  EXPECT_EQ(vault().create_space(draft("Beta"))->order, 1u);

  SpacePatch p;
  p.order = 10;
  ASSERT_TRUE(vault().update_space("alpha", p));
  // Alpha now stands at 10, so Gamma gets 11 and not 2, the number of existing spaces. Sorted by
  // order that makes Beta 1, Alpha 10, Gamma 11.
  EXPECT_EQ(reopen().create_space(draft("Gamma"))->order, 11u);
  EXPECT_EQ(names(vault().list_spaces()), (std::vector<std::string>{"Beta", "Alpha", "Gamma"}));
}

TEST_F(SpaceTest, OrderSaturatesAtTheTopOfTheRange) {
  auto a = vault().create_space(draft("Alpha"));
  ASSERT_TRUE(a);
  SpacePatch p;
  p.order = std::numeric_limits<std::uint32_t>::max();
  ASSERT_TRUE(vault().update_space(a->id, p));
  auto b = vault().create_space(draft("Beta"));
  ASSERT_TRUE(b);
  // Not wrapped round to 0, which would move it to the front of the rail.
  EXPECT_EQ(b->order, std::numeric_limits<std::uint32_t>::max());
  // Both spaces now share the largest order, so the name decides and Alpha stays ahead.
  EXPECT_EQ(names(reopen().list_spaces()), (std::vector<std::string>{"Alpha", "Beta"}));
}

// Upper case sorts before lower case in bytes, hence B, a, bb. The spaces are created in the order
// bb, a, B, so creation order alone could not give this result.
TEST_F(SpaceTest, EqualOrdersSortByNameBytes) {
  for (const char* n : {"bb", "a", "B"}) {
    auto s = vault().create_space(draft(n));
    ASSERT_TRUE(s) << n;
    SpacePatch p;
    p.order = 3;
    ASSERT_TRUE(vault().update_space(s->id, p));
  }
  EXPECT_EQ(names(reopen().list_spaces()), (std::vector<std::string>{"B", "a", "bb"}));
}

TEST_F(SpaceTest, NameRules) {
  struct Case {
    const char* name;
    const char* error;
  };
  // Two separate refusals: the first name is empty once trimmed, the second has characters but
  // none that could form a slug.
  for (const Case& c : {Case{"  ", "invalid input: space name cannot be empty"},
                        Case{" -- ", "invalid input: space name must contain at least one letter or digit"}}) {
    auto made = vault().create_space(draft(c.name));
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.error);
  }
  EXPECT_TRUE(vault().list_spaces().empty());
}

TEST_F(SpaceTest, DuplicateSlugUntilDeleted) {
  // "work!" and "  Work " both reduce to the slug "work". The message quotes the stored name of
  // the existing space, not the one just asked for.
  auto w = vault().create_space(draft("work!"));
  ASSERT_TRUE(w);
  auto dup = vault().create_space(draft("  Work "));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "invalid input: a space named 'work!' already exists (slug 'work')");

  // The deleted record still carries the slug, but only live spaces are compared, so the name can
  // be used again.
  ASSERT_TRUE(vault().delete_space("work"));
  auto again = reopen().create_space(draft("Work"));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->name, "Work");
  EXPECT_EQ(again->slug, "work");
}

TEST_F(SpaceTest, RenameRules) {
  auto home = vault().create_space(draft("Home"));
  auto work = vault().create_space(draft("Work"));
  ASSERT_TRUE(home && work);

  SpacePatch self;
  // The new spelling gives the same slug, "home", which belongs to the space being renamed and so
  // is no clash.
  self.name = "HOME";
  auto renamed = vault().update_space(home->id, self);
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->name, "HOME");
  EXPECT_EQ(renamed->slug, "home");

  SpacePatch onto;
  // The spaces around the name are trimmed before the check, as the quoted 'work' in the message
  // shows.
  onto.name = " work ";
  auto clash = vault().update_space("home", onto);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "invalid input: 'work' collides with the existing space 'Work'");
}

TEST_F(SpaceTest, ReferencesByIdSlugOrName) {
  auto s = vault().create_space(draft("My Space"));
  ASSERT_TRUE(s);
  // The last form differs in case, inner spacing and outer spaces, yet its slug is still
  // "my-space".
  for (const std::string& ref : {s->id, std::string("my-space"), std::string("My Space"), std::string(" MY  space ")}) {
    auto got = vault().get_space(ref);
    ASSERT_TRUE(got) << ref;
    EXPECT_EQ(got->id, s->id);
  }
  auto missing = vault().get_space("Other");
  ASSERT_FALSE(missing);
  // Spaces share the vault's general not-found error, so the text speaks of a secret.
  EXPECT_EQ(missing.error().message(), "secret not found: Other");
}

TEST_F(SpaceTest, IncludeListEdits) {
  auto s = vault().create_space(draft("Ops"));
  ASSERT_TRUE(s);
  SpacePatch add;
  // Trimming makes the first and third entries equal, the blank one is skipped, and BOTH is added
  // and then removed by the same patch. DB_URL and API_KEY remain, in the order given.
  add.add_include = {"  DB_URL ", "API_KEY", "DB_URL", "   ", "BOTH"};
  add.remove_include = {"BOTH"};
  auto u = vault().update_space("ops", add);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->include, (std::vector<std::string>{"DB_URL", "API_KEY"}));

  SpacePatch remove;
  remove.remove_include = {" DB_URL", "api_key"};  // exact text only
  EXPECT_EQ(vault().update_space("ops", remove)->include, (std::vector<std::string>{"DB_URL", "API_KEY"}));
  remove.remove_include = {"DB_URL"};
  EXPECT_EQ(vault().update_space("ops", remove)->include, (std::vector<std::string>{"API_KEY"}));
  EXPECT_EQ(reopen().get_space("ops")->include, (std::vector<std::string>{"API_KEY"}));
}

// No project with this id is created, so the test would fail if the anchor were looked up.
TEST_F(SpaceTest, AnchorsAreStoredUnchecked) {
  SpaceDraft d = draft("Client");
  d.anchor = proto::ProjectAnchor{"no-such-project"};
  d.icon = proto::SpaceIcon::Wallet;
  auto s = vault().create_space(d);
  ASSERT_TRUE(s) << s.error().message();
  auto read = reopen().get_space(s->id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->anchor, proto::SpaceAnchor(proto::ProjectAnchor{"no-such-project"}));
  EXPECT_EQ(read->icon, proto::SpaceIcon::Wallet);
  // Compares the whole record, so what create_space returned must match what was stored,
  // timestamps included.
  EXPECT_EQ(*read, *s);
}

TEST_F(SpaceTest, DeleteTwiceFailsTheSecondTime) {
  ASSERT_TRUE(vault().create_space(draft("Temp")));
  ASSERT_TRUE(vault().delete_space("Temp"));
  auto again = reopen().delete_space("Temp");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "secret not found: Temp");
  // Deletion leaves the marked record in place, so one entity remains although no space is listed.
  EXPECT_EQ(vault().entities().size(), 1u);
}

TEST_F(SpaceTest, UnreadableRecordIsSkippedWithOneWarning) {
  ASSERT_TRUE(vault().create_space(draft("Kept")));
  put_unreadable("entities");

  std::vector<std::string> lines;
  base::log::set_filter(base::log::Filter::at(base::log::Level::warn));
  // The sink holds a reference to lines and must be detached before that vector goes away. No
  // ASSERT stands between setting and clearing it, since an early return would leave it attached.
  base::log::testing::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  const auto spaces = vault().list_spaces();
  base::log::testing::set_sink({});
  base::log::set_filter(*base::log::Filter::parse(""));

  EXPECT_EQ(names(spaces), std::vector<std::string>{"Kept"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("skipping unreadable entity record"), std::string::npos);
  EXPECT_NE(lines[0].find("0badc0de-0000-4000-8000-000000000001"), std::string::npos);
  // One unreadable entity does not block new spaces, whereas an unreadable secret record makes
  // adding a secret fail.
  EXPECT_TRUE(vault().create_space(draft("Other")));
}

}  // namespace
}  // namespace tresk::vault
