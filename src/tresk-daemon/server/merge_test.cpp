/*
 * Sends merge and delete requests under different caller roles and checks three effects of each:
 * the reply, the entries added to the audit log and the links left in the vault. The helpers
 * create parties through ordinary requests but attach them to secrets directly in the vault. Since
 * setup may write audit entries too, tests that count entries first take the log's size and then
 * compare against it.
 */
#include <gtest/gtest.h>

#include "server/admin_test_support.hpp"
#include "tresk/proto/wire/role_rules.hpp"

namespace tresk::daemon {
namespace {

using namespace testing;

// Starts every test with a new, unlocked vault. The helpers return ids, because merges and
// deletions address entities by id and not by name.
class MergeTest : public AdminHandlerTest {
 protected:
  void SetUp() override { unlock_new_vault(); }

  std::string party(std::string name) {
    ipc::method::PartyCreate create;
    create.draft.name = std::move(name);
    create.role = CallerRole::Cli;
    return body_as<result::Party>(call(create)).party.id;
  }
  // Bypasses the request handlers and patches the inventory in a vault step. The operation moves
  // its patch out, hence `mutable`, and is good for one run. A failed ASSERT here leaves only this
  // helper, so the calling test carries on.
  void link_party(const std::string& secret, const std::string& party_id) {
    proto::InventoryPatch patch;
    patch.add_party_links.push_back(proto::SecretPartyLink{.party_id = party_id});
    auto op = [secret, patch = std::move(patch)](vault::Vault& v) mutable {
      return v.set_inventory(secret, std::move(patch));
    };
    ASSERT_TRUE(run(state().with_vault_mut(op)));
  }
  // Only builds the request; nothing is sent until it is passed to `call`. The kind is Party
  // unless the caller changes it afterwards, as the project test does.
  ipc::method::EntityMerge merge(std::string survivor, std::vector<std::string> absorbed, bool apply, CallerRole role) {
    ipc::method::EntityMerge m;
    m.kind = proto::EntityKind::Party;
    m.survivor_id = std::move(survivor);
    m.absorbed_ids = std::move(absorbed);
    m.apply = apply;
    m.role = role;
    return m;
  }
  // Gives an empty list when the secret cannot be described, which the callers' comparisons with a
  // non-empty list turn into a failure.
  std::vector<std::string> party_links(const std::string& secret) {
    auto op = [secret](vault::Vault& v) { return v.describe(secret); };
    auto meta = run(state().with_vault_mut(op));
    std::vector<std::string> ids;
    if (meta)
      for (const auto& l : meta->inventory.party_links) ids.push_back(l.party_id);
    return ids;
  }
};

TEST_F(MergeTest, ModelPlansWithoutAuditButMayNotApply) {
  const auto acme = party("Acme");
  const auto dup = party("ACME Inc");
  add_secret("token");
  link_party("token", dup);
  // Taken after the setup, so the differences below count only what the merge requests add.
  const auto before = audit_log().size();

  auto plan = body_as<result::MergePlan>(call(merge(acme, {dup}, false, CallerRole::Mcp))).plan;
  EXPECT_EQ(plan.survivor_name, "Acme");
  // A plan already names the secrets an application would rewrite, though the link checked below
  // still points at the absorbed party.
  EXPECT_EQ(plan.affected_secrets, (std::vector<std::string>{"token"}));
  EXPECT_EQ(audit_log().size(), before);
  EXPECT_EQ(party_links("token"), (std::vector<std::string>{dup}));

  // Refused before the merge is tried, even with ids that do not exist.
  auto refused = call(merge("unknown", {"also-unknown"}, true, CallerRole::Mcp));
  EXPECT_EQ(error_of(refused).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(refused).message,
            "the model may plan a merge (apply=false) but only the CLI or the app may apply one");
  auto entries = audit_log();
  // The one new entry belongs to the refusal; the plan before it added none.
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back().tool, "entity_merge");
  EXPECT_EQ(entries.back().outcome, "denied");

