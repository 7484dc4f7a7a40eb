/*
 * Checks merge_parties and merge_projects, which take a survivor id, the ids to absorb and a flag:
 * false returns a plan, true also carries it out and saves. The tests create entities and secrets
 * that refer to them, run the merge, and compare the returned plan, the sealed records in memory,
 * the file text and the values read back after reopen(). Equal envelopes and file text before and
 * after are the proof that a plan, a refusal or a failed save left nothing behind. Several tests
 * build on their own earlier merges, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entity_test_support.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/json.hpp"

namespace tresk::vault {
namespace {

using proto::Party;
using proto::PartyKind;
using proto::Project;
using proto::SecretPartyLink;
using proto::SecretPartyRole;
using testing::secret_body;
using testing::VaultFixture;

// The fixed linked_at makes links built from the same arguments equal, so a stored link can be
// compared as a whole with a freshly built one.
SecretPartyLink link(std::string party_id, SecretPartyRole role, bool primary = false) {
  SecretPartyLink l;
  l.party_id = std::move(party_id);
  l.role = role;
  l.primary = primary;
  l.linked_at = "2026-01-01T00:00:00Z";
  return l;
}

// Everything a merge could touch, to compare before and after.
struct Envelopes {
  // These are the sealed records, not the decrypted values. Sealing again gives a different record
  // even for the same contents, so the comparison also catches a needless re-seal.
  std::vector<VaultRecord> records, parties, entities;
  friend bool operator==(const Envelopes&, const Envelopes&) = default;
};
// The vectors are copied, so a snapshot does not follow later changes to the vault.
Envelopes envelopes(const Vault& v) { return {v.records(), v.parties(), v.entities()}; }

class PartyMergeTest : public VaultFixture {
 protected:
  // ASSERT_ macros return without a value and so cannot be used in a function that returns a
  // Party; ADD_FAILURE records the error text instead.
  Party party(std::string name, PartyKind kind = PartyKind::Organization) {
    proto::PartyDraft d;
    d.kind = kind;
    d.name = std::move(name);
    auto p = vault().create_party(d);
    if (!p) ADD_FAILURE() << p.error().message();
    return *p;
  }
  // With trashed set, the secret is stored with its deletion and purge times already in place, so
  // a test needs no separate delete step.
  std::string linked_secret(std::string name, std::vector<SecretPartyLink> links, bool trashed = false) {
    VaultSecretBody b = secret_body(std::move(name), "v");
    b.inventory.party_links = std::move(links);
    if (trashed) {
      b.deleted_at = "2026-02-01T00:00:00Z";
      b.purge_after = "2026-03-01T00:00:00Z";
    }
    return put_secret(std::move(b));
  }
  // Returns the list by value. An expression such as links_of("API")[0] refers into a temporary,
  // which lives long enough for the one EXPECT_EQ it stands in.
  std::vector<SecretPartyLink> links_of(std::string_view name) { return body_of(name).inventory.party_links; }
};

// The absorbed party is built so that one merge shows what can become of a field: its name turns
// into an alias, its legal_name loses to the survivor's, and its email fills a gap.
TEST_F(PartyMergeTest, PlanChangesNothingAndApplyDoesWhatItPlanned) {
  proto::PartyDraft sd;
  sd.name = "Acme";
  sd.legal_name = "Acme Ltd";
  auto survivor = *vault().create_party(sd);
  proto::PartyDraft ad;
  ad.name = "ACME Inc";
  ad.legal_name = "Acme Incorporated";
  ad.email = "ops@acme.example";
  auto absorbed = *vault().create_party(ad);
  linked_secret("API", {link(absorbed.id, SecretPartyRole::Owner)});
  // This secret already points at the survivor, so a merge has nothing to change in it and the
  // plan must not list it as affected.
  linked_secret("OTHER", {link(survivor.id, SecretPartyRole::Owner)});

  const Envelopes before = envelopes(vault());
  const std::string file_before = file_text();
  // An unknown id is no error. It is reported under already_merged while the merge goes on with
  // the other id.
  const std::vector<std::string> ids{absorbed.id, "no-such-id"};
  auto planned = vault().merge_parties(survivor.id, ids, false);
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(planned->survivor_id, survivor.id);
  EXPECT_EQ(planned->survivor_name, "Acme");
  EXPECT_EQ(planned->absorbed_ids, std::vector<std::string>{absorbed.id});
  EXPECT_EQ(planned->absorbed_names, std::vector<std::string>{"ACME Inc"});
  EXPECT_EQ(planned->affected_secrets, std::vector<std::string>{"API"});
  EXPECT_EQ(planned->kept_aliases, std::vector<std::string>{"ACME Inc"});
  EXPECT_EQ(planned->already_merged, std::vector<std::string>{"no-such-id"});
  // Only legal_name had a value on both sides, "Acme Ltd" against "Acme Incorporated". The email
  // is not listed because the survivor had none to prefer.
  EXPECT_EQ(planned->discarded_fields, std::vector<std::string>{"legal_name"});
  EXPECT_EQ(envelopes(vault()), before);
  EXPECT_EQ(file_text(), file_before);

  auto applied = vault().merge_parties(survivor.id, ids, true);
  ASSERT_TRUE(applied) << applied.error().message();
  // Applying returns the same plan for the same arguments on an unchanged vault, so a caller can
  // show the plan first and then apply it.
  EXPECT_EQ(*applied, *planned);

  // From here on the values come from the saved file, so the checks also cover that the merge was
  // written.
  reopen();
  auto s = vault().get_party(survivor.id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->legal_name, "Acme Ltd");           // kept, the other one discarded
  EXPECT_EQ(s->email, "ops@acme.example");        // gap filled
  EXPECT_EQ(s->aliases, std::vector<std::string>{"ACME Inc"});
  EXPECT_EQ(s->merged_ids, std::vector<std::string>{absorbed.id});
  EXPECT_EQ(vault().get_party(absorbed.id)->id, survivor.id);  // one-step redirect
  auto listed = vault().list_parties();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, survivor.id);
  EXPECT_EQ(links_of("API")[0].party_id, survivor.id);

  // The absorbed record stays, marked merged; deleting it is a no-op.
  auto raw = vault().decrypt_party(vault().parties()[1]);
  // decrypt_party opens the record as it stands, while get_party would follow the redirect and
  // return the survivor. Index 1 is the absorbed party because it was created second and the merge
  // leaves records in place.
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->merged_into, survivor.id);
  // A merged record is marked deleted as well, which is why list_parties() skips it and
  // delete_party() returns early for it.
  EXPECT_TRUE(raw->deleted_at);
  EXPECT_TRUE(vault().delete_party(absorbed.id));
  // Deleting through an absorbed party's id must not reach the survivor. Projects differ:
  // delete_project follows the redirect.
  EXPECT_TRUE(vault().get_party(survivor.id)->deleted_at == std::nullopt);

  // The JSON of a plan without discarded fields leaves the key out.
  MergePlan empty;
  EXPECT_EQ(base::json::to_json(empty).find("discarded_fields"), std::string::npos);
}

// The flag asks for a real merge, but one id has no record and the other is deleted, so there is
// nothing to absorb. The call still succeeds, leaves the file text alone and reports both ids in
// the order given.
TEST_F(PartyMergeTest, NothingAbsorbableChangesNothing) {
  auto s = party("S");
  auto gone = party("Gone");
  ASSERT_TRUE(vault().delete_party(gone.id));
  const std::string before = file_text();
  const std::vector<std::string> ids{"unknown", gone.id};
  auto plan = vault().merge_parties(s.id, ids, true);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->absorbed_ids.empty());
  EXPECT_EQ(plan->already_merged, ids);
  EXPECT_EQ(file_text(), before);
}

// Each case asks for the merge to be applied, so the unchanged file text afterwards shows that the
// checks run before anything is written.
TEST_F(PartyMergeTest, Refusals) {
  auto org = party("Org");
  auto other = party("Other");
  auto person = party("Pat", PartyKind::Person);
  const std::string before = file_text();

  struct Case {
    std::string survivor;
    std::vector<std::string> absorbed;
    std::string error;
  };
  // In the second case a valid id comes before the survivor's own id. One bad id refuses the whole
  // call, and the valid one is not absorbed either. Messages are compared in full, so a change of
  // wording must be made here too.
  const std::vector<Case> cases{
      {"missing", {other.id}, "secret not found: missing"},
      {org.id, {other.id, org.id}, "invalid input: cannot merge a party into itself"},
      {org.id,
       {person.id},
       "invalid input: 'Pat' is a person and 'Org' is a organization — an organization and a person are not the "
       "same entity. Merge each kind into its own."},
  };
  for (const Case& c : cases) {
    auto plan = vault().merge_parties(c.survivor, c.absorbed, true);
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error().message(), c.error);
  }
  EXPECT_EQ(file_text(), before);

  const std::vector<std::string> ids{other.id};
  // The same two parties merge without trouble once the arguments are right. This also sets up the
  // next check, which needs Other to be merged into Org.
  ASSERT_TRUE(vault().merge_parties(org.id, ids, true));
  const std::vector<std::string> back{org.id};
  // A merged party is refused as survivor even when just planning, so a caller learns of it before
  // applying.
  auto merged_survivor = vault().merge_parties(other.id, back, false);
  ASSERT_FALSE(merged_survivor);
  EXPECT_EQ(merged_survivor.error().message(),
            "invalid input: 'Other' was itself merged into another party — merge into that one instead");
}

// Traced in order: "acme" matches the survivor's name "Acme" and is dropped, "Beta" is new and
// kept, "BETA" matches the alias just kept and is dropped. The spelling met first is the one that
// stays.
TEST_F(PartyMergeTest, KeptAliasesFoldAsciiCase) {
  auto s = party("Acme");
  auto a = party("acme");   // the survivor's name in other case
  auto b = party("Beta");
  auto c = party("BETA");   // already kept from b
  const std::vector<std::string> ids{a.id, b.id, c.id};
  auto plan = vault().merge_parties(s.id, ids, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kept_aliases, std::vector<std::string>{"Beta"});
}

// The order of the ids decides. The survivor has no phone, so "111" from One fills the gap; "222"
// from Two then meets a filled field and is discarded. The plan names the field, not the lost
// value.
TEST_F(PartyMergeTest, ContactGapsFillFromTheFirstAbsorbed) {
  auto s = party("S");
  proto::PartyDraft d1, d2;
  d1.name = "One";
  d1.phone = "111";
  d2.name = "Two";
  d2.phone = "222";
  auto one = *vault().create_party(d1);
  auto two = *vault().create_party(d2);
  const std::vector<std::string> ids{one.id, two.id};
  auto plan = vault().merge_parties(s.id, ids, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->discarded_fields, std::vector<std::string>{"phone"});
  EXPECT_EQ(reopen().get_party(s.id)->phone, "111");
}

TEST_F(PartyMergeTest, RelinksFoldDuplicatesAndSkipInexactIds) {
  auto s = party("S");
  auto a = party("A");
  std::string upper = a.id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // After A becomes S the links read S/Owner, S/Billing, S/Owner. The third repeats the party and
  // role of the first and is dropped, so three links become two.
  linked_secret("FOLD", {link(a.id, SecretPartyRole::Owner, true), link(s.id, SecretPartyRole::Billing),
                         link(s.id, SecretPartyRole::Owner, false)});
  // Here both links end at the same party but with different roles, so neither is a duplicate and
  // both must stay.
  linked_secret("TWO_ROLES", {link(a.id, SecretPartyRole::Billing), link(s.id, SecretPartyRole::Owner)});
  linked_secret("UPPER", {link(upper, SecretPartyRole::Owner)});
  linked_secret("TRASHED", {link(a.id, SecretPartyRole::Account)}, true);

  const std::vector<std::string> ids{a.id};
  auto plan = vault().merge_parties(s.id, ids, true);
  ASSERT_TRUE(plan) << plan.error().message();
  // UPPER is missing because its id is not the exact text of A's id. TRASHED is missing because
  // the plan leaves out secrets in the trash, although their links are changed too, as checked
  // below.
  EXPECT_EQ(plan->affected_secrets, (std::vector<std::string>{"FOLD", "TWO_ROLES"}));

  reopen();
  auto fold = links_of("FOLD");
  ASSERT_EQ(fold.size(), 2u);
  EXPECT_EQ(fold[0], link(s.id, SecretPartyRole::Owner, true));  // first link's place and flag
  EXPECT_EQ(fold[1], link(s.id, SecretPartyRole::Billing));
  auto two = links_of("TWO_ROLES");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].party_id, s.id);
  EXPECT_EQ(two[0].role, SecretPartyRole::Billing);
  // Left alone: ids are compared as exact text, so the upper-case form does not refer to A.
  EXPECT_EQ(links_of("UPPER")[0].party_id, upper);
  EXPECT_EQ(links_of("TRASHED")[0].party_id, s.id);
  EXPECT_TRUE(body_of("TRASHED").deleted_at);  // still in the trash
  // A relinked secret carries the id of the device that did the merge.
  EXPECT_EQ(body_of("FOLD").device_id, vault().device_id());
}

// A goes into B, then B into S. Since get_party follows a single step, A's record must be changed
// to point at S; left pointing at B, it would lead to a record that is itself marked deleted.
TEST_F(PartyMergeTest, EarlierMergesAreShortenedToOneStep) {
  auto s = party("S");
  auto b = party("B");
  auto a = party("A");
  const std::vector<std::string> first{a.id};
  ASSERT_TRUE(vault().merge_parties(b.id, first, true));
  const std::vector<std::string> second{b.id};
  auto plan = vault().merge_parties(s.id, second, true);
  ASSERT_TRUE(plan);

  reopen();
  std::vector<std::string> expected{a.id, b.id};
  // The ids are random, so their order differs from run to run. The survivor's merged_ids are
  // expected in sorted order, not in merge order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(vault().get_party(s.id)->merged_ids, expected);
  EXPECT_EQ(vault().get_party(a.id)->id, s.id);
  EXPECT_EQ(vault().get_party(b.id)->id, s.id);
  // Looks at the stored merged_into of both absorbed records, not just at where a lookup ends up.
  for (const VaultRecord& r : vault().parties()) {
    auto p = *vault().decrypt_party(r);
    if (p.id != s.id) {
      EXPECT_EQ(p.merged_into, s.id) << p.name;
    }
  }
}

// The same id given twice is reported twice in absorbed_ids and absorbed_names, yet stored once in
// merged_ids. A deleted survivor is accepted and the merge goes through.
TEST_F(PartyMergeTest, DuplicateIdsAndDeletedSurvivor) {
  auto s = party("S");
  auto a = party("A");
  ASSERT_TRUE(vault().delete_party(s.id));
  const std::vector<std::string> ids{a.id, a.id};
  auto plan = vault().merge_parties(s.id, ids, true);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->absorbed_ids, ids);
  EXPECT_EQ(plan->absorbed_names, (std::vector<std::string>{"A", "A"}));
  reopen();
  // Read straight from the record, since get_party does not return a deleted party. S was created
  // first and so sits at index 0.
  auto survivor = *vault().decrypt_party(vault().parties()[0]);
  EXPECT_TRUE(survivor.deleted_at);  // stays deleted
  EXPECT_EQ(survivor.merged_ids, std::vector<std::string>{a.id});
  // A redirect to a deleted survivor finds nothing.
  EXPECT_EQ(vault().get_party(a.id).error().kind(), VaultError::Kind::NotFound);
}

TEST_F(PartyMergeTest, FailedSaveLeavesMemoryAndFileAsTheyWere) {
  auto s = party("S");
  auto a = party("A");
  linked_secret("API", {link(a.id, SecretPartyRole::Owner)});
  const Envelopes before = envelopes(vault());
  const std::string file_before = file_text();
  const std::vector<std::string> ids{a.id};
  {
    // The inner block limits the fault to this one merge, so that create_party further down can
    // save again.
    base::fs::testing::ScopedFault fault(base::fs::testing::Step::rename);
    auto plan = vault().merge_parties(s.id, ids, true);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind(), VaultError::Kind::Io);
  }
  // A merge rolls memory back when the save fails. This is stricter than create_party, whose new
  // record stays in memory after a failed save.
  EXPECT_EQ(envelopes(vault()), before);
  EXPECT_EQ(file_text(), file_before);
  // A later save does not write half a merge either.
  ASSERT_TRUE(vault().create_party(proto::PartyDraft{.name = "C"}));
  reopen();
  // Had the relinked secret or the merge mark stayed in memory, the save made by create_party
  // would have carried it into the file, and these two checks would see S instead of A.
  EXPECT_EQ(vault().get_party(a.id)->id, a.id);
  EXPECT_EQ(links_of("API")[0].party_id, a.id);
}

// Planning gets by with the secrets it can read, but applying fails as soon as one secret cannot
// be opened, and then nothing of the merge may remain.
TEST_F(PartyMergeTest, UnreadableSecretStopsOnlyTheApplyingHalf) {
  auto s = party("S");
  auto a = party("A");
  linked_secret("API", {link(a.id, SecretPartyRole::Owner)});
  put_unreadable("records");
  const Envelopes before = envelopes(vault());
  const std::vector<std::string> ids{a.id};

  auto planned = vault().merge_parties(s.id, ids, false);
  ASSERT_TRUE(planned);
  // The unreadable record does not fail the plan; the readable secret is still listed.
  EXPECT_EQ(planned->affected_secrets, std::vector<std::string>{"API"});

  auto applied = vault().merge_parties(s.id, ids, true);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "crypto error: aead decryption failed");
  EXPECT_EQ(envelopes(vault()), before);  // API was relinked in memory, then put back
  // As with a failed save, a later successful save shows whether any part of the merge was left in
  // memory.
  ASSERT_TRUE(vault().create_party(proto::PartyDraft{.name = "C"}));
  reopen();
  EXPECT_EQ(links_of("API")[0].party_id, a.id);
  EXPECT_EQ(vault().get_party(a.id)->id, a.id);
}

// Secrets refer to projects by a plain list of ids, with no role or primary flag, so folding
// duplicates here means keeping the first of equal ids.
class ProjectMergeTest : public VaultFixture {
 protected:
  // The confidential flag is set by an update after creation, and the updated project is the one
  // returned.
  Project project(std::string name, bool confidential = false) {
    auto p = vault().create_project(proto::ProjectDraft{.name = std::move(name)});
    if (!p) ADD_FAILURE() << p.error().message();
    if (confidential) {
      proto::ProjectPatch patch;
      patch.confidential = true;
      p = vault().update_project(p->id, patch);
    }
    return *p;
  }
  void linked_secret(std::string name, std::vector<std::string> ids, bool trashed = false) {
    VaultSecretBody b = secret_body(std::move(name), "v");
    b.inventory.project_ids = std::move(ids);
    // This free text is set beside the ids so that a test can check that relinking leaves it
    // untouched.
    b.inventory.project = "legacy text";
    if (trashed) b.deleted_at = "2026-02-01T00:00:00Z";
    put_secret(std::move(b));
  }
};

TEST_F(ProjectMergeTest, PlanThenApplyRelinksAndRedirects) {
  auto s = project("Site");
  auto a = project("Old Site");
  proto::ProjectPatch aliases;
  // "SITE" differs from the survivor's name and alias just in case, so it must not be kept.
  // "legacy" is new and must be.
  aliases.add_aliases = {"legacy", "SITE"};
  a = *vault().update_project(a.id, aliases);
  proto::ProjectPatch sa;
  sa.add_aliases = {"site"};
  s = *vault().update_project(s.id, sa);
  // With A replaced by S the list reads S, x, S, S and folds to S, x. The id "x" belongs to no
  // project and still keeps its place.
  linked_secret("BOTH", {a.id, "x", s.id, a.id});
  linked_secret("TRASHED", {a.id}, true);

  const std::string file_before = file_text();
  const std::vector<std::string> ids{a.id, "unknown"};
  auto planned = vault().merge_projects(s.id, ids, false);
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(file_text(), file_before);
  EXPECT_EQ(planned->absorbed_names, std::vector<std::string>{"Old Site"});
  // The absorbed project's name comes first, then its own aliases that the survivor does not have
  // yet.
  EXPECT_EQ(planned->kept_aliases, (std::vector<std::string>{"Old Site", "legacy"}));
  EXPECT_EQ(planned->affected_secrets, std::vector<std::string>{"BOTH"});
  EXPECT_EQ(planned->already_merged, std::vector<std::string>{"unknown"});
  EXPECT_TRUE(planned->discarded_fields.empty());

  auto applied = vault().merge_projects(s.id, ids, true);
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, *planned);

  reopen();
  EXPECT_EQ(body_of("BOTH").inventory.project_ids, (std::vector<std::string>{s.id, "x"}));
  EXPECT_EQ(body_of("BOTH").inventory.project, "legacy text");
  EXPECT_EQ(body_of("TRASHED").inventory.project_ids, std::vector<std::string>{s.id});
  auto redirected = vault().get_project(a.id);
  ASSERT_TRUE(redirected) << redirected.error().message();
  auto survivor = *redirected;
  EXPECT_EQ(survivor.id, s.id);
  // The survivor's own alias stays in front and the kept ones are appended in the order the plan
  // gave.
  EXPECT_EQ(survivor.aliases, (std::vector<std::string>{"site", "Old Site", "legacy"}));
  EXPECT_EQ(vault().list_projects().size(), 1u);
  EXPECT_TRUE(vault().create_project(proto::ProjectDraft{.name = "old-site"}));  // slug is free again
}

// First the chain A to B to S is shortened as for parties, then the survivor is deleted by way of
// an absorbed id.
TEST_F(ProjectMergeTest, ChainsAndDeletionThroughARedirect) {
  auto s = project("S");
  auto b = project("B");
  auto a = project("A");
  const std::vector<std::string> first{a.id};
  ASSERT_TRUE(vault().merge_projects(b.id, first, true));
  const std::vector<std::string> second{b.id};
  ASSERT_TRUE(vault().merge_projects(s.id, second, true));

  reopen();
  std::vector<std::string> expected{a.id, b.id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(vault().get_project(s.id)->merged_ids, expected);
  EXPECT_EQ(vault().get_project(a.id)->id, s.id);

  ASSERT_TRUE(vault().delete_project(a.id));  // deletes the survivor
  reopen();
  // The deletion was asked for with A's id, yet S is the project that is gone.
  EXPECT_EQ(vault().get_project(s.id).error().kind(), VaultError::Kind::NotFound);
  // This test creates nothing but projects, so the project member can be read for each entity
  // record.
  for (const VaultRecord& r : vault().entities()) {
    auto p = *vault().decrypt_entity(r)->project;
    if (p.id == a.id) {
      // Deleting the survivor does not undo the merge mark on A.
      EXPECT_EQ(p.merged_into, s.id);
    }
  }
}

// Merging a confidential project into an open one is refused, while the opposite direction is
// allowed, because the name then ends up under a confidential project.
TEST_F(ProjectMergeTest, ConfidentialityMayOnlyGrow) {
  auto open = project("Open");
  auto secret = project("Hidden", true);
  const std::vector<std::string> hidden{secret.id};
  auto refused = vault().merge_projects(open.id, hidden, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid input: 'Hidden' is confidential but 'Open' is not — merging would reveal its name to the model. "
            "Mark 'Open' confidential first.");
  const std::vector<std::string> visible{open.id};
  // This merge has to succeed for the later check as well: it makes Open an absorbed project,
  // which is then refused as a survivor.
  EXPECT_TRUE(vault().merge_projects(secret.id, visible, true));

  auto self = vault().merge_projects(secret.id, std::vector<std::string>{secret.id}, false);
  EXPECT_EQ(self.error().message(), "invalid input: cannot merge a project into itself");
  // The survivor is checked even when there are no ids to absorb, so an empty list does not hide a
  // bad survivor.
  auto merged = vault().merge_projects(open.id, std::vector<std::string>{}, false);
  EXPECT_EQ(merged.error().message(),
            "invalid input: 'Open' was itself merged into another project — merge into that one instead");
  EXPECT_EQ(vault().merge_projects("nope", std::vector<std::string>{}, false).error().message(),
            "secret not found: nope");
}

// Makes applying fail in two ways, first while saving and then on a secret that cannot be opened.
// Both must leave the records as they were.
TEST_F(ProjectMergeTest, FailureWhileApplyingLeavesEverythingAsItWas) {
  auto s = project("S");
  auto a = project("A");
  linked_secret("API", {a.id});
  const Envelopes before = envelopes(vault());
  const std::string file_before = file_text();
  const std::vector<std::string> ids{a.id};
  {
    base::fs::testing::ScopedFault fault(base::fs::testing::Step::fsync);
    ASSERT_FALSE(vault().merge_projects(s.id, ids, true));
  }
  EXPECT_EQ(envelopes(vault()), before);
  EXPECT_EQ(file_text(), file_before);

  put_unreadable("records");
  // A new snapshot is needed because put_unreadable has just changed the records.
  const Envelopes with_bad = envelopes(vault());
  ASSERT_FALSE(vault().merge_projects(s.id, ids, true));
  EXPECT_EQ(envelopes(vault()), with_bad);
  // A still resolves to itself, so no redirect was left behind.
  EXPECT_EQ(vault().get_project(a.id)->id, a.id);
}

}  // namespace
}  // namespace tresk::vault
