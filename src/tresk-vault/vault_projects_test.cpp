/*
 * Drives project creation, lookup, listing, renaming, patching and deletion through the vault's
 * public calls. Results are often read again after a reopen, so the checks cover the saved records
 * and not only the returned objects. Refusals are checked by their exact message where the wording
 * matters and by error kind elsewhere. The last test adds a space to show that both kinds live in
 * one entity list and stay apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entity_test_support.hpp"

namespace tresk::vault {
namespace {

using proto::Project;
using proto::ProjectDraft;
using proto::ProjectPatch;
using testing::names;
using testing::VaultFixture;

// Fills in only the name and aliases; tests that need a party or a path set them on the returned
// draft.
ProjectDraft draft(std::string name, std::vector<std::string> aliases = {}) {
  ProjectDraft d;
  d.name = std::move(name);
  d.aliases = std::move(aliases);
  return d;
}

class ProjectTest : public VaultFixture {};

// Of the six aliases, the first equals the name apart from case and padding, "PAY" and " pay "
// repeat "Pay", and one is blank, which leaves two. The blank path ends up absent, not empty.
TEST_F(ProjectTest, CreateNormalisesAliasesAndTexts) {
  ProjectDraft d = draft("  Billing API ", {" billing api", "Pay", "PAY", "  ", " pay ", "Invoices"});
  d.party_id = "  p-1 ";
  d.repo_path = "   ";
  auto p = vault().create_project(d);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->name, "Billing API");
  EXPECT_EQ(p->slug, "billing-api");
  EXPECT_EQ(p->aliases, (std::vector<std::string>{"Pay", "Invoices"}));
  EXPECT_EQ(p->party_id, "p-1");
  EXPECT_EQ(p->repo_path, std::nullopt);
  EXPECT_EQ(p->status, proto::ProjectStatus::Active);
  EXPECT_FALSE(p->confidential);
  EXPECT_EQ(reopen().get_project(p->id).value(), *p);
}

// The project made first is what the third case runs into: "web_app" differs as a name but has the
// same slug. The final count shows that no refused draft was added.
TEST_F(ProjectTest, NameRulesAndDuplicates) {
  ASSERT_TRUE(vault().create_project(draft("Web App")));
  struct Case {
    const char* name;
    const char* error;
  };
  for (const Case& c :
       {Case{" ", "invalid input: project name cannot be empty"},
        Case{"!!", "invalid input: project name must contain at least one letter or digit"},
        Case{"web_app", "invalid input: a project named 'Web App' already exists (slug 'web-app') — link to it, or "
                        "rename one of the two"}}) {
    auto made = vault().create_project(draft(c.name));
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.error);
  }
  EXPECT_EQ(vault().list_projects().size(), 1u);
}

TEST_F(ProjectTest, FindBySlugTrimsAndLowersButDoesNotSlugify) {
  auto p = vault().create_project(draft("Web App"));
  ASSERT_TRUE(p);
  EXPECT_EQ(vault().find_project_by_slug("  WEB-APP ")->id, p->id);
  EXPECT_FALSE(vault().find_project_by_slug("web app"));
}

// "alpha" precedes "Alpha Two" because it is a prefix of it once lower-cased. "Ärger" comes last
// because its first UTF-8 byte is greater than that of any ASCII letter.
TEST_F(ProjectTest, ListSortsByLowerCaseName) {
  for (const char* n : {"beta", "Alpha Two", "Ärger", "alpha"}) ASSERT_TRUE(vault().create_project(draft(n))) << n;
  EXPECT_EQ(names(reopen().list_projects()), (std::vector<std::string>{"alpha", "Alpha Two", "beta", "Ärger"}));
}

// The second rename brings back a name that is already an alias. The alias stays, and "Beta" joins
// it.
TEST_F(ProjectTest, RenameKeepsOldNamesAsAliases) {
  auto p = vault().create_project(draft("Alpha"));
  ASSERT_TRUE(p);
  ProjectPatch rename;
  rename.name = "Beta";
  ASSERT_TRUE(vault().update_project(p->id, rename));
  rename.name = "Alpha";
  auto back = reopen().update_project(p->id, rename);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slug, "alpha");
  EXPECT_EQ(back->aliases, (std::vector<std::string>{"Alpha", "Beta"}));

  ASSERT_TRUE(vault().create_project(draft("Gamma")));
  // Differs from "Gamma" only in case, so the slug is the same but belongs to another project,
  // which makes it a clash.
  rename.name = "GAMMA";
  auto clash = vault().update_project(p->id, rename);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "invalid input: 'GAMMA' collides with the existing project 'Gamma'");
}

TEST_F(ProjectTest, PatchTextsStatusAndAliases) {
  ProjectDraft d = draft("Alpha", {"One", "Two"});
  d.party_id = "p-1";
  d.repo_path = "/src/alpha";
  auto p = vault().create_project(d);
  ASSERT_TRUE(p);

  ProjectPatch patch;
  patch.party_id = "p-2";
  patch.clear_party_id = true;  // the flag wins
  patch.repo_path = "   ";       // blanks clear
  patch.status = proto::ProjectStatus::Archived;
  patch.confidential = true;
  // Starting from "One" and "Two", "alpha" and "Three" are added, "one" is a repeat and the blank
  // is skipped; removing "TWO" then leaves the three expected below.
  patch.add_aliases = {" alpha ", "one", "Three", " "};  // compared with aliases only, not the name
  patch.remove_aliases = {"  TWO "};
  auto u = vault().update_project(p->id, patch);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->party_id, std::nullopt);
  EXPECT_EQ(u->repo_path, std::nullopt);
  EXPECT_EQ(u->status, proto::ProjectStatus::Archived);
  EXPECT_TRUE(u->confidential);
  EXPECT_EQ(u->aliases, (std::vector<std::string>{"One", "alpha", "Three"}));
  EXPECT_EQ(reopen().get_project(p->id).value(), *u);

  // The old name "Alpha" is already covered by the alias "alpha", so the rename adds nothing, and
  // the removal that follows takes that alias out.
  ProjectPatch rename_and_drop;
  rename_and_drop.name = "Beta";
  rename_and_drop.remove_aliases = {"alpha"};
  EXPECT_EQ(vault().update_project(p->id, rename_and_drop)->aliases, (std::vector<std::string>{"One", "Three"}));
}

// The final count of two is the marked record plus the new project that reuses its slug.
TEST_F(ProjectTest, DeleteLeavesAMarkAndFreesTheSlug) {
  auto p = vault().create_project(draft("Alpha"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(vault().delete_project(p->id));
  reopen();
  EXPECT_EQ(vault().get_project(p->id).error().message(), "secret not found: " + p->id);
  EXPECT_EQ(vault().update_project(p->id, ProjectPatch{}).error().kind(), VaultError::Kind::NotFound);
  EXPECT_EQ(vault().delete_project(p->id).error().kind(), VaultError::Kind::NotFound);
  EXPECT_TRUE(vault().list_projects().empty());
  EXPECT_TRUE(vault().create_project(draft("alpha")));
  EXPECT_EQ(vault().entities().size(), 2u);
}

TEST_F(ProjectTest, SpacesAndProjectsShareTheListWithoutMixing) {
  ASSERT_TRUE(vault().create_project(draft("Alpha")));
  proto::SpaceDraft s;
  s.name = "Alpha";
  ASSERT_TRUE(vault().create_space(s));  // slugs are per kind
  reopen();
  EXPECT_EQ(vault().list_projects().size(), 1u);
  EXPECT_EQ(vault().list_spaces().size(), 1u);
  // The id does exist in the shared list, but it belongs to a space, so the project lookup must
  // refuse it.
  EXPECT_FALSE(vault().get_project(vault().list_spaces()[0].id));
}

}  // namespace
}  // namespace tresk::vault