  // The handler in merge.cpp turns away only the Mcp role, so this refusal comes from a check made
  // ahead of it. That is why planning is refused as well as applying, and why the wording differs
  // from the one above.
  for (bool apply : {false, true}) {
    auto out = call(merge(acme, {dup}, apply, CallerRole::Exec));
    EXPECT_EQ(error_of(out).message, "entity_merge is not permitted for the Hook or Exec roles");
  }
}

TEST_F(MergeTest, AppliedMergeRelinksAndAuditsEachRewrittenSecret) {
  const auto acme = party("Acme");
  const auto dup = party("Acme Dup");
  for (const char* name : {"one", "two", "three"}) {
    add_secret(name);
    link_party(name, dup);
  }
  // Has no link to the absorbed party, so it must neither be counted among the affected secrets
  // nor get an audit entry.
  add_secret("unrelated");
  const auto before = audit_log().size();

  auto plan = body_as<result::MergePlan>(call(merge(acme, {dup}, true, CallerRole::Ui))).plan;
  EXPECT_EQ(plan.affected_secrets.size(), 3u);
  for (const char* name : {"one", "two", "three"}) EXPECT_EQ(party_links(name), (std::vector<std::string>{acme}));

  auto entries = audit_log();
  // One entry for the merge plus one for each of the three relinked secrets makes four.
  ASSERT_EQ(entries.size(), before + 4);
  EXPECT_EQ(entries[before].tool, "entity_merge");
  // The merge entry carries the survivor's name taken from the finished plan, not its id.
  EXPECT_EQ(entries[before].secret_name, "Acme");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[before + 1 + i].tool, "entity_link_rewrite");
    // The handler audits in the order of the plan's list, so the entries are compared with that
    // list and not with the order in which the secrets were added.
    EXPECT_EQ(entries[before + 1 + i].secret_name, plan.affected_secrets[i]);
    EXPECT_EQ(entries[before + 1 + i].outcome, "ok");
  }

  // The absorbed id now describes the survivor.
  ipc::method::PartyDescribe describe;
  describe.id = dup;
  describe.role = CallerRole::Cli;
  // An id absorbed by a merge keeps working: asking for it gives the party that took it over.
  EXPECT_EQ(body_as<result::Party>(call(describe)).party.id, acme);
}

TEST_F(MergeTest, FailedApplicationIsAuditedAsDeniedAndAFailedPlanIsNot) {
  const auto acme = party("Acme");
  const auto before = audit_log().size();
  auto plan = call(merge("missing", {acme}, false, CallerRole::Cli));
  // The handler maps a vault error containing "not found" to this code; other failures of a merge
  // fall back to BadRequest, as the self-merge at the end shows.
  EXPECT_EQ(error_of(plan).code, ErrorCode::NotFound);
  EXPECT_EQ(audit_log().size(), before);

  auto applied = call(merge("missing", {acme}, true, CallerRole::Cli));
  EXPECT_EQ(error_of(applied).code, ErrorCode::NotFound);
  auto entries = audit_log();
  // Same ids as the plan above, but now with apply set, so the failure counts as a refused change
  // and is logged.
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back().tool, "entity_merge");
  EXPECT_EQ(entries.back().outcome, "denied");
  // A failed merge returns no plan, so there is no survivor name to record.
  EXPECT_FALSE(entries.back().secret_name);

  // Merging a party into itself is refused by the vault without "not found".
  auto self = call(merge(acme, {acme}, false, CallerRole::Cli));
  EXPECT_EQ(error_of(self).code, ErrorCode::BadRequest);
}

