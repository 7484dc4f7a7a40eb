// Every role-bearing method of the rendering, reveal-request, policy,
// sub-field, metadata, entity, set-up and backup handlers, sent over the
// socket with each role a client may declare: a refused role answers
// `forbidden` with its rule's text and leaves its "denied" entry; an
// admitted one gets past the role test. The requests name nothing that
// exists, so no admitted call changes the vault.

#include <functional>

#include "daemon/vault_daemon.hpp"
#include "tresk/base/json_record.hpp"

namespace tresk::testing::e2e {
namespace {

using Make = std::function<ipc::Method(CallerRole)>;

// Turns a request type into a builder that takes the role later, so one list of builders can be
// run against every role. The name and id defaults are applied only to types that have such a
// member.
template <class M>
Make make(std::function<void(M&)> fill = {}) {
  // Captured by value, because the builder is called long after make() has returned.
  return [fill](CallerRole role) {
    M m{};
    if constexpr (requires { m.name; }) m.name = "GHOST";
    if constexpr (requires { m.id; }) m.id = "no-such-id";
    m.role = role;
    // Runs last, so it can override the defaults. An empty std::function would throw when called,
    // hence the test.
    if (fill) fill(m);
    return ipc::Method(std::move(m));
  };
}

// A method is covered only if it has a line here. A new one needs contents that can do no harm
// when its role is admitted, because the request is really sent to an open vault.
std::vector<Make> methods() {
  auto b64 = [](std::string_view v) { return base::SecretString(base::base64_encode(v)); };
  return {
      make<method::Capture>([&](auto& m) { m.value_b64 = b64("v"); }),
      make<method::RenderTemplate>([](auto& m) {
        // Absolute, so the request passes the path check, and absent, so an admitted render stops
        // at reading the template.
        m.template_path = "/nonexistent/template";
        m.dest_path = "/nonexistent/dest";
      }),
      make<method::RequestReveal>(),
      make<method::PendingRevealRequests>(),
      make<method::RevealRequestDismiss>([](auto& m) { m.request_id = "none"; }),
      make<method::SecretSetNeverReveal>([](auto& m) { m.value = true; }),
      make<method::SecretSetApproval>([](auto& m) { m.mode = proto::ApprovalMode::Never; }),
      make<method::SecretSetAcl>([](auto& m) { m.allowed_paths = {"/w"}; }),
      make<method::SecretSetField>([&](auto& m) {
        m.field = "f";
        m.value_b64 = b64("v");
      }),
      make<method::SecretMergeField>([](auto& m) {
        m.source = "GHOST";
        m.target = "GHOST2";
        m.field = "f";
      }),
      make<method::SecretRetype>(),
      make<method::SecretRemoveField>([](auto& m) { m.field = "f"; }),
      make<method::SecretEditField>([](auto& m) { m.field = "f"; }),
      make<method::SecretReorderFields>([](auto& m) { m.order = {"f"}; }),
      make<method::UpdateMetadata>(),
      make<method::SecretSetInventory>(),
      make<method::SecretHistoryList>(),
      make<method::SecretHistoryRestore>(),
      make<method::SecretDuplicate>([](auto& m) { m.new_name = "COPY"; }),
      make<method::PartyCreate>(),
      make<method::PartyList>(),
      make<method::PartyDescribe>(),
      make<method::PartyUpdate>(),
      make<method::ProjectCreate>(),
      make<method::ProjectList>(),
      make<method::ProjectDescribe>(),
      make<method::ProjectUpdate>(),
      make<method::SpaceCreate>(),
      make<method::SpaceList>(),
      make<method::SpaceUpdate>(),
      make<method::SpaceDelete>(),
      make<method::EntityMerge>([](auto& m) {
        m.kind = proto::EntityKind::Project;
        m.survivor_id = "no-such-id";
        m.absorbed_ids = {"no-such-other"};
      }),
      make<method::ProjectDelete>(),
      make<method::PartyDelete>(),
      make<method::Capabilities>(),
      // A wrong passphrase: admitted roles are stopped by the vault, and the
      // open vault stays as it is.
      make<method::FirstRunCommit>([](auto& m) {
        m.passphrase = base::SecretString(std::string_view("not the passphrase"));
        m.unlock_method = ipc::WizardUnlockMethod::Interactive;
      }),
      make<method::RestashKeychain>([](auto& m) {
        m.passphrase = base::SecretString(std::string_view("not the passphrase"));
        m.unlock_method = ipc::WizardUnlockMethod::Interactive;
      }),
      make<method::UnlockMethodStatus>(),
      make<method::TryAutoRestash>([](auto& m) { m.unlock_method = ipc::WizardUnlockMethod::Interactive; }),
      make<method::BackupExport>([](auto& m) { m.dest = "relative/backup"; }),
      make<method::BackupImport>([](auto& m) {
        m.src = "relative/backup";
        m.on_conflict = "skip";
      }),
      make<method::RotatePassphrase>(),
  };
}

class RolesE2e : public VaultDaemonTest {};

// The expected result comes from ipc::role_rule, not from a list in the test. It checks that the
// daemon acts on that table, so a changed rule changes the expectation with it.
TEST_F(RolesE2e, EachMethodRefusesOrAdmitsEachRoleAsItsRuleSays) {
  // Counts over the whole log, so the caller has to compare two readings and not look for a fixed
  // number.
  auto denied_entries = [&](std::string_view action) {
    std::size_t n = 0;
    for (const auto& e : audit_entries())
      if (e.tool == action && e.outcome == "denied") ++n;
    return n;
  };
  std::size_t refusals = 0;
  for (const Make& build : methods()) {
    for (CallerRole role : {CallerRole::Cli, CallerRole::Mcp, CallerRole::Hook, CallerRole::Exec, CallerRole::Ui}) {
      ipc::Method m = build(role);
      // Taken before the request is moved into call(), as the name is still needed for the trace
      // and the rule.
      const std::string name(ipc::method_name(m));
      SCOPED_TRACE(name + " as " + std::string(base::json::enum_name(role)));
      // A method without a rule ends the test here, before the rule is dereferenced below.
      const auto rule = ipc::role_rule(name);
      ASSERT_TRUE(rule);
      // Earlier refusals stay in the log. The third refused role of a method already finds at
      // least 2 entries, so only the growth by one shows that this call was recorded. An empty
      // action means that the rule names no entry to count.
      const std::size_t before = rule->denied_action.empty() ? 0 : denied_entries(rule->denied_action);
      auto reply = call(std::move(m));
      // An admitted call may still fail, for instance on the unknown name GHOST. All that matters
      // is that its message is not the one for a refused role.
      if (rule->admitted.contains(role)) {
        EXPECT_NE(message_of(reply), rule->forbidden);
        continue;
      }
      ++refusals;
      EXPECT_EQ(code_of(reply), ErrorCode::Forbidden);
      EXPECT_EQ(message_of(reply), rule->forbidden);
      if (!rule->denied_action.empty()) {
        EXPECT_EQ(denied_entries(rule->denied_action), before + 1);
      }
    }
  }
  // Guards against an empty pass: if the rules admitted every role, the loop would check no
  // refusal at all.
  EXPECT_GT(refusals, 0u);

  // Nothing above touched the vault: it is still open under the first
  // passphrase and holds no secret.
  auto status = ok_as<result::Status>(call(method::Status{}));
  EXPECT_TRUE(status.unlocked);
  method::List list;
  list.role = CallerRole::Cli;
  // The vault began without secrets, so a request that slipped through and stored one would show
  // up here.
  EXPECT_TRUE(ok_as<result::List>(call(list)).secrets.empty());
}

}  // namespace
}  // namespace tresk::testing::e2e
