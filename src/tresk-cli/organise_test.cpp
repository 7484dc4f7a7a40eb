/*
 * Checks the printed forms, the project lookup, the backfill planner and the import format choices
 * on records built in memory, so no daemon is needed. Small builders make parties, projects and
 * secrets with just the fields a case needs. Most expectations are whole texts, so a change in
 * spacing, line order or wording of the output shows up here and has to be made in both places.
 */
#include <gtest/gtest.h>

#include "organise.hpp"
#include "tresk/cli/import_arm.hpp"
#include "tresk/cli/project_backfill.hpp"

namespace tresk::cli {
namespace {

// Leaves every optional field unset, so a test adds just the lines it wants to see.
proto::Party party(std::string id, proto::PartyKind kind, std::string name) {
  proto::Party p;
  p.id = std::move(id);
  p.kind = kind;
  p.name = std::move(name);
  return p;
}

proto::Project project(std::string id, std::string name, std::vector<std::string> aliases = {}) {
  proto::Project p;
  p.id = std::move(id);
  // The slug has to be made before the next line moves name away. It comes from
  // proto::project_slug, the function the lookup uses too, so both sides of a comparison follow
  // the same rule.
  p.slug = proto::project_slug(name);
  p.name = std::move(name);
  p.aliases = std::move(aliases);
  return p;
}

TEST(PartyOutput, FullBlockAndLines) {
  auto p = party("p1", proto::PartyKind::Organization, "Northwind");
  EXPECT_EQ(organise::format_party(p), "p1  [org]  Northwind\n");
  p.domain = "northwind.example";
  p.phone = "+1 555";
  EXPECT_EQ(organise::format_party(p), "p1  [org]  Northwind\n  domain:  northwind.example\n  phone:   +1 555\n");
  // The legal name is set after the domain but printed before it: the order of the lines is that
  // of format_party, not of assignment.
  p.legal_name = "Northwind Ltd";
  p.title = "t";
  p.email = "a@b";
  EXPECT_EQ(organise::format_party(p),
            "p1  [org]  Northwind\n  legal:   Northwind Ltd\n  domain:  northwind.example\n  title:   t\n"
            "  email:   a@b\n  phone:   +1 555\n");
  // "org" is padded to the width of "person", which the full block above does not do.
  EXPECT_EQ(organise::format_party_line(p), "p1  [org   ] Northwind\n");
  EXPECT_EQ(organise::format_party_line(party("p2", proto::PartyKind::Person, "Ada")), "p2  [person] Ada\n");
}

TEST(SpaceOutput, AnchorsListAndShow) {
  proto::FilterAnchor filter;
  EXPECT_EQ(organise::anchor_word(proto::ManualAnchor{}), "manual");
  EXPECT_EQ(organise::anchor_word(proto::PartyAnchor{"P1"}), "account P1");
  EXPECT_EQ(organise::anchor_word(proto::ProjectAnchor{"J1"}), "project J1");
  EXPECT_EQ(organise::anchor_word(filter), "filter");
  filter.rule.provider = "aws";
  EXPECT_EQ(organise::anchor_word(filter), "filter provider=aws");

  EXPECT_EQ(organise::format_space_list({}), "no spaces yet — `tresk space new <name>`\n");
  proto::ipc::SpaceWithMembers row;
  row.space.id = "s1";
  row.space.name = "Work";
  row.members = {"A", "B", "C"};
  // A name of 30 characters is wider than the 24-column field and covers the case where no padding
  // is added. It has no members, so the count prints as 0 and the row is still listed.
  proto::ipc::SpaceWithMembers wide;
  wide.space.id = "s2";
  wide.space.name = std::string(30, 'x');
  wide.space.anchor = filter;
  const std::vector<proto::ipc::SpaceWithMembers> rows{row, wide};
  // "Work" takes 4 of the 24 columns, which leaves 20 spaces. The three spaces before the 3 are
  // one separator and two of padding.
  EXPECT_EQ(organise::format_space_list(rows), "s1  Work" + std::string(20, ' ') + "   3 secret(s)  [manual]\n" +
                                                   "s2  " + std::string(30, 'x') +
                                                   "   0 secret(s)  [filter provider=aws]\n");

  row.space.confidential = true;
  EXPECT_EQ(organise::format_space(row),
            "s1  Work\n  anchor:  manual\n  name withheld from the model\n  3 secret(s):\n    - A\n    - B\n    - C\n");
}

TEST(ProjectOutput, BlockAndList) {
  auto p = project("j1", "Orion Web");
  // A project without optional fields prints just its header and slug.
  EXPECT_EQ(organise::format_project(p), "j1  Orion Web\n  slug:    orion-web\n");
  p.status = proto::ProjectStatus::Archived;
  p.aliases = {"Orion", "OW"};
  p.party_id = "p1";
  p.repo_path = "/src/orion";
  p.confidential = true;
  EXPECT_EQ(organise::format_project(p),
            "j1  Orion Web\n  slug:    orion-web\n  status:  archived\n  aka:     Orion, OW\n  account: p1\n"
            "  repo:    /src/orion\n  name withheld from the model (id stays usable)\n");

  // The list is not empty but nothing in it is shown without the all flag, so the hint for an
  // empty list is expected.
  const std::vector<proto::Project> only_archived{p};
  EXPECT_EQ(organise::format_project_list(only_archived, false), "no projects yet — `tresk project add <name>`\n");
  EXPECT_EQ(organise::format_project_list(only_archived, true), "j1  Orion Web (archived)\n");
  const std::vector<proto::Project> both{project("j0", "Atlas"), p};
  EXPECT_EQ(organise::format_project_list(both, false), "j0  Atlas\n");
}

TEST(ProjectRef, PassesRunInOrder) {
  // Beta comes first and carries another project's id as an alias. A lookup that tested id, slug
  // and alias project by project would return "b" for "alpha-id", so this order is what makes the
  // first case meaningful.
  const std::vector<proto::Project> list{
      project("b", "Beta", {"alpha-id"}),
      project("alpha-id", "Alpha"),
      project("c", "Café Crème", {"Legacy", "ÉTÉ"}),
  };
  struct Case {
    std::string ref;
    std::string want;  // empty: no match
  };
  // The two long references have 36 characters each. The first is all hex digits and dashes and
  // passes through though no project has it; the second ends in X, which is not a hex digit, and
  // is refused.
  const std::vector<Case> cases{
      {"alpha-id", "alpha-id"},        // an exact id beats an earlier alias
      {"BETA", "b"},                   // slug pass
      {"café  CRÈME!", "c"},           // slug folds case and punctuation
      {"LEGACY", "c"},                 // alias ignoring ASCII case
      {"été", ""},                     // … but not non-ASCII case
      {"ÉTÉ", "c"},
      {"0123abcd-0000-0000-0000-00000000ABCD", "0123abcd-0000-0000-0000-00000000ABCD"},
      {"0123abcd-0000-0000-0000-00000000ABCX", ""},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    auto got = organise::match_project_ref(c.ref, list);
    if (c.want.empty()) {
      // The assertions end the test at the first failure, which matters because the next line
      // reads the error, or in the other branch the value, and may only do so once the state is
      // known.
      ASSERT_FALSE(got) << c.ref;
      EXPECT_EQ(got.error().message(),
                "no project matches '" + c.ref + "' — `tresk project list` shows what exists");
    } else {
      ASSERT_TRUE(got) << c.ref;
      EXPECT_EQ(*got, c.want) << c.ref;
    }
  }
}

// A secret has a free-text project label and a list of project ids. The backfill turns the first
// into the second, so the builder sets the two independently.
proto::SecretMeta secret(std::string name, std::optional<std::string> label, std::vector<std::string> ids = {}) {
  proto::SecretMeta m;
  m.name = std::move(name);
  m.inventory.project = std::move(label);
  m.inventory.project_ids = std::move(ids);
  return m;
}

TEST(ProjectBackfill, PlansCreatesLinksAndSkips) {
  const std::vector<proto::Project> projects{project("atlas-id", "Atlas", {"ATL"})};
  // A splits into a known and a new project, B names the new one in other letters, C reaches Atlas
  // through its alias and D is linked already. E has no label and F a blank one; neither leaves a
  // trace in the plan.
  const std::vector<proto::SecretMeta> secrets{
      secret("A", "Atlas + Vega"),
      secret("B", "vega"),
      secret("C", "atl", {}),
      secret("D", "Atlas", {"atlas-id"}),
      secret("E", std::nullopt),
      secret("F", "  "),
  };
  const auto plan = plan_project_backfill(secrets, projects, false);
  // Vega is created once for both A and B, in the spelling of A, where it is met first.
  EXPECT_EQ(plan.create, std::vector<std::string>{"Vega"});
  // Has to be an assertion, since the lines below index into links.
  ASSERT_EQ(plan.links.size(), 3u);
  EXPECT_EQ(plan.links[0].secret, "A");
  EXPECT_EQ(plan.links[0].project_ids, std::vector<std::string>{"atlas-id"});
  EXPECT_EQ(plan.links[0].new_names, std::vector<std::string>{"Vega"});
  EXPECT_EQ(plan.links[1].new_names, std::vector<std::string>{"Vega"});  // same slug, one project
  EXPECT_EQ(plan.links[2].project_ids, std::vector<std::string>{"atlas-id"});  // through the alias
  // Counts single links, not secrets: two for A and one each for B and C give 4, spread over three
  // entries.
  EXPECT_EQ(plan.link_count, 4u);
  EXPECT_EQ(plan.already_linked, 1u);
  EXPECT_EQ(plan.lines,
            "  link    A  → Atlas (atlas-id)\n"
            "  create  project 'Vega'\n"
            "  link    A  → Vega (new)\n"
            "  link    B  → Vega (new)\n"
            "  link    C  → Atlas (atlas-id)\n"
            "  skip    D  ('Atlas' already linked to atlas-id)\n");

  // With splitting off, "Atlas + Vega" is one name that matches no project. It no longer supplies
  // Vega either, so "vega" becomes a project of its own in the spelling of B.
  const auto whole = plan_project_backfill(secrets, projects, true);
  EXPECT_EQ(whole.create, (std::vector<std::string>{"Atlas + Vega", "vega"}));
}

TEST(ProjectBackfill, SecondRunAfterApplyPlansNothing) {
  std::vector<proto::Project> projects{project("atlas-id", "Atlas"), project("vega-id", "Vega")};
  // The secret as it stands after an applied run, with both ids present. The label is joined by &
  // here, where the test above uses +, so both separators are covered.
  const std::vector<proto::SecretMeta> secrets{secret("A", "Atlas & Vega", {"atlas-id", "vega-id"})};
  const auto plan = plan_project_backfill(secrets, projects, false);
  EXPECT_TRUE(plan.create.empty());
  EXPECT_TRUE(plan.links.empty());
  // One secret with a label of two names counts as 2, because the summary counts names already
  // linked rather than secrets.
  EXPECT_EQ(backfill_summary(plan, false), "nothing to backfill (2 label(s) already linked)\n");
}

TEST(ImportChoices, FormatsAndPolicies) {
  EXPECT_EQ(conflict_policy(ImportConflictArg::Abort), import::ConflictPolicy::Abort);
  EXPECT_EQ(conflict_policy(ImportConflictArg::Update), import::ConflictPolicy::Update);
  EXPECT_EQ(conflict_policy(ImportConflictArg::Skip), import::ConflictPolicy::Skip);
  // No flavour given stays no format, rather than falling back to one of the three.
  EXPECT_EQ(csv_format(std::nullopt), std::nullopt);
  EXPECT_EQ(csv_format(CsvFlavorArg::OnePassword), import::Format::OnePasswordCsv);
  EXPECT_EQ(csv_format(CsvFlavorArg::Bitwarden), import::Format::BitwardenCsv);
  EXPECT_EQ(csv_format(CsvFlavorArg::Chrome), import::Format::BrowserCsv);

  const std::string bitwarden_csv =
      "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";
  // The .csv name alone does not decide: the same name with other columns, four lines down, gives
  // JSON. Empty content gives JSON as well.
  EXPECT_EQ(bitwarden_format_of("x.csv", bitwarden_csv), import::Format::BitwardenCsv);
  EXPECT_EQ(bitwarden_format_of("x.json", "{\"items\":[]}"), import::Format::BitwardenJson);
  EXPECT_EQ(bitwarden_format_of("x", ""), import::Format::BitwardenJson);
  EXPECT_EQ(bitwarden_format_of("x.csv", "name,url,username,password\n"), import::Format::BitwardenJson);
  // This variant takes just a path. A file that does not exist gives the JSON format instead of an
  // error.
  EXPECT_EQ(bitwarden_format("/nonexistent/export.csv"), import::Format::BitwardenJson);
}

}  // namespace
}  // namespace tresk::cli