TEST_F(MergeTest, ModelSeesNoNameOfAConfidentialProjectInAPlan) {
  // Creates a project and, when asked, marks it confidential with a second request. The id comes
  // from the first reply and stays valid across the update.
  auto project = [&](std::string name, bool confidential, std::vector<std::string> aliases = {}) {
    ipc::method::ProjectCreate create;
    create.draft.name = std::move(name);
    create.draft.aliases = std::move(aliases);
    create.role = CallerRole::Cli;
    const auto id = body_as<result::Project>(call(create)).project.id;
    if (confidential) {
      ipc::method::ProjectUpdate update;
      update.id = id;
      update.patch.confidential = true;
      update.role = CallerRole::Cli;
      body_as<result::Project>(call(update));
    }
    return id;
  };
  const auto falcon = project("Falcon", true);
  const auto falcon_old = project("Falcon Old", true, {"Old Bird"});
  const auto web = project("Web", false);
  const auto web_old = project("Web Old", false, {"Webby"});
  // Turns the party request into a project one. Apply is fixed to false, so no call changes the
  // vault and the same four projects serve every case below.
  auto plan_for = [&](const std::string& survivor, std::vector<std::string> absorbed, CallerRole role) {
    auto m = merge(survivor, std::move(absorbed), false, role);
    m.kind = proto::EntityKind::Project;
    return call(m);
  };

  // Both sides are confidential here. The model still gets the ids, while the names and kept
  // aliases are emptied.
  auto hidden = body_as<result::MergePlan>(plan_for(falcon, {falcon_old}, CallerRole::Mcp)).plan;
  EXPECT_EQ(hidden.survivor_id, falcon);
  EXPECT_EQ(hidden.absorbed_ids, (std::vector<std::string>{falcon_old}));
  EXPECT_EQ(hidden.survivor_name, "");
  // The list keeps its length and only its text is cleared, so one absorbed id still pairs with
  // one, now empty, name.
  EXPECT_EQ(hidden.absorbed_names, (std::vector<std::string>{""}));
  EXPECT_TRUE(hidden.kept_aliases.empty());
  // The humans see the whole plan.
  auto shown = body_as<result::MergePlan>(plan_for(falcon, {falcon_old}, CallerRole::Cli)).plan;
  EXPECT_EQ(shown.survivor_name, "Falcon");
  EXPECT_FALSE(shown.kept_aliases.empty());
  // The same role with two open projects gets the names, so the blanking follows from
  // confidentiality and not from the role alone.
  auto open = body_as<result::MergePlan>(plan_for(web, {web_old}, CallerRole::Mcp)).plan;
  EXPECT_EQ(open.survivor_name, "Web");
  EXPECT_EQ(open.absorbed_names, (std::vector<std::string>{"Web Old"}));

  // The vault's refusal names the confidential project: not to the model.
  auto refused = plan_for(web, {falcon}, CallerRole::Mcp);
  // Only the absorbed project is confidential in this pair, which shows that the absorbed ids are
  // examined as well as the survivor.
  EXPECT_EQ(error_of(refused).code, ErrorCode::BadRequest);
  // The vault's own message is replaced by a fixed text; the prefix comes from the kind of error
  // it is wrapped in.
  EXPECT_EQ(error_of(refused).message, "invalid input: " + std::string(proto::ipc::kModelMergeTouchesConfidential));
  // The same request from the CLI keeps the vault's message, name included.
  EXPECT_NE(error_of(plan_for(web, {falcon}, CallerRole::Cli)).message.find("Falcon"), std::string::npos);
  // An unknown id is still told as such.
  EXPECT_EQ(error_of(plan_for("no-such-project", {falcon}, CallerRole::Mcp)).code, ErrorCode::NotFound);
}

TEST_F(MergeTest, DeletionsAreForHumansAndAnyFailureIsNotFound) {
  const auto acme = party("Acme");
  ipc::method::PartyDelete del;
  del.id = acme;
  del.role = CallerRole::Mcp;
  // The delete handlers do not look at the role themselves, so the refusals in this test are
  // decided before they run. Parties and projects have differently worded messages.
  EXPECT_EQ(error_of(call(del)).message, "party_delete is permitted only for the Cli or Ui roles");
  del.role = CallerRole::Cli;
  EXPECT_FALSE(body_as<result::Ok>(call(del)).detail);
  // Deletions record the id in this field, whereas an applied merge records a name.
  EXPECT_EQ(audit_log().back().secret_name, acme);
  del.id = "no-such-party";
  // Deletion passes no phrases to match and names NotFound as its fallback, so the code does not
  // depend on the vault's wording.
  EXPECT_EQ(error_of(call(del)).code, ErrorCode::NotFound);

  ipc::method::ProjectCreate create;
  create.draft.name = "Site";
  create.role = CallerRole::Cli;
  const auto site = body_as<result::Project>(call(create)).project.id;
  ipc::method::ProjectDelete pdel;
  pdel.id = site;
  // Hook is refused here and Mcp in the party case above, so the two halves cover different
  // callers that may not delete.
  pdel.role = CallerRole::Hook;
  EXPECT_EQ(error_of(call(pdel)).message, "only the CLI or the app may delete a project");
  pdel.role = CallerRole::Ui;
  EXPECT_FALSE(body_as<result::Ok>(call(pdel)).detail);
  auto last = audit_log().back();
  EXPECT_EQ(last.tool, "project_delete");
  EXPECT_EQ(last.secret_name, site);
  pdel.id = "no-such-project";
  EXPECT_EQ(error_of(call(pdel)).code, ErrorCode::NotFound);
}

}  // namespace
}  // namespace tresk::daemon
