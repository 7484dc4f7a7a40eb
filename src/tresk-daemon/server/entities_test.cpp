#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;

class EntitiesTest : public AdminHandlerTest {
 protected:
  void SetUp() override { unlock_new_vault(); }

  proto::Party create_party(std::string name, proto::PartyKind kind = proto::PartyKind::Organization) {
    ipc::method::PartyCreate create;
    create.draft.name = std::move(name);
    create.draft.kind = kind;
    create.role = CallerRole::Cli;
    return body_as<result::Party>(call(create)).party;
  }
  proto::Project create_project(std::string name) {
    ipc::method::ProjectCreate create;
    create.draft.name = std::move(name);
    create.role = CallerRole::Cli;
    return body_as<result::Project>(call(create)).project;
  }
  void link(const std::string& secret, proto::InventoryPatch patch) {
    auto op = [secret, patch = std::move(patch)](vault::Vault& v) mutable {
      return v.set_inventory(secret, std::move(patch));
    };
    ASSERT_TRUE(run(state().with_vault_mut(op)));
  }
};

TEST_F(EntitiesTest, ModelCreatesOnlyOrganizationsWithoutContactDetails) {
  struct Case {
    proto::PartyKind kind;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::string refusal;  // empty: created
  };
  const Case cases[] = {
      // The kind is tested before the contact details.
      {proto::PartyKind::Person, "a@example.com", std::nullopt,
       "the model may only create organization parties, not people"},
      {proto::PartyKind::Organization, std::nullopt, "", "the model may not write contact PII (email/phone)"},
      {proto::PartyKind::Organization, "", std::nullopt, "the model may not write contact PII (email/phone)"},
      {proto::PartyKind::Organization, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ipc::method::PartyCreate create;
    create.draft.kind = c.kind;
    create.draft.name = "Acme";
    create.draft.title = "Vendor";
    create.draft.email = c.email;
    create.draft.phone = c.phone;
    create.role = CallerRole::Mcp;
    auto out = call(create);
    const auto entries = audit_log();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().tool, "party_create");
    if (c.refusal.empty()) {
      auto view = body_as<result::PartyView>(out).party;
      EXPECT_EQ(view.name, "Acme");
      EXPECT_EQ(view.title, "Vendor");
      EXPECT_EQ(entries.back().outcome, "ok");
      EXPECT_EQ(entries.back().secret_name, "Acme");
    } else {
      EXPECT_EQ(error_of(out).code, ErrorCode::Forbidden);
      EXPECT_EQ(error_of(out).message, c.refusal);
      EXPECT_EQ(entries.back().outcome, "denied");
      EXPECT_FALSE(entries.back().secret_name);
    }
  }
  ipc::method::PartyList list;
  list.role = CallerRole::Cli;
  EXPECT_EQ(body_as<result::Parties>(call(list)).parties.size(), 1u);
}

TEST_F(EntitiesTest, HumansGetFullRecordsAndTheModelViews) {
  ipc::method::PartyCreate person;
  person.draft.kind = proto::PartyKind::Person;
  person.draft.name = "Ada";
  person.draft.email = "ada@example.com";
  person.draft.phone = "+1 555";
  person.role = CallerRole::Ui;
  auto full = body_as<result::Party>(call(person)).party;
  EXPECT_EQ(full.email, "ada@example.com");

  ipc::method::PartyDescribe describe;
  describe.id = full.id;
  describe.role = CallerRole::Mcp;
  auto view = body_as<result::PartyView>(call(describe)).party;
  EXPECT_EQ(view.id, full.id);
  EXPECT_EQ(view.kind, proto::PartyKind::Person);

  ipc::method::PartyList list;
  list.role = CallerRole::Mcp;
  auto views = body_as<result::PartyViews>(call(list)).parties;
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].name, "Ada");

  auto project = create_project("Secret Plan");
  ipc::method::ProjectUpdate hide;
  hide.id = project.id;
  hide.patch.confidential = true;
  hide.role = CallerRole::Cli;
  body_as<result::Project>(call(hide));
  ipc::method::ProjectDescribe about;
  about.id = project.id;
  about.role = CallerRole::Mcp;
  auto project_view = body_as<result::ProjectView>(call(about)).project;
  EXPECT_TRUE(project_view.confidential);
  EXPECT_FALSE(project_view.name);
  EXPECT_FALSE(project_view.slug);
  about.role = CallerRole::Cli;
  EXPECT_EQ(body_as<result::Project>(call(about)).project.name, "Secret Plan");
  ipc::method::ProjectList projects;
  projects.role = CallerRole::Mcp;
  EXPECT_EQ(body_as<result::ProjectViews>(call(projects)).projects.size(), 1u);
}

