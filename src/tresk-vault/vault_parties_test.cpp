/*
 * Checks how the vault creates, reads, updates, lists and deletes parties, along with the two
 * helpers that normalise optional fields. Tests change parties through the vault and then look at
 * the returned value, at the file text, or at what reopen() reads back, which tells a change in
 * memory from one that was saved. Unchanged file text stands for "nothing was saved", because even
 * an update with no changes seals the record anew.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity_test_support.hpp"
#include "tresk/base/json.hpp"
#include "tresk/vault/entities.hpp"

namespace tresk::vault {
namespace {

using proto::Party;
using proto::PartyDraft;
using proto::PartyKind;
using proto::PartyPatch;
using testing::names;
using testing::VaultFixture;

// Fills in just the kind and name; tests set the optional fields they need on the result.
PartyDraft draft(std::string name, PartyKind kind = PartyKind::Organization) {
  PartyDraft d;
  d.kind = kind;
  d.name = std::move(name);
  return d;
}

TEST(EntityHelpers, NormEntityOptAndApplyPartyScalar) {
  EXPECT_EQ(norm_entity_opt(std::nullopt), std::nullopt);
  EXPECT_EQ(norm_entity_opt(" \u00a0\t"), std::nullopt);  // Unicode white space only
  EXPECT_EQ(norm_entity_opt("  Acme Ltd \n"), "Acme Ltd");

  std::optional<std::string> field = "old";
  apply_party_scalar(field, "new", true);  // the flag wins over a value
  EXPECT_EQ(field, std::nullopt);
  field = "old";
  apply_party_scalar(field, "   ", false);  // blanks remove too
  EXPECT_EQ(field, std::nullopt);
  field = "old";
  // No value and no flag means "leave as is", which is how a patch skips a field.
  apply_party_scalar(field, std::nullopt, false);
  EXPECT_EQ(field, "old");
  apply_party_scalar(field, " x ", false);
  EXPECT_EQ(field, "x");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class PartyTest : public VaultFixture {};

TEST_F(PartyTest, CreateNormalisesAndPersists) {
  PartyDraft d = draft("  Acme  ");
  d.legal_name = "   ";
  d.email = " Ops@Acme.example ";
  auto made = vault().create_party(d);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->name, "Acme");
  EXPECT_EQ(made->legal_name, std::nullopt);
  EXPECT_EQ(made->email, "Ops@Acme.example");  // case kept, form unchecked
  EXPECT_TRUE(base::is_uuid_v4(made->id));
  EXPECT_EQ(made->created_at, made->updated_at);
  EXPECT_EQ(made->device_id, vault().device_id());
  const std::string json = base::json::to_json(*made);
  // For a party that has never been merged, the alias and merge fields are left out of the JSON
  // altogether.
  EXPECT_EQ(json.find("aliases"), std::string::npos);
  EXPECT_EQ(json.find("merged_into"), std::string::npos);
  EXPECT_EQ(json.find("merged_ids"), std::string::npos);

  auto read = reopen().get_party(made->id);
  ASSERT_TRUE(read);
  // Compares the whole party after a round trip through the file, so a field lost in sealing or
  // saving would show.
  EXPECT_EQ(*read, *made);
}

TEST_F(PartyTest, SameNameTwiceMakesTwoParties) {
  auto a = vault().create_party(draft("Acme"));
  auto b = vault().create_party(draft("Acme"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(reopen().list_parties()->size(), 2u);
}

// Both ways to set a name refuse a blank one with the same message, and neither touches the file
// or the stored name.
TEST_F(PartyTest, BlankNameIsRefusedAndNothingIsWritten) {
  auto a = vault().create_party(draft("Acme"));
  ASSERT_TRUE(a);
  const std::string before = file_text();

  auto made = vault().create_party(draft(" \t "));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "invalid input: party name cannot be empty");

  PartyPatch p;
  p.name = "  ";
  auto updated = vault().update_party(a->id, p);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "invalid input: party name cannot be empty");
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(vault().get_party(a->id)->name, "Acme");
}

// Each field takes a different path through the patch: name is trimmed and replaced, email is
// cleared by its flag, title is removed by blanks, domain is filled in, and phone is not mentioned
// and so stays.
TEST_F(PartyTest, UpdateAppliesFlagsAndBlanks) {
  PartyDraft d = draft("Acme");
  d.title = "CTO";
  d.email = "a@acme.example";
  d.phone = "+1 555";
  auto a = vault().create_party(d);
  ASSERT_TRUE(a);

  PartyPatch p;
  p.name = "  Acme Corp ";
  p.email = "b@acme.example";
  p.clear_email = true;  // wins over the value
  p.title = "   ";        // blanks remove
  p.domain = " acme.example ";
  auto u = vault().update_party(a->id, p);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->name, "Acme Corp");
  EXPECT_EQ(u->email, std::nullopt);
  EXPECT_EQ(u->title, std::nullopt);
  EXPECT_EQ(u->domain, "acme.example");
  EXPECT_EQ(u->phone, "+1 555");
  EXPECT_TRUE(u->aliases.empty());  // the old name is not kept
  EXPECT_EQ(u->created_at, a->created_at);
  EXPECT_EQ(reopen().get_party(a->id).value(), *u);
}

TEST_F(PartyTest, EmptyPatchStillStampsAndSaves) {
  auto a = vault().create_party(draft("Acme"));
  ASSERT_TRUE(a);
  const std::string before = file_text();
  auto u = vault().update_party(a->id, PartyPatch{});
  ASSERT_TRUE(u);
  EXPECT_NE(file_text(), before);  // re-sealed under a fresh data key and saved
  // Takes the created party and changes updated_at alone, so the comparison shows that nothing
  // else moved.
  Party expected = *a;
  expected.updated_at = u->updated_at;
  EXPECT_EQ(*u, expected);
}

TEST_F(PartyTest, IdsAreExactText) {
  auto a = vault().create_party(draft("Acme"));
  ASSERT_TRUE(a);
  std::string upper = a->id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Three near misses: a trailing space, other letter case, and the party's name in place of its
  // id. Lookup neither trims nor folds the text, and the error repeats the id exactly as given.
  for (const std::string& id : {a->id + " ", upper, std::string("Acme")}) {
    auto got = vault().get_party(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().message(), "secret not found: " + id);
    EXPECT_EQ(vault().update_party(id, PartyPatch{}).error().kind(), VaultError::Kind::NotFound);
    EXPECT_EQ(vault().delete_party(id).error().kind(), VaultError::Kind::NotFound);
  }
}

// After deletion the party is hidden from listing, reading and updating, while its record is still
// counted in parties().
TEST_F(PartyTest, DeleteMarksAndIsIdempotent) {
  auto a = vault().create_party(draft("Acme"));
  auto b = vault().create_party(draft("Beta"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(vault().delete_party(a->id));

  reopen();
  EXPECT_EQ(names(*vault().list_parties()), std::vector<std::string>{"Beta"});
  EXPECT_EQ(vault().get_party(a->id).error().message(), "secret not found: " + a->id);
  EXPECT_EQ(vault().update_party(a->id, PartyPatch{}).error().message(), "secret not found: " + a->id);
  EXPECT_EQ(vault().parties().size(), 2u);  // the record stays as a mark

  const std::string before = file_text();
  EXPECT_TRUE(vault().delete_party(a->id));
  EXPECT_EQ(file_text(), before);  // no-op, not saved
}

// The update replaces the record where it stands, so A, renamed to Z, stays in front and is
// neither moved to the end nor sorted by name.
TEST_F(PartyTest, ListKeepsCreationOrderAcrossUpdates) {
  auto a = vault().create_party(draft("A"));
  ASSERT_TRUE(vault().create_party(draft("B")));
  ASSERT_TRUE(vault().create_party(draft("C")));
  PartyPatch p;
  p.name = "Z";
  ASSERT_TRUE(vault().update_party(a->id, p));
  EXPECT_EQ(names(*reopen().list_parties()), (std::vector<std::string>{"Z", "B", "C"}));
}

TEST_F(PartyTest, OneUnreadableRecordFailsTheListing) {
  auto a = vault().create_party(draft("Acme"));
  ASSERT_TRUE(a);
  // The bad record goes in beside a good one. Listing opens both and fails, while the lookup by id
  // further down still succeeds.
  put_unreadable("parties");
  auto listed = vault().list_parties();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), VaultError::Kind::Crypto);
  // Reading another party by id does not open the bad record.
  EXPECT_TRUE(vault().get_party(a->id));
}

// Pins down that a failed save is reported but not rolled back for a single party, unlike a merge,
// which restores the earlier records.
TEST_F(PartyTest, FailedSaveKeepsTheChangeInMemory) {
  auto a = vault().create_party(draft("Acme"));
  ASSERT_TRUE(a);
  {
    base::fs::testing::ScopedFault fault(base::fs::testing::Step::rename);
    auto made = vault().create_party(draft("Beta"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), VaultError::Kind::Io);
  }
  // Memory holds Acme and the unsaved Beta, which makes two; the file, read again by the next
  // line, has just Acme.
  EXPECT_EQ(vault().list_parties()->size(), 2u);
  EXPECT_EQ(reopen().list_parties()->size(), 1u);
}

}  // namespace
}  // namespace tresk::vault