TEST_F(EntitiesTest, ErrorCodesFollowEachMethodsRule) {
  ipc::method::PartyDescribe describe;
  describe.id = "nope";
  describe.role = CallerRole::Cli;
  EXPECT_EQ(error_of(call(describe)).code, ErrorCode::NotFound);
  ipc::method::ProjectDescribe project;
  project.id = "nope";
  project.role = CallerRole::Cli;
  EXPECT_EQ(error_of(call(project)).code, ErrorCode::NotFound);

  ipc::method::PartyUpdate update;
  update.id = "nope";
  update.patch.name = "x";
  update.role = CallerRole::Cli;
  auto missing = call(update);
  EXPECT_EQ(error_of(missing).code, ErrorCode::NotFound);
  EXPECT_NE(error_of(missing).message.find("not found"), std::string::npos);

  auto acme = create_party("Acme");
  update.id = acme.id;
  update.patch.name = "   ";
  EXPECT_EQ(error_of(call(update)).code, ErrorCode::BadRequest);

  ipc::method::PartyCreate empty;
  empty.role = CallerRole::Cli;
  EXPECT_EQ(error_of(call(empty)).code, ErrorCode::BadRequest);

  // Failures are not audited.
  for (const auto& e : audit_log()) EXPECT_EQ(e.outcome, "ok") << e.tool;
}

TEST_F(EntitiesTest, LockedVaultAnswersLockedUnauditedButRolesAreTestedFirst) {
  run(state().lock());
  const auto before = audit_log().size();
  ipc::method::ProjectList list;
  list.role = CallerRole::Cli;
  auto out = call(list);
  EXPECT_EQ(error_of(out).code, ErrorCode::Locked);
  EXPECT_EQ(error_of(out).message, "vault is locked");
  EXPECT_EQ(audit_log().size(), before);

  list.role = CallerRole::Hook;
  EXPECT_EQ(error_of(call(list)).code, ErrorCode::Forbidden);
  EXPECT_EQ(audit_log().size(), before + 1);
}

TEST_F(EntitiesTest, ChangesAreAuditedUnderTheRecordsName) {
  auto acme = create_party("  Acme  ");
  EXPECT_EQ(acme.name, "Acme");
  ipc::method::PartyUpdate rename;
  rename.id = acme.id;
  rename.patch.name = "Acme Corp";
  rename.role = CallerRole::Cli;
  EXPECT_EQ(body_as<result::Party>(call(rename)).party.name, "Acme Corp");

  ipc::method::SpaceCreate space;
  space.draft.name = "Work";
  space.role = CallerRole::Mcp;
  auto view = body_as<result::SpaceView>(call(space)).space;
  ipc::method::SpaceDelete del;
  del.id = view.id;
  del.role = CallerRole::Cli;
  auto ok = body_as<result::Ok>(call(del));
  EXPECT_FALSE(ok.detail);
  auto again = call(del);
  EXPECT_EQ(error_of(again).code, ErrorCode::NotFound);

  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : audit_log()) seen.emplace_back(e.tool, e.secret_name.value_or(""));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"party_create", "Acme"}, {"party_update", "Acme Corp"}, {"space_create", "Work"}, {"space_delete", view.id}};
  EXPECT_EQ(seen, expected);
}

TEST_F(EntitiesTest, SpaceListShowsMembersByAnchorAndInclude) {
  add_secret("alpha");
  add_secret("beta");
  add_secret("gamma");
  auto acme = create_party("Acme");
  auto site = create_project("Site");
  proto::InventoryPatch to_party;
  to_party.add_party_links.push_back(proto::SecretPartyLink{.party_id = acme.id});
  link("beta", to_party);
  proto::InventoryPatch to_project;
  to_project.add_project_ids.push_back(site.id);
  link("gamma", to_project);
  link("alpha", to_project);

  auto make_space = [&](std::string name, proto::SpaceAnchor anchor) {
    ipc::method::SpaceCreate create;
    create.draft.name = std::move(name);
    create.draft.anchor = std::move(anchor);
    create.role = CallerRole::Cli;
    return body_as<result::Space>(call(create)).space;
  };
  auto by_party = make_space("Client", proto::PartyAnchor{acme.id});
  auto by_project = make_space("Project", proto::ProjectAnchor{site.id});
  auto manual = make_space("Hand", proto::ManualAnchor{});
  ipc::method::SpaceUpdate include;
  include.id = manual.id;
  include.patch.add_include = {"gamma", "alpha"};
  include.patch.confidential = true;
  include.role = CallerRole::Ui;
  body_as<result::Space>(call(include));
  // A hand-added secret that the anchor matches as well is listed once.
  include.id = by_party.id;
  include.patch = {};
  include.patch.add_include = {"beta"};
  body_as<result::Space>(call(include));

  ipc::method::SpaceList list;
  list.role = CallerRole::Cli;
  auto rows = body_as<result::Spaces>(call(list)).spaces;
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& row : rows) members[row.space.name] = row.members;
  EXPECT_EQ(members["Client"], (std::vector<std::string>{"beta"}));
  EXPECT_EQ(members["Project"], (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(members["Hand"], (std::vector<std::string>{"alpha", "gamma"}));

  list.role = CallerRole::Mcp;
  auto views = body_as<result::SpaceViews>(call(list)).spaces;
  ASSERT_EQ(views.size(), 3u);
  for (const auto& row : views) {
    if (row.space.id != manual.id) continue;
    EXPECT_TRUE(row.space.confidential);
    EXPECT_FALSE(row.space.name);
    EXPECT_EQ(row.members, (std::vector<std::string>{"alpha", "gamma"}));
  }
}

}  // namespace
}  // namespace tresk::daemon
