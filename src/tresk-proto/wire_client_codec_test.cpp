// The clients' half of the wire: every method as the clients write it (and
// the daemon reads it back), the response envelope, the result-kind tags and
// the reading rules of every record a result carries.
#include "tresk/proto/wire/client_codec.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "result_goldens.hpp"
#include "tresk/proto/testing/secret_meta.hpp"

namespace tresk::proto::ipc {
namespace {

using base::SecretString;
using R = CallerRole;

// One row pairs a method value with the exact JSON the client must write for it. The bytes cover
// the method object alone; envelope() puts the id and protocol version around them, so a row does
// not repeat either.
struct MethodGolden {
  Method method;
  std::string bytes;  // the method object
};

// At least one per method, in catalogue order; each optional parameter is
// absent in one row and present in another somewhere in the table.
std::vector<MethodGolden> method_goldens() {
  // A filter writes its absent members as null, so an empty one still lists all five keys in this
  // order. The same text serves the list request and the filter anchor of a space.
  const std::string no_filter = R"({"provider":null,"project":null,"client":null,"env":null,"tier":null})";
  // A patch follows another rule than a filter: absent values and empty lists are left out, while
  // the clear flags are written even when false. An empty inventory patch is therefore these seven
  // flags and nothing else.
  const std::string no_patch =
      R"({"clear_provider":false,"clear_provider_account":false,"clear_client":false,"clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":false})";
  // The rows show two spellings of an absent optional, and the choice belongs to the member:
  // session_id is written as null, while field, label and new_label are left out. An absent list
  // and an empty one also differ, as breach_check writes null for the first and [] for the second.
  // Some rows carry the limits of their integer types: offset 18446744073709551615, index
  // 4294967295 and within_days -9223372036854775808. New rows must keep the member order of the
  // wire, since the comparison is by bytes.
  return {
      {method::Status{}, R"({"method":"status"})"},
      {method::Unlock{SecretString("correct horse")}, R"({"method":"unlock","passphrase":"correct horse"})"},
      {method::Lock{}, R"({"method":"lock"})"},
      {method::List{.role = R::Mcp}, R"({"method":"list","role":"mcp","scope":null,"cwd":null,"project_only":false,"filter":)" + no_filter + "}"},
      {method::List{.role = R::Cli, .scope = "work", .cwd = "/w", .project_only = true,
                    .filter = ListFilter{.provider = "aws", .env = SecretEnv::Prod, .tier = SecretTier::Paid}},
       R"({"method":"list","role":"cli","scope":"work","cwd":"/w","project_only":true,"filter":{"provider":"aws","project":null,"client":null,"env":"prod","tier":"paid"}})"},
      {method::Add{"A", SecretKind::ApiKey, std::nullopt, std::nullopt, SecretString("dg==")},
       R"({"method":"add","name":"A","kind":"api_key","scope":null,"purpose":null,"value_b64":"dg=="})"},
      {method::Add{"B", SecretKind::SecureNote, "s", "p", SecretString("")},
       R"({"method":"add","name":"B","kind":"secure_note","scope":"s","purpose":"p","value_b64":""})"},
      {method::Update{"A", SecretString("dw==")}, R"({"method":"update","name":"A","value_b64":"dw=="})"},
      {method::Capture{"OUT", SecretString("eA=="), std::nullopt, R::Exec},
       R"({"method":"capture","name":"OUT","value_b64":"eA==","session_id":null,"role":"exec"})"},
      {method::Delete{"A"}, R"({"method":"delete","name":"A"})"},
      {method::Restore{"A"}, R"({"method":"restore","name":"A"})"},
      {method::ListDeleted{}, R"({"method":"list_deleted"})"},
      {method::PurgePrepare{"A"}, R"({"method":"purge_prepare","name":"A"})"},
      {method::Purge{"A", "tok"}, R"({"method":"purge","name":"A","confirm_token":"tok"})"},
      {method::Resolve{"API_KEY", R::Exec, std::nullopt, std::nullopt},
       R"({"method":"resolve","name":"API_KEY","role":"exec","session_id":null})"},
      {method::Resolve{"DB", R::Hook, "sess-1", "password"},
       R"({"method":"resolve","name":"DB","role":"hook","session_id":"sess-1","field":"password"})"},
      {method::Audit{50, 18446744073709551615ull}, R"({"method":"audit","limit":50,"offset":18446744073709551615})"},
      {method::ScrubRegister{"s1", {}, std::nullopt, std::nullopt, R::Exec},
       R"({"method":"scrub_register","session_id":"s1","names":[],"cwd":null,"agent_id":null,"role":"exec"})"},
      {method::ScrubRegister{"s1", {"A", "B"}, "/w", "agent", R::Exec},
       R"({"method":"scrub_register","session_id":"s1","names":["A","B"],"cwd":"/w","agent_id":"agent","role":"exec"})"},
      {method::ScrubFetch{"s1", R::Hook}, R"({"method":"scrub_fetch","session_id":"s1","role":"hook"})"},
      {method::Reveal{"A", R::Cli, RevealPurpose::Display, std::nullopt},
       R"({"method":"reveal","name":"A","role":"cli","purpose":"display"})"},
      {method::Reveal{"A", R::Ui, RevealPurpose::Clipboard, "otp"},
       R"({"method":"reveal","name":"A","role":"ui","purpose":"clipboard","field":"otp"})"},
      {method::SecretSetNeverReveal{"A", true, R::Cli}, R"({"method":"secret_set_never_reveal","name":"A","value":true,"role":"cli"})"},
      {method::SecretSetApproval{"A", ApprovalMode::Ask, R::Mcp}, R"({"method":"secret_set_approval","name":"A","mode":"ask","role":"mcp"})"},
      {method::SecretSetAcl{"A", {}, R::Cli}, R"({"method":"secret_set_acl","name":"A","allowed_paths":[],"role":"cli"})"},
      {method::SecretSetInventory{"A", {}, R::Cli}, R"({"method":"secret_set_inventory","name":"A","patch":)" + no_patch + R"(,"role":"cli"})"},
      {method::SecretSetField{"A", "user", FieldKind::Email, std::nullopt, SecretString("dQ=="), R::Cli},
       R"({"method":"secret_set_field","name":"A","field":"user","kind":"email","value_b64":"dQ==","role":"cli"})"},
      {method::SecretSetField{"A", "seed", FieldKind::Totp, "Seed", SecretString("cw=="), R::Ui},
       R"({"method":"secret_set_field","name":"A","field":"seed","kind":"totp","label":"Seed","value_b64":"cw==","role":"ui"})"},
      {method::SecretMergeField{"OLD", std::nullopt, "NEW", "f", FieldKind::Text, std::nullopt, false, R::Cli},
       R"({"method":"secret_merge_field","source":"OLD","target":"NEW","field":"f","kind":"text","consume":false,"role":"cli"})"},
      {method::SecretMergeField{"OLD", "pw", "NEW", "f", FieldKind::Password, "Pass", true, R::Cli},
       R"({"method":"secret_merge_field","source":"OLD","source_field":"pw","target":"NEW","field":"f","kind":"password","label":"Pass","consume":true,"role":"cli"})"},
      {method::SecretRetype{"A", SecretKind::CreditCard, R::Cli}, R"({"method":"secret_retype","name":"A","kind":"credit_card","role":"cli"})"},
      {method::SecretRemoveField{"A", "f", R::Cli}, R"({"method":"secret_remove_field","name":"A","field":"f","role":"cli"})"},
      {method::SecretEditField{"A", "f", std::nullopt, std::nullopt, std::nullopt, false, R::Cli},
       R"({"method":"secret_edit_field","name":"A","field":"f","new_name":null,"new_kind":null,"clear_label":false,"role":"cli"})"},
      {method::SecretEditField{"A", "f", "g", FieldKind::Url, "Home", true, R::Cli},
       R"({"method":"secret_edit_field","name":"A","field":"f","new_name":"g","new_kind":"url","new_label":"Home","clear_label":true,"role":"cli"})"},
      {method::SecretReorderFields{"A", {"b", "a"}, R::Cli}, R"({"method":"secret_reorder_fields","name":"A","order":["b","a"],"role":"cli"})"},
      {method::AddWithFields{"L", SecretKind::Login, std::nullopt, std::nullopt, SecretString("cA=="), {}},
       R"({"method":"add_with_fields","name":"L","kind":"login","scope":null,"purpose":null,"value_b64":"cA==","fields":[]})"},
      {method::AddWithFields{"L", SecretKind::Login, "s", "p", SecretString("cA=="),
                             {FieldSpec{"user", FieldKind::Text, std::nullopt, SecretString("dQ==")},
                              FieldSpec{"url", FieldKind::Url, "Sign-in", SecretString("aA==")}}},
       R"({"method":"add_with_fields","name":"L","kind":"login","scope":"s","purpose":"p","value_b64":"cA==","fields":[{"slug":"user","kind":"text","value_b64":"dQ=="},{"slug":"url","kind":"url","label":"Sign-in","value_b64":"aA=="}]})"},
      {method::AddFieldWithValue{"A", "f", FieldKind::Note, std::nullopt, SecretString("bg==")},
       R"({"method":"add_field_with_value","name":"A","field":"f","kind":"note","value_b64":"bg=="})"},
      {method::AddFieldWithValue{"A", "f", FieldKind::Date, "Born", SecretString("bg==")},
       R"({"method":"add_field_with_value","name":"A","field":"f","kind":"date","label":"Born","value_b64":"bg=="})"},
      {method::RequestReveal{"A", "debugging", R::Mcp}, R"({"method":"request_reveal","name":"A","reason":"debugging","role":"mcp"})"},
      {method::PendingRevealRequests{R::Ui}, R"({"method":"pending_reveal_requests","role":"ui"})"},
      {method::RevealRequestDismiss{"q", R::Cli}, R"({"method":"reveal_request_dismiss","request_id":"q","role":"cli"})"},
      {method::RenderTemplate{"t.tpl", ".env", true, std::nullopt, R::Exec},
       R"({"method":"render_template","template_path":"t.tpl","dest_path":".env","gitignore":true,"session_id":null,"role":"exec"})"},
      {method::RenderTemplate{"t.tpl", ".env", false, "s", R::Exec},
       R"({"method":"render_template","template_path":"t.tpl","dest_path":".env","gitignore":false,"session_id":"s","role":"exec"})"},
      {method::TaintCheck{"/w/.env"}, R"({"method":"taint_check","path":"/w/.env"})"},
      {method::PendingApprovals{R::Cli}, R"({"method":"pending_approvals","role":"cli"})"},
      {method::ApprovalDecide{"q", true, std::nullopt, false, R::Cli},
       R"({"method":"approval_decide","request_id":"q","approve":true,"ttl_secs":null,"once":false,"role":"cli"})"},
      {method::ApprovalDecide{"q", false, 0, true, R::Ui},
       R"({"method":"approval_decide","request_id":"q","approve":false,"ttl_secs":0,"once":true,"role":"ui"})"},
      {method::Approve{"A", std::nullopt, std::nullopt, false, R::Cli},
       R"({"method":"approve","name":"A","session_id":null,"ttl_secs":null,"once":false,"role":"cli"})"},
      {method::Approve{"A", "s", 900, true, R::Cli},
       R"({"method":"approve","name":"A","session_id":"s","ttl_secs":900,"once":true,"role":"cli"})"},
      {method::RequestAccess{"A", "deploy", std::nullopt, std::nullopt, R::Mcp},
       R"({"method":"request_access","name":"A","reason":"deploy","session_id":null,"cwd":null,"role":"mcp"})"},
      {method::RequestAccess{"A", "deploy", "s", "/w", R::Mcp},
       R"({"method":"request_access","name":"A","reason":"deploy","session_id":"s","cwd":"/w","role":"mcp"})"},
      {method::ListGrants{std::nullopt, R::Cli}, R"({"method":"list_grants","session_id":null,"role":"cli"})"},
      {method::ReleaseGrants{std::nullopt, std::nullopt, R::Cli}, R"({"method":"release_grants","name":null,"session_id":null,"role":"cli"})"},
      {method::ReleaseGrants{"A", "s", R::Cli}, R"({"method":"release_grants","name":"A","session_id":"s","role":"cli"})"},
      {method::Describe{"A", R::Mcp}, R"({"method":"describe","name":"A","role":"mcp"})"},
      {method::UpdateMetadata{.name = "A", .role = R::Cli},
       R"({"method":"update_metadata","name":"A","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,"role":"cli"})"},
      {method::UpdateMetadata{"A", {"x"}, {"y", "z"}, "n", true, SecretEnv::Dev, true, SecretTier::Free, true,
                              "2027-01-01T00:00:00Z", true, false, R::Ui},
       R"({"method":"update_metadata","name":"A","add_tags":["x"],"remove_tags":["y","z"],"notes":"n","clear_notes":true,"env":"dev","clear_env":true,"tier":"free","clear_tier":true,"expires_at":"2027-01-01T00:00:00Z","clear_expires_at":true,"pinned":false,"role":"ui"})"},
      {method::SecretHistoryList{"A", R::Cli}, R"({"method":"secret_history_list","name":"A","role":"cli"})"},
      {method::SecretHistoryRestore{"A", 4294967295u, R::Cli}, R"({"method":"secret_history_restore","name":"A","index":4294967295,"role":"cli"})"},
      {method::SecretDuplicate{"A", "B", R::Cli}, R"({"method":"secret_duplicate","name":"A","new_name":"B","role":"cli"})"},
      {method::UpdateBasics{"A", std::nullopt, false, std::nullopt, true},
       R"({"method":"update_basics","name":"A","purpose":null,"clear_purpose":false,"scope":null,"clear_scope":true})"},
      {method::UpdateBasics{"A", "p", false, "s", false},
       R"({"method":"update_basics","name":"A","purpose":"p","clear_purpose":false,"scope":"s","clear_scope":false})"},
      {method::SetRotation{"A", std::nullopt, true}, R"({"method":"set_rotation","name":"A","interval_days":null,"clear":true})"},
      {method::SetRotation{"A", 90, false}, R"({"method":"set_rotation","name":"A","interval_days":90,"clear":false})"},
      {method::RotationDue{-9223372036854775807LL - 1}, R"({"method":"rotation_due","within_days":-9223372036854775808})"},
      {method::SecretStrengthReport{R::Cli}, R"({"method":"secret_strength_report","role":"cli"})"},
      {method::BackupExport{"/b.tresk-backup", SecretString("bp"), false, R::Cli},
       R"({"method":"backup_export","dest":"/b.tresk-backup","backup_passphrase":"bp","force":false,"role":"cli"})"},
      {method::BackupImport{"/b.tresk-backup", SecretString("bp"), "skip", R::Cli},
       R"({"method":"backup_import","src":"/b.tresk-backup","backup_passphrase":"bp","on_conflict":"skip","role":"cli"})"},
      {method::RotatePassphrase{SecretString("new pw"), R::Cli}, R"({"method":"rotate_passphrase","new_passphrase":"new pw","role":"cli"})"},
      {method::PairInitStart{"https://relay", "sess", R::Cli, false},
       R"({"method":"pair_init_start","relay_url":"https://relay","session_id":"sess","role":"cli","force":false})"},
      {method::PairInitFinish{"ps", "bXNn", R::Cli}, R"({"method":"pair_init_finish","pair_session":"ps","peer_msg_b64":"bXNn","role":"cli"})"},
      {method::PairAcceptStart{SecretString("apple river"), R::Cli, true},
       R"({"method":"pair_accept_start","pairing_code":"apple river","role":"cli","force":true})"},
      {method::PairAcceptFinish{"ps", "bXNn", "aGFuZA==", R::Cli},
       R"({"method":"pair_accept_finish","pair_session":"ps","peer_msg_b64":"bXNn","sealed_handoff_b64":"aGFuZA==","role":"cli"})"},
      {method::SyncStatus{R::Cli}, R"({"method":"sync_status","role":"cli"})"},
      {method::SyncForget{R::Cli}, R"({"method":"sync_forget","role":"cli"})"},
      {method::SyncConfigure{std::nullopt, true, std::nullopt, false, R::Cli},
       R"({"method":"sync_configure","relay_url":null,"clear_relay_url":true,"bearer_token":null,"clear_bearer_token":false,"role":"cli"})"},
      {method::SyncConfigure{"https://r", false, SecretString("bearer"), false, R::Cli},
       R"({"method":"sync_configure","relay_url":"https://r","clear_relay_url":false,"bearer_token":"bearer","clear_bearer_token":false,"role":"cli"})"},
      {method::SyncNow{R::Cli}, R"({"method":"sync_now","role":"cli"})"},
      {method::Capabilities{R::Ui}, R"({"method":"capabilities","role":"ui"})"},
      {method::FirstRunCommit{SecretString("pw"), WizardUnlockMethod::Interactive, std::nullopt, R::Cli},
       R"({"method":"first_run_commit","passphrase":"pw","unlock_method":"interactive","first_secret":null,"role":"cli"})"},
      {method::FirstRunCommit{SecretString("pw"), WizardUnlockMethod::Keystore,
                              FirstSecret{"K", SecretKind::Token, SecretString("dg=="), std::nullopt}, R::Cli},
       R"({"method":"first_run_commit","passphrase":"pw","unlock_method":"keystore","first_secret":{"name":"K","kind":"token","value_b64":"dg==","purpose":null},"role":"cli"})"},
      {method::RestashKeychain{SecretString("pw"), WizardUnlockMethod::Biometric, R::Ui},
       R"({"method":"restash_keychain","passphrase":"pw","unlock_method":"biometric","role":"ui"})"},
      {method::UnlockMethodStatus{R::Ui}, R"({"method":"unlock_method_status","role":"ui"})"},
      {method::TryAutoRestash{WizardUnlockMethod::Keystore, R::Ui}, R"({"method":"try_auto_restash","unlock_method":"keystore","role":"ui"})"},
      {method::PartyCreate{PartyDraft{.kind = PartyKind::Person, .name = "Ann", .email = ""}, R::Cli},
       R"({"method":"party_create","draft":{"kind":"person","name":"Ann","email":""},"role":"cli"})"},
      {method::PartyList{R::Mcp}, R"({"method":"party_list","role":"mcp"})"},
      {method::PartyDescribe{"p1", R::Cli}, R"({"method":"party_describe","id":"p1","role":"cli"})"},
      {method::PartyUpdate{"p1", PartyPatch{}, R::Cli},
       R"({"method":"party_update","id":"p1","patch":{"clear_legal_name":false,"clear_domain":false,"clear_title":false,"clear_email":false,"clear_phone":false},"role":"cli"})"},
      {method::ProjectCreate{ProjectDraft{.name = "Web"}, R::Cli}, R"({"method":"project_create","draft":{"name":"Web"},"role":"cli"})"},
      {method::ProjectCreate{ProjectDraft{"Web", "p1", "/src/web", {"site", "www"}}, R::Cli},
       R"({"method":"project_create","draft":{"name":"Web","party_id":"p1","repo_path":"/src/web","aliases":["site","www"]},"role":"cli"})"},
      {method::ProjectList{R::Cli}, R"({"method":"project_list","role":"cli"})"},
      {method::ProjectDescribe{"j1", R::Cli}, R"({"method":"project_describe","id":"j1","role":"cli"})"},
      {method::ProjectUpdate{"j1", ProjectPatch{}, R::Cli},
       R"({"method":"project_update","id":"j1","patch":{"clear_party_id":false,"clear_repo_path":false},"role":"cli"})"},
      {method::ProjectUpdate{"j1", ProjectPatch{"W", "p2", true, "/r", false, ProjectStatus::Archived, {"a"}, {"b"}, false}, R::Cli},
       R"({"method":"project_update","id":"j1","patch":{"name":"W","party_id":"p2","clear_party_id":true,"repo_path":"/r","clear_repo_path":false,"status":"archived","add_aliases":["a"],"remove_aliases":["b"],"confidential":false},"role":"cli"})"},
      {method::SpaceCreate{SpaceDraft{"Ops", SpaceIcon::Server, SpaceColor::Iris, FilterAnchor{}}, R::Cli},
       R"({"method":"space_create","draft":{"name":"Ops","icon":"server","color":"iris","anchor":{"kind":"filter","rule":)" + no_filter + R"(}},"role":"cli"})"},
      {method::SpaceList{R::Cli}, R"({"method":"space_list","role":"cli"})"},
      {method::SpaceUpdate{"s1", SpacePatch{}, R::Cli}, R"({"method":"space_update","id":"s1","patch":{},"role":"cli"})"},
      {method::SpaceUpdate{"s1", SpacePatch{.order = 0}, R::Cli}, R"({"method":"space_update","id":"s1","patch":{"order":0},"role":"cli"})"},
      {method::SpaceDelete{"s1", R::Cli}, R"({"method":"space_delete","id":"s1","role":"cli"})"},
      {method::EntityMerge{EntityKind::Party, "p1", {"p2"}, false, R::Mcp},
       R"({"method":"entity_merge","kind":"party","survivor_id":"p1","absorbed_ids":["p2"],"apply":false,"role":"mcp"})"},
      {method::ProjectDelete{"j1", R::Cli}, R"({"method":"project_delete","id":"j1","role":"cli"})"},
      {method::PartyDelete{"p1", R::Cli}, R"({"method":"party_delete","id":"p1","role":"cli"})"},
      {method::BreachCheck{std::nullopt, R::Cli}, R"({"method":"breach_check","names":null,"role":"cli"})"},
      {method::BreachCheck{std::vector<std::string>{}, R::Cli}, R"({"method":"breach_check","names":[],"role":"cli"})"},
      {method::BrowserCandidates{"https://a.example", std::nullopt, R::Browser},
       R"({"method":"browser_candidates","origin":"https://a.example","query":null,"role":"browser"})"},
      {method::BrowserFill{"L", "https://a.example", std::nullopt, {}, FillInitiator::User, std::nullopt, false, R::Browser},
       R"({"method":"browser_fill","name":"L","origin":"https://a.example","tab_id":null,"fields":[],"initiator":"user","request_id":null,"link_origin":false,"role":"browser"})"},
      {method::BrowserFill{"L", "https://a.example", -1, {BrowserField::Username, BrowserField::Otp}, FillInitiator::Agent, "q", true, R::Browser},
       R"({"method":"browser_fill","name":"L","origin":"https://a.example","tab_id":-1,"fields":["username","otp"],"initiator":"agent","request_id":"q","link_origin":true,"role":"browser"})"},
      {method::BrowserSaveLogin{"https://a.example", std::nullopt, SecretString("dQ=="), SecretString("cA=="), R::Browser},
       R"({"method":"browser_save_login","origin":"https://a.example","name":null,"username_b64":"dQ==","password_b64":"cA==","role":"browser"})"},
      {method::BrowserTabEvent{7, BrowserTabEventKind::Activated, std::nullopt, R::Browser},
       R"({"method":"browser_tab_event","tab_id":7,"event":"activated","origin":null,"role":"browser"})"},
      {method::BrowserTaintCheck{std::nullopt}, R"({"method":"browser_taint_check","tab_id":null})"},
      {method::BrowserTaintCheck{-1}, R"({"method":"browser_taint_check","tab_id":-1})"},
      {method::BrowserFillRequest{"L", std::nullopt, std::nullopt, R::Mcp},
       R"({"method":"browser_fill_request","name":"L","tab_id":null,"reason":null,"role":"mcp"})"},
      {method::BrowserPendingRequests{R::Browser}, R"({"method":"browser_pending_requests","role":"browser"})"},
      {method::BrowserRequestDismiss{"q", R::Browser}, R"({"method":"browser_request_dismiss","request_id":"q","role":"browser"})"},
  };
}

// The version is spelled out as 13 instead of being taken from kProtocolVersion, so changing the
// constant makes the byte comparison fail until this text is changed too. The id is pasted in
// without escaping, so callers must pass one that needs none.
std::string envelope(std::string_view id, std::string_view method_object) {
  return "{\"id\":\"" + std::string(id) + "\",\"protocol_version\":13,\"method\":" + std::string(method_object) + "}";
}

// A method is tested in both directions: the client's writer must give the golden bytes, and the
// reader of requests must turn them back into an equal value. Comparing bytes alone would miss a
// reader that drops a member, and comparing values alone would miss a changed spelling or order on
// the wire.
TEST(RequestWriter, GoldenBytesForEveryMethodAndTheDaemonReadsThemBack) {
  // There is one slot per alternative of Method, indexed by the variant's index. Several rows may
  // set the same slot, so the number of rows says nothing about coverage.
  std::vector<bool> covered(kMethodCount, false);
  for (const auto& g : method_goldens()) {
    // The slot is set before the checks below, so a method counts as covered once it has a row.
    // Whether that row is right is for the comparisons to say.
    covered[g.method.index()] = true;
    const std::string name(method_name(g.method));
    const SecretString written = write_request("3f2a", g.method);
    // An assertion is used here, so the first mismatch ends the test and later rows are not tried.
    // The method name in the message tells which row it was.
    ASSERT_EQ(written.view(), envelope("3f2a", g.bytes)) << name;
    // Through the daemon's reader and back out: the same value, the same bytes.
    auto read = read_request(written.view());
    // The checks below look inside the result, so a failed read must end the test here.
    ASSERT_TRUE(read) << name << ": " << read.error().to_string();
    EXPECT_EQ(read->id, "3f2a");
    EXPECT_EQ(read->protocol_version, kProtocolVersion);
    // This compares the method as a whole, so a member lost or altered on the way shows up even
    // when it is not one of those checked by name.
    EXPECT_TRUE(read->method == g.method) << name;
    // Writing what was read must give the first bytes again. This catches a value that is read as
    // equal but written in another form, such as an absent member coming back as an explicit null.
    EXPECT_EQ(write_request(read->id, read->method).view(), written.view()) << name;
  }
  // A method added to the variant without a golden row fails here and is reported by its name,
  // since its slot is still false.
  for (std::size_t i = 0; i < kMethodCount; ++i) EXPECT_TRUE(covered[i]) << method_name_at(i);
}

// Records that sit inside a method are written on their own here, with more of their members
// filled in than the method table has. The rows show which members appear at their default: a
// SecretPartyLink writes `primary` even when false but leaves out an absent `linked_at`, and a
// UsageRef with a platform alone writes that single key.
TEST(RequestWriter, NestedRecordForms) {
  using base::json::to_json;
  // `written` owns its text because to_json's result is stored in it, while `expected` is only a
  // view. The string `patch` must therefore outlive the array of cases, which it does by being
  // declared first.
  struct Case {
    std::string written;
    std::string_view expected;
  };
  // The inventory patch: an empty but given text is written, owner stays out
  // while its clear flag is in, and each non-empty list follows in order.
  const std::string patch =
      R"({"provider":"","clear_provider":false,"clear_provider_account":false,"clear_client":false,"clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":true,"add_usages":[{"platform":"github"}],"add_links":[{"label":"Docs","url":"https://d"}],"add_party_links":[{"party_id":"p","role":"billing","primary":false}],"remove_project_ids":["j"]})";
  // Beside the patch, the rows cover a fully filled record of several types, where the order of
  // keys is the main point. A default SpaceAnchor writes as {"kind":"manual"}, and a tagged anchor
  // puts its kind before its own members. The last three rows show that an enum value on its own
  // is a plain JSON string in lower case.
  const Case cases[] = {
      {to_json(InventoryPatch{.provider = "", .clear_owner = true,
                              .add_usages = {UsageRef{.platform = "github"}},
                              .add_links = {NamedLink{"Docs", "https://d"}},
                              .add_party_links = {SecretPartyLink{.party_id = "p", .role = SecretPartyRole::Billing}},
                              .remove_project_ids = {"j"}}),
       patch},
      {to_json(UsageRef{"vercel", "web", "prj_1", "https://v", "preview", "2026-01-01T00:00:00Z", "2026-02-01T00:00:00Z"}),
       R"({"platform":"vercel","project_name":"web","project_id":"prj_1","url":"https://v","env":"preview","first_seen":"2026-01-01T00:00:00Z","last_seen":"2026-02-01T00:00:00Z"})"},
      {to_json(SecretPartyLink{"p", SecretPartyRole::Contact, true, "2026-01-01T00:00:00Z"}),
       R"({"party_id":"p","role":"contact","primary":true,"linked_at":"2026-01-01T00:00:00Z"})"},
      {to_json(PartyPatch{.name = "N", .phone = "1", .clear_phone = true}),
       R"({"name":"N","clear_legal_name":false,"clear_domain":false,"clear_title":false,"clear_email":false,"phone":"1","clear_phone":true})"},
      {to_json(PartyDraft{PartyKind::Organization, "Acme", "Acme Ltd", "acme.io", "t", "e", "p"}),
       R"({"kind":"organization","name":"Acme","legal_name":"Acme Ltd","domain":"acme.io","title":"t","email":"e","phone":"p"})"},
      {to_json(SpacePatch{"n", SpaceIcon::Moon, SpaceColor::Rust, 3, SpaceAnchor{PartyAnchor{"p"}}, {"A"}, {"B"}, true}),
       R"({"name":"n","icon":"moon","color":"rust","order":3,"anchor":{"kind":"party","party_id":"p"},"add_include":["A"],"remove_include":["B"],"confidential":true})"},
      {to_json(SpaceAnchor{}), R"({"kind":"manual"})"},
      {to_json(SpaceAnchor{ProjectAnchor{"j"}}), R"({"kind":"project","project_id":"j"})"},
      {to_json(FieldKind::Totp), R"("totp")"},
      {to_json(SpaceIcon::Box), R"("box")"},
      {to_json(SpaceColor::Neutral), R"("neutral")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

// The writer must change nothing but what JSON cannot hold as it is. Spaces at both ends of the
// name and the mixed case of the scope are kept, letters outside ASCII go out as their own bytes,
// and just the quote, the backslash and the control characters are escaped.
TEST(RequestWriter, TextIsEscapedOnlyAsJsonNeedsAndNeverChanged) {
  const method::Add add{" Ünï \"q\" \\ \x01\t ", SecretKind::Env, "MiXeD", std::nullopt, SecretString("dg==")};
  const SecretString written = write_request("i", add);
  EXPECT_EQ(written.view(),
            envelope("i", "{\"method\":\"add\",\"name\":\" Ünï \\\"q\\\" \\\\ \\u0001\\t \",\"kind\":\"env\","
                          "\"scope\":\"MiXeD\",\"purpose\":null,\"value_b64\":\"dg==\"}"));
  auto read = read_request(written.view());
  ASSERT_TRUE(read);
  // Reading the request back undoes the escapes, so the name must equal the original, spaces
  // included.
  EXPECT_EQ(std::get<method::Add>(read->method).name, add.name);
}

// ---------------------------------------------------------------------------
// The response envelope.

std::string read_fault(std::string_view text) {
  // An empty string stands for success, which lets the tables below list accepted texts beside
  // refused ones by giving "" as the fault. Just the message is returned; the position that an
  // error also carries is not checked through this helper.
  auto r = read_response(text);
  return r ? std::string() : std::string(r.error().message.view());
}

// Order does not matter because the whole text is parsed into a document first. read_response then
// looks through the root's members for `id`, and goes over the same root a second time for the
// status and what belongs to it.
TEST(ResponseEnvelope, ReadsEitherStatusInAnyMemberOrder) {
  // Here the result comes before the status that says how to read it, and `id` comes last. The
  // member `extra` is unknown, and its nested content is passed over without a fault.
  auto ok = read_response(R"({"result":{"kind":"ok","detail":"d"},"status":"ok","extra":[1,{"x":null}],"id":"r"})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->id, "r");
  EXPECT_EQ(std::get<result::Ok>(std::get<ResponseBody>(ok->outcome)).detail, "d");

  // `result` beside an error is skipped without being read.
  auto err = read_response(R"({"id":"r","status":"err","result":{"kind":"nope"},"message":"m","code":"not_found"})");
  ASSERT_TRUE(err) << err.error().to_string();
  // The members of the error side are given as message then code, the reverse of their declared
  // order, and still land in the right places.
  EXPECT_EQ(std::get<ErrorOutcome>(err->outcome), (ErrorOutcome{ErrorCode::NotFound, "m"}));

  // 1 is "err"; a code may be a one-key object.
  auto by_index = read_response(R"({"id":"","status":1,"code":{"locked":null},"message":""})");
  // The status union accepts index tags, so 1 selects the second name, "err". Empty strings are
  // valid for both the id and the message; what counts is that the members are present.
  ASSERT_TRUE(by_index) << by_index.error().to_string();
  EXPECT_EQ(std::get<ErrorOutcome>(by_index->outcome).code, ErrorCode::Locked);
  // Status 0 is "ok". The `code` beside it belongs to the error side, so it does not turn the
  // reply into an error.
  auto empty_object = read_response(R"({"id":"","status":0,"result":{"kind":"ok"},"code":{"locked":{}}})");
  ASSERT_TRUE(empty_object);
  EXPECT_TRUE(std::holds_alternative<ResponseBody>(empty_object->outcome));
}

// When a text has more than one fault, the one reported depends on the order of reading. A
// malformed document fails first, then a root that is no object, then the id, and then the status
// with its members. {"id":5,"status":"ok"} also lacks a result, but the bad id is reached earlier.
TEST(ResponseEnvelope, FaultsInTheirOrder) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // Indexes work for `status` but not for `code`: 2 as a status is an index out of range, while 3
  // as a code is a wrong type. A negative status is a wrong type too, since it cannot be an index.
  // A null status is called "unit value" because the reader for held members sets that wording.
  // With both code and message absent, `code` is reported, as it is declared first.
  const Case cases[] = {
      {R"({"status":"err","code":"locked","message":"m"})", "missing field `id`"},
      {R"({"id":5,"status":"ok"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","id":"a","status":"ok"})", "duplicate field `id`"},
      {R"({"id":"a"})", "missing field `status`"},
      {R"({"id":"a","status":"ok","status":"ok","result":{"kind":"ok"}})", "duplicate field `status`"},
      {R"({"id":"a","status":"OK"})", "unknown variant `OK`, expected `ok` or `err`"},
      {R"({"id":"a","status":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"id":"a","status":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"id":"a","status":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"id":"a","status":null})", "invalid type: unit value, expected variant identifier"},
      {R"({"id":"a","status":"ok"})", "missing field `result`"},
      {R"({"id":"a","status":"ok","result":{"kind":"ok"},"result":{"kind":"ok"}})", "duplicate field `result`"},
      {R"({"id":"a","status":"err"})", "missing field `code`"},
      {R"({"id":"a","status":"err","code":"locked"})", "missing field `message`"},
      {R"({"id":"a","status":"err","message":"m"})", "missing field `code`"},
      {R"({"id":"a","status":"err","code":"locked","code":"locked","message":"m"})", "duplicate field `code`"},
      {R"({"id":"a","status":"err","code":"locked","message":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","status":"err","code":"Locked","message":"m"})",
       "unknown variant `Locked`, expected one of `locked`, `bad_passphrase`, `not_found`, `already_exists`, "
       "`forbidden`, `approval_required`, `bad_request`, `version_mismatch`, `internal`, `origin_mismatch`, "
       "`untrusted_peer`, `browser_unsupported_platform`"},
      {R"({"id":"a","status":"err","code":{"locked":1},"message":"m"})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","status":"err","code":{},"message":"m"})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","status":"err","code":3,"message":"m"})", "invalid type: integer `3`, expected string or map"},
      {R"([1,2])", "invalid type: sequence, expected struct Response"},
      {R"("ok")", "invalid type: string \"ok\", expected struct Response"},
      {"", "EOF while parsing a value"},
      {" \t\r\n", "EOF while parsing a value"},
      {R"({"id":"a","status":"ok","result":{"kind":"ok"}} x)", "trailing characters"},
      {"{\"id\":\"\xff\",\"status\":\"ok\"}", "invalid unicode code point"},
  };
  // EXPECT lets the rest of the table run after a mismatch, and the text is printed to tell the
  // rows apart. The texts pass through const char*, so a case holding a NUL byte would be cut
  // short there.
  for (const Case& c : cases) EXPECT_EQ(read_fault(c.text), c.fault) << c.text;
  // Whitespace around the object is allowed.
  EXPECT_EQ(read_fault(" \n{\"id\":\"a\",\"status\":\"ok\",\"result\":{\"kind\":\"ok\"}}\r\n\t "), "");
}

// Depth is counted while the document is parsed, so the limit holds even inside a member that the
// reader would ignore. The test puts the deep part under the unknown key `x` to show this, and
// tries the last depth allowed and the first one refused.
TEST(ResponseEnvelope, NestingIsLimitedTo127Levels) {
  auto nested = [](int depth) {
    // The envelope is level 1, the unknown member's arrays the rest.
    std::string s = R"({"id":"a","status":"ok","result":{"kind":"ok"},"x":)";
    // The envelope takes one level, so nested(127) writes 126 opening and 126 closing brackets.
    // The result object beside them reaches level 2 and does not affect the maximum.
    s += std::string(static_cast<std::size_t>(depth - 1), '[') + std::string(static_cast<std::size_t>(depth - 1), ']');
    return s + "}";
  };
  EXPECT_EQ(read_fault(nested(127)), "");
  EXPECT_EQ(read_fault(nested(128)), "recursion limit exceeded");
}

// The golden results are sent through the response writer and the general reader, and must come
// back equal and write the same bytes again. This is the counterpart of the request round trip
// above, for traffic in the other direction.
TEST(ResponseEnvelope, EveryResultKindRoundTripsThroughTheEnvelope) {
  for (const auto& g : testing::result_goldens()) {
    const Response sent{"9b1c", g.body};
    const base::SecretString bytes = write_response(sent);
    auto back = read_response(bytes.view());
    // The failure message uses the result's kind, since the goldens carry no other label here. The
    // assertion is needed because the lines below dereference the result.
    ASSERT_TRUE(back) << kind_name(g.body) << ": " << back.error().to_string();
    EXPECT_TRUE(*back == sent) << kind_name(g.body);
    EXPECT_EQ(write_response(*back).view(), bytes.view());
  }
  // The twelve error codes are made by casting 0 to 11, matching the twelve names in the fault
  // text for an unknown code above. A thirteenth code would go untested until this bound is
  // raised.
  for (std::size_t i = 0; i < 12; ++i) {
    const Response sent{"", ErrorOutcome{static_cast<ErrorCode>(i), "msg \"q\""}};
    // The written bytes are a temporary that is gone after this statement. The comparison below
    // still holds because a response owns its id and its message instead of pointing into the
    // text.
    auto back = read_response(write_response(sent).view());
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == sent) << i;
  }
}

// ---------------------------------------------------------------------------
// Result kinds and the records inside them, as read through the envelope.

std::string result_fault(std::string_view result) {
  // The envelope around the result is well formed, so a fault that comes back belongs to the
  // result itself. The closing brace added at the end is the envelope's; the argument must be a
  // complete JSON value.
  return read_fault(R"({"id":"r","status":"ok","result":)" + std::string(result) + "}");
}

// The googletest ASSERT macros need a function that returns void, so a failed read is recorded
// with EXPECT and an empty ResponseBody is returned. A caller that then asks for another
// alternative with std::get gets an exception, which also fails the test. The status is "ok" in
// the text, so the outcome of a successful read is a ResponseBody.
ResponseBody result_of(std::string_view result) {
  auto r = read_response(R"({"id":"r","status":"ok","result":)" + std::string(result) + "}");
  EXPECT_TRUE(r) << result << ": " << (r ? "" : r.error().to_string());
  return r ? std::get<ResponseBody>(r->outcome) : ResponseBody{};
}

// A listing in the daemon's form is read straight into records, and gives
// what the general reader gives; anything else is left to that reader.
struct DirectCase {
  // The text is owned because most cases are joined from a shared head and their own tail.
  std::string text;
  bool direct;  // read straight, or left to the general reader
};

// Each text is read straight exactly when the case says so, and then gives
// what the general reader gives.
void expect_direct_reading(std::span<const DirectCase> cases) {
  for (const DirectCase& c : cases) {
    const auto direct = read_reply_direct(c.text);
    // This check does not stop the loop, so one wrong expectation leaves the other cases to be
    // tried.
    EXPECT_EQ(direct.has_value(), c.direct) << c.text;
    // A text the direct reader declines is not passed to the general reader here. A case marked
    // false therefore says nothing about whether the text is valid; both kinds occur in the
    // tables.
    if (!direct) continue;
    const auto general = read_response(c.text);
    // Whatever the direct reader accepts, the general one must accept as well, or the shortcut
    // would let through a reply that is otherwise refused.
    ASSERT_TRUE(general) << c.text;
    EXPECT_EQ(*direct, *general) << c.text;
  }
}

// The first half feeds the direct reader with what write_response produces, which it must accept.
// The second half changes that form by hand, one detail at a time, to find where the direct reader
// gives up.
TEST(ReplyDirectReader, ListingInTheDaemonsFormAgreesWithTheGeneralReader) {
  // This record has most of its members set away from their defaults, so that the writer puts them
  // in the text and the direct reader has to read them.
  SecretMeta rich = proto::testing::secret("DB", SecretKind::Database, "orders db", {"username", "host"});
  rich.scope = "shop";
  rich.last_used_at = "2026-02-01T00:00:00Z";
  rich.tags = {"prod", "ci"};
  rich.notes = "n";
  rich.env = SecretEnv::Prod;
  rich.tier = SecretTier::Paid;
  // The numbers are the limits of their types: the largest u32 for the interval and the smallest
  // i64 for the days left. The latter is written as -max - 1 because 9223372036854775808 on its
  // own does not fit a signed 64-bit literal.
  rich.rotation = RotationSchedule{4294967295u, "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", -9223372036854775807 - 1};
  rich.deleted_at = "2026-03-01T00:00:00Z";
  rich.never_reveal = true;
  rich.approval = ApprovalMode::Ask;
  // The second path is empty, which must survive as an element and not be dropped from the list.
  rich.allowed_paths = {"/w", ""};
  rich.fields[1].label = "Host";
  rich.fields[1].order = 3;
  rich.expires_at = "2027-01-01";
  rich.pinned = true;
  rich.inventory.provider = "stripe";
  rich.inventory.usages = {UsageRef{.platform = "vercel", .project_name = "web", .env = "prod"}};
  rich.inventory.party_links = {SecretPartyLink{.party_id = "p1", .role = SecretPartyRole::Billing, .primary = true}};
  // The ids are not in sorted order, so a reader that sorted them would fail the comparison.
  rich.inventory.project_ids = {"pr_2", "pr_1"};
  // Zero sits between the negative value above and the positive ones elsewhere. As zero_days
  // differs from rich in this number alone, a mismatch between the two points straight at it.
  SecretMeta zero_days = rich;
  zero_days.rotation->days_remaining = 0;
  // An empty list, one record with all defaults, and several records of different sizes in one
  // list. The last also checks that members of a full record do not leak into the shorter one
  // after it.
  const std::vector<std::vector<SecretMeta>> listings = {
      {}, {SecretMeta{}}, {rich, zero_days, proto::testing::secret("K", SecretKind::ApiKey)}};
  for (const auto& secrets : listings) {
    const Response reply{"req-1", Outcome{ResponseBody{result::List{secrets}}}};
    const auto text = write_response(reply);
    const auto direct = read_reply_direct(text.view());
    // For text from the project's own writer, being declined is a failure. Without this check a
    // small change of the writer's form could leave the shortcut unused while all replies still
    // read correctly through the general reader.
    ASSERT_TRUE(direct) << text.view();
    EXPECT_EQ(*direct, reply);
    EXPECT_EQ(*direct, *read_response(text.view()));
  }

  // The head stops after the opening bracket of the list, and `meta` below stops inside the
  // secret. A complete case must close four levels with "}]}}": the secret, the list, the result
  // and the envelope.
  const std::string head = R"({"id":"r","status":"ok","result":{"kind":"list","secrets":[)";
  // These six members stand in the order the writer uses, with null for the two that have no
  // value. The cases add further members after `purpose`, which is where the rest of the record
  // begins.
  const std::string meta = R"({"name":"A","kind":"api_key","scope":"s","created_at":"t","last_used_at":null,"purpose":null)";
  // The rows marked false fall into groups. White space is declined anywhere, even after the last
  // brace. So are unknown, repeated and reordered keys, escapes and bytes outside ASCII in
  // strings, and unfinished or overlong text. For numbers, 1.0, 1e2 and 01 are declined, as are
  // values just past the range: 4294967296 for u32 and -9223372036854775809 for i64. The number -0
  // is accepted and must equal what the general reader makes of it. Members that may be absent,
  // like most of the inventory, can be left out.
  const DirectCase cases[] = {
      {head + meta + "}]}}", true},
      {head + meta + R"(,"rotation":{"interval_days":1,"last_rotated_at":"a","next_due_at":"b","days_remaining":-0}}]}})", true},
      // Left to the general reader, whether it takes the text or refuses it.
      {head + meta + "}]}} ", false},
      {" " + head + meta + "}]}}", false},
      {head + meta + "} ]}}", false},
      {head + meta + R"(,"extra":1}]}})", false},
      {head + meta + R"(,"name":"B"}]}})", false},
      {head + meta + R"(,"tags":[],"tags":["x"]}]}})", false},
      {head + meta + R"(,"notes":"caf\u00e9"}]}})", false},
      {head + meta + ",\"notes\":\"caf\xc3\xa9\"}]}}", false},
      {head + meta + ",\"notes\":\"bad \xc3\"}]}}", false},
      {head + meta + ",\"notes\":\"tab\t\"}]}}", false},
      {head + meta + R"(,"kind":"api_key"}]}})", false},
      {head + R"({"kind":"api_key","name":"A","scope":"s","created_at":"t","last_used_at":null,"purpose":null}]}})", false},
      {head + R"({"name":"A","scope":"s","created_at":"t","last_used_at":null,"purpose":null}]}})", false},
      {head + meta + R"(,"env":"staging!"}]}})", false},
      {head + meta + R"(,"never_reveal":1}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":1.0,"last_rotated_at":"a","next_due_at":"b","days_remaining":0}}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":1e2,"last_rotated_at":"a","next_due_at":"b","days_remaining":0}}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":01,"last_rotated_at":"a","next_due_at":"b","days_remaining":0}}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":-1,"last_rotated_at":"a","next_due_at":"b","days_remaining":0}}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":4294967296,"last_rotated_at":"a","next_due_at":"b","days_remaining":0}}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":1,"last_rotated_at":"a","next_due_at":"b","days_remaining":-9223372036854775809}}]}})", false},
      {head + meta + R"(,"rotation":{"interval_days":1,"last_rotated_at":"a","next_due_at":"b","days_remaining":18446744073709551616}}]}})", false},
      {head + meta + R"(,"inventory":{"provider":"stripe"}}]}})", true},
      {head + meta + "}]}}}", false},
      {head + meta + "}]}", false},
      {head + meta + "}],}}", false},
      {head + meta + "},]}}", false},
      {head + meta, false},
      {R"({"id":"r","status":"ok","result":{"kind":"ok"}})", false},
      {R"({"id":"r","status":"err","code":"locked","message":"m"})", false},
      {R"({"status":"ok","id":"r","result":{"kind":"list","secrets":[]}})", false},
      {R"({"id":"r","status":"ok","result":{"kind":"list","secrets":[],"secrets":[]}})", false},
      {R"({"id":"r","status":"ok","result":{"kind":"list"}})", false},
      {R"({"id":"r\"","status":"ok","result":{"kind":"list","secrets":[]}})", false},
      {R"({"id":"r","status":"ok","result":{"kind":"list","secrets":[]}})", true},
  };
  expect_direct_reading(cases);
}

// The replies of `status` and `resolve` in the daemon's form are read
// straight, and give what the general reader gives; anything else (other
// kinds, errors, other spellings of the same reply) is left to that reader.
TEST(ReplyDirectReader, ShortRepliesInTheDaemonsFormAgreeWithTheGeneralReader) {
  // The resolved replies cover both TOTP members present, neither present, and the expiry without
  // the period. The last row also has an empty value and an expiry of 4294967296, one more than 32
  // bits can hold, so a narrower type for the expiry would fail here.
  const Response written[] = {
      {"req-1", Outcome{ResponseBody{result::Status{.protocol_version = 13, .unlocked = true, .vault_path = "/v"}}}},
      {"req-2", Outcome{ResponseBody{result::Status{}}}},
      {"req-3", Outcome{ResponseBody{result::Resolved{base::SecretString("c2tfbGl2ZQ=="), std::nullopt, std::nullopt}}}},
      {"req-4", Outcome{ResponseBody{result::Resolved{base::SecretString("MTIz"), 30u, 1767000000u}}}},
      {"req-5", Outcome{ResponseBody{result::Resolved{base::SecretString(""), std::nullopt, 4294967296u}}}},
  };
  for (const Response& reply : written) {
    const auto text = write_response(reply);
    const auto direct = read_reply_direct(text.view());
    // As with listings, the writer's own form must be accepted; the two comparisons below then
    // check the values, first against what was sent and then against the general reader.
    ASSERT_TRUE(direct) << text.view();
    EXPECT_EQ(*direct, reply);
    EXPECT_EQ(*direct, *read_response(text.view()));
  }

  // This prefix ends with the closing quote of the kind, so the rows continue with a comma. The
  // one below ends after the colon of `value_b64`, so its rows begin with the value and bring
  // their own quotes.
  const std::string status = R"({"id":"r","status":"ok","result":{"kind":"status")";
  const std::string value = R"({"id":"r","status":"ok","result":{"kind":"resolved","value_b64":)";
  const DirectCase cases[] = {
      {status + R"(,"protocol_version":13,"unlocked":false,"vault_path":"/h/.tresk/vault.tresk"}})", true},
      {value + R"("QQ==","totp_period":null,"totp_expires_at":null}})", true},
      {value + R"("QQ==","totp_expires_at":5}})", true},
      {value + R"("QQ==","totp_period":-0}})", true},
      // Left to the general reader, whether it takes the text or refuses it.
      {status + R"(,"unlocked":false,"protocol_version":13,"vault_path":"/v"}})", false},
      {status + R"(,"protocol_version":13,"unlocked":false,"vault_path":"caf\u00e9"}})", false},
      {status + ",\"protocol_version\":13,\"unlocked\":false,\"vault_path\":\"caf\xc3\xa9\"}}", false},
      {status + R"(,"protocol_version":13,"unlocked":false,"vault_path":"/v","extra":1}})", false},
      {status + R"(,"protocol_version":13,"unlocked":0,"vault_path":"/v"}})", false},
      {status + R"(,"protocol_version":4294967296,"unlocked":false,"vault_path":"/v"}})", false},
      {status + R"(,"protocol_version":13.0,"unlocked":false,"vault_path":"/v"}})", false},
      {status + R"(,"protocol_version":13,"unlocked":false}})", false},
      {status + R"(,"protocol_version":13,"unlocked":false,"vault_path":"/v"}} )", false},
      {status + R"(,"protocol_version":13,"unlocked":false,"vault_path":"/v"})", false},
      {value + R"("QQ\u003d\u003d"}})", false},
      {value + R"("QQ==","totp_expires_at":5,"totp_period":30}})", false},
      {value + R"("QQ==","totp_period":30,"totp_period":30}})", false},
      {value + R"("QQ==","totp_period":-1}})", false},
      {value + R"("QQ==","value_b64":"QQ=="}})", false},
      {value + R"(null}})", false},
      {R"({"id":"r","status":"ok","result":{"kind":"resolved"}})", false},
      {R"({"id":"r","status":"ok","result":{"value_b64":"QQ==","kind":"resolved"}})", false},
      {R"({"id":"r","status":"ok","result":{"kind":"ok"}})", false},
      {R"({"id":"r","status":"err","code":"locked","message":"m"})", false},
      {R"({"status":"ok","id":"r","result":{"kind":"status","protocol_version":1,"unlocked":true,"vault_path":""}})",
       false},
      // A listing is taken too, by its own branch.
      {R"({"id":"r","status":"ok","result":{"kind":"list","secrets":[]}})", true},
  };
  expect_direct_reading(cases);
}

// The direct reader reads the id once and branches on the kind: each of the
// three kinds in the writer's form is taken and gives what the general
// reader gives, and a near miss of any of them is left to that reader.
TEST(ReplyDirectReader, BranchesOnTheKindAfterOneId) {
  // The cases come from two sources: replies that are written by write_response, and texts put
  // together by hand. They are collected first and then checked by the same rule.
  std::vector<DirectCase> cases;
  // The last two replies are in the writer's form as well, yet are declined. An `ok` result is
  // none of the three kinds, and an error fails earlier, because the common head includes the
  // status "ok".
  for (const auto& [reply, direct] : std::initializer_list<std::pair<Response, bool>>{
           {Response{"req-1", Outcome{ResponseBody{result::List{{proto::testing::secret("K", SecretKind::ApiKey)}}}}},
            true},
           {Response{"req-2", Outcome{ResponseBody{result::List{}}}}, true},
           {Response{"req-3", Outcome{ResponseBody{result::Status{.protocol_version = 13, .vault_path = "/v"}}}}, true},
           {Response{"req-4", Outcome{ResponseBody{result::Resolved{base::SecretString("MTIz"), 30u, 5u}}}}, true},
           {Response{"req-5", Outcome{ResponseBody{result::Ok{}}}}, false},
           {Response{"req-6", Outcome{ErrorOutcome{ErrorCode::Locked, "vault is locked"}}}, false},
       }) {
    // write_response returns a temporary, so its text is copied into the case before that buffer
    // goes away.
    cases.push_back({std::string(write_response(reply).view()), direct});
  }
  // Unlike the heads in the tests above, this one stops inside the kind's string, right after its
  // opening quote. A tail therefore starts with the letters of the kind and has to close the quote
  // itself.
  const std::string head = R"({"id":"r","status":"ok","result":{"kind":")";
  // `lists` and `statuses` begin with the name of a known kind; they are declined because the
  // closing quote is part of what the reader matches. `resolved"}}` has the quote but lacks the
  // value that must follow directly. The empty tail is a reply cut off in the middle of the kind.
  for (const auto& [tail, direct] : std::initializer_list<std::pair<std::string_view, bool>>{
           {R"(list","secrets":[]}})", true},
           {R"(list","secrets":[] }})", false},
           {R"(list"}})", false},
           {R"(status","protocol_version":1,"unlocked":true,"vault_path":""}})", true},
           {R"(status","unlocked":true,"protocol_version":1,"vault_path":""}})", false},
           {R"(resolved","value_b64":"QQ=="}})", true},
           {R"(resolved","value_b64":"QQ=="}} )", false},
           {R"(lists","secrets":[]}})", false},
           {R"(statuses"}})", false},
           {R"(resolved"}})", false},
           {"", false},
       }) {
    cases.push_back({head + std::string(tail), direct});
  }
  // The id has to be a string without escapes for the direct reader. Both this text and the next
  // differ from an accepted listing in the id alone, so they fail before the kind is looked at.
  cases.push_back({R"({"id":"r\u0041","status":"ok","result":{"kind":"list","secrets":[]}})", false});
  cases.push_back({R"({"id":7,"status":"ok","result":{"kind":"list","secrets":[]}})", false});
  expect_direct_reading(cases);
}

// A result is an internally tagged union: `kind` stands among the members and selects the type.
// The tag may be a name or an index, at any place in an object, and a result may also be an array
// whose first element is the tag.
TEST(ResultKindTags, NameIndexAndPlacement) {
  // The kind comes last here, after the members whose meaning depends on it. This works because
  // the members are held before the tag is read.
  EXPECT_TRUE(std::holds_alternative<result::Status>(
      result_of(R"({"protocol_version":13,"unlocked":false,"vault_path":"v","kind":"status"})")));
  // Index 1 is `status` because the names are numbered from 0 in the order listed in the text
  // below, where `strength_report` is 0.
  EXPECT_TRUE(std::holds_alternative<result::Status>(
      result_of(R"({"kind":1,"protocol_version":13,"unlocked":false,"vault_path":"v"})")));
  // 46 is the last of 47 kinds; 47 is refused further down. Appending a kind moves both numbers.
  EXPECT_TRUE(std::holds_alternative<result::BrowserRequests>(result_of(R"({"kind":46,"requests":[]})")));
  // In the array form the elements after the tag fill the members in declared order, without their
  // names.
  EXPECT_TRUE(std::holds_alternative<result::Captured>(result_of(R"(["captured","A",5])")));
  // Tag 2 is `ok`, and the null stands for its detail, which may be absent.
  EXPECT_TRUE(std::holds_alternative<result::Ok>(result_of(R"([2,null])")));
  // The names are in index order, so this text also fixes the number that goes with a kind.
  // Inserting a kind anywhere but at the end would change what the later indexes mean to a peer
  // that sends numbers, and would change this message.
  const std::string all =
      "unknown variant `Status`, expected one of `strength_report`, `status`, `ok`, `list`, `describe`, `party`, "
      "`party_view`, `parties`, `party_views`, `project`, `project_view`, `projects`, `spaces`, `space_views`, "
      "`space`, `space_view`, `merge_plan`, `project_views`, `resolved`, `audit`, `secret_history`, `scrub_set`, "
      "`pending_approvals`, `pending_reveal_requests`, `grants`, `rendered`, `taint_status`, `captured`, "
      "`purge_token`, `backup_import_report`, `pair_init_started`, `pair_init_finished`, `pair_accept_started`, "
      "`pair_accept_finished`, `sync_status`, `sync_report`, `capabilities`, `first_run_result`, `restash_result`, "
      "`breach_report`, `unlock_method_status`, `browser_candidates`, `browser_fill_values`, `browser_saved`, "
      "`browser_taint`, `browser_fill_requested`, `browser_requests`";
  struct Case {
    const char* result;
    std::string fault;
  };
  // Lengths in the array form do not count the tag, so ["captured","A"] has length 1. The two
  // length messages differ: with too few elements the text names the type, while with too many it
  // speaks of elements in a sequence. An empty array has no tag at all and is reported like an
  // object without `kind`. A plain string is refused even if it names a kind.
  const Case cases[] = {
      {R"({"kind":"Status"})", all},
      {R"({"kind":"list"})", "missing field `secrets`"},
      {R"({"kind":47})", "invalid value: integer `47`, expected variant index 0 <= i < 47"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"secrets":[]})", "missing field `kind`"},
      {R"({"kind":"list","kind":"list","secrets":[]})", "duplicate field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"(["captured","A"])", "invalid length 1, expected struct variant ResponseBody::Captured with 2 elements"},
      {"null", "invalid type: unit value, expected internally tagged enum ResponseBody"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum ResponseBody"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ResponseBody"},
      {R"({"kind":"grants","grants":null})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"grants"})", "missing field `grants`"},
      {R"(["merge_plan"])", "invalid length 0, expected struct variant ResponseBody::MergePlan with 1 element"},
      {R"(["merge_plan",{"survivor_id":"a","survivor_name":"A","absorbed_ids":[],"absorbed_names":[],"affected_secrets":[],"kept_aliases":[],"already_merged":[]},1])",
       "invalid length 2, expected 1 element in sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_fault(c.result), c.fault) << c.result;
}

// The readers' rules, one line per case: the result text and the fault it
// gives ("" when it reads).
struct ReadCase {
  // This is the bare result, without the envelope, which result_fault adds.
  std::string result;
  std::string fault;
};

void expect_faults(const std::vector<ReadCase>& cases) {
  // All rows run even if one fails, and the text in the message tells which one it was.
  for (const ReadCase& c : cases) EXPECT_EQ(result_fault(c.result), c.fault) << c.result;
}

// The argument becomes the single element of `secrets`. It may be an object, an array or null, so
// the tests can use it for wrong shapes too.
std::string list_of(std::string_view meta) { return R"({"kind":"list","secrets":[)" + std::string(meta) + "]}"; }

// The general reader is more lenient than the direct one tested above: members may be missing,
// unknown or given by position. The test first checks which values missing members take, and then
// where the leniency ends.
TEST(SecretMetaReader, DefaultsNullsAndRefusals) {
  // Name, kind and creation time are what an object cannot do without. The string has no braces,
  // so a case can add members before closing it.
  const std::string base = R"("name":"A","kind":"api_key","created_at":"t")";
  auto meta = std::get<result::List>(result_of(list_of("{" + base + "}"))).secrets.at(0);
  // The kind is not set here, so the comparison also relies on ApiKey being the kind of a default
  // record. All other members must have the defaults of the struct, whatever they are.
  SecretMeta expected;
  expected.name = "A";
  expected.created_at = "t";
  EXPECT_EQ(meta, expected);
  EXPECT_EQ(meta.approval, ApprovalMode::Always);
  // Null is fine for a member that may be absent, such as scope or rotation, but not for a list, a
  // boolean, an enum or a nested record, even though these may be left out. In the array form the
  // first six elements must be given, if need be as null, and the rest may be dropped: six
  // elements read, five do not. The unknown member `value` is ignored with its content. A second
  // `notes` is a duplicate even when it is null.
  expect_faults({
      {list_of("{" + base + R"(,"scope":null,"rotation":null,"env":null,"expires_at":null,"value":{"x":[1]})" + "}"), ""},
      {list_of(R"({"name":"A","kind":"api_key"})"), "missing field `created_at`"},
      {list_of(R"({"name":"A"})"), "missing field `kind`"},
      {list_of("{" + base + R"(,"tags":null})"), "invalid type: unit value, expected a sequence"},
      {list_of("{" + base + R"(,"pinned":null})"), "invalid type: unit value, expected a boolean"},
      {list_of("{" + base + R"(,"approval":null})"), "invalid type: unit value, expected string or map"},
      {list_of("{" + base + R"(,"inventory":null})"), "invalid type: unit value, expected struct SecretInventory"},
      {list_of(R"({"name":"A","kind":"API_KEY","created_at":"t"})"),
       "unknown variant `API_KEY`, expected one of `api_key`, `password`, `token`, `env`, `ssh_key`, `cert`, "
       "`generic`, `login`, `database`, `cloud`, `credit_card`, `identity`, `wifi`, `secure_note`"},
      {list_of("{" + base + R"(,"tier":"gold"})"), "unknown variant `gold`, expected one of `free`, `test`, `paid`"},
      {list_of("{" + base + R"(,"approval":"sometimes"})"), "unknown variant `sometimes`, expected one of `always`, `ask`, `never`"},
      {list_of("{" + base + R"(,"notes":"a","notes":null})"), "duplicate field `notes`"},
      {list_of(R"(["A","api_key",null,"t",null,null])"), ""},
      {list_of(R"(["A","api_key",null,"t",null])"), "invalid length 5, expected struct SecretMeta with 20 elements"},
      {list_of(R"(["A","api_key",null,"t",null,null,[],null,null,null,null,null,null,false,"always",[],{},[],null,false,1])"),
       "invalid length 21, expected 20 elements in sequence"},
      {list_of("null"), "invalid type: unit value, expected struct SecretMeta"},
      {R"({"kind":"describe","secret":{)" + base + "}}", ""},
      {R"({"kind":"describe","secret":{)" + base + R"(},"stats":null})", "invalid type: unit value, expected struct SecretStats"},
  });
  // Leaving out `stats` gives the default statistics, whereas the last row above shows that an
  // explicit null is refused.
  auto describe = std::get<result::Describe>(result_of(R"({"kind":"describe","secret":{)" + base + "}}"));
  EXPECT_EQ(describe.stats, SecretStats{});
}

// These cases go through the records inside a secret: rotation, inventory with its lists, and
// fields. The required members of the secret are always present, so a fault comes from the nested
// part under test.
TEST(SecretMetaReader, NestedRecords) {
  // The argument is one or more complete key and value pairs without braces, placed after the
  // three required members. It must not end with a comma.
  auto meta_with = [](std::string_view key_value) {
    return list_of(R"({"name":"A","kind":"login","created_at":"t",)" + std::string(key_value) + "}");
  };
  // The two fields use different forms in the same list, an object and an array, and both must be
  // read. The days remaining are negative, which the signed type has to keep.
  auto meta = std::get<result::List>(result_of(meta_with(
      R"("rotation":{"interval_days":30,"last_rotated_at":"a","next_due_at":"b","days_remaining":-3},)"
      R"("inventory":{"provider":null,"owner":"ops","party_links":[{"party_id":"p","role":"owner"}],"project_ids":["j"]},)"
      R"("fields":[{"name":"user","kind":"email"},["otp","totp","Code",2]])"))).secrets.at(0);
  // The rotation is optional, so it must be present before the next line looks inside it.
  ASSERT_TRUE(meta.rotation);
  EXPECT_EQ(meta.rotation->days_remaining, -3);
  EXPECT_EQ(meta.inventory.owner, "ops");
  EXPECT_EQ(meta.inventory.provider, std::nullopt);
  // Neither `primary` on the link nor `order` on the first field was given; they read as false and
  // 0.
  EXPECT_EQ(meta.inventory.party_links.at(0).primary, false);
  EXPECT_EQ(meta.fields.at(0).order, 0u);
  EXPECT_EQ(meta.fields.at(1).label, "Code");
  // The inventory array may be empty or stop early, because all of its eleven members have
  // defaults; a twelfth element is refused. Repeating an unknown key is allowed, but repeating
  // `owner` is not, even when the first one is null. Numbers fail in two ways: -1 and 4294967296
  // are integers outside the range of u32, hence an invalid value, while 30.0 is a floating point
  // number and hence an invalid type, although it is whole.
  expect_faults({
      {meta_with(R"("inventory":[])"), ""},
      {meta_with(R"("inventory":["aws"])"), ""},
      {meta_with(R"("inventory":[null,null,null,null,null,null,null,[],[],[],[],1])"),
       "invalid length 12, expected 11 elements in sequence"},
      {meta_with(R"("inventory":{"usages":null})"), "invalid type: unit value, expected a sequence"},
      {meta_with(R"("inventory":{"owner":null,"owner":"x"})"), "duplicate field `owner`"},
      {meta_with(R"("inventory":{"other":{"deep":[null]},"other":1})"), ""},
      {meta_with(R"("inventory":{"usages":[{"url":"u"}]})"), "missing field `platform`"},
      {meta_with(R"("inventory":{"links":[{"label":"l"}]})"), "missing field `url`"},
      {meta_with(R"("inventory":{"party_links":[{"party_id":"p","role":"owner","primary":null}]})"),
       "invalid type: unit value, expected a boolean"},
      {meta_with(R"("inventory":{"party_links":[{"party_id":"p"}]})"), "missing field `role`"},
      {meta_with(R"("inventory":{"party_links":[{}]})"), "missing field `party_id`"},
      {meta_with(R"("inventory":{"party_links":[{"party_id":"p","role":"Owner"}]})"),
       "unknown variant `Owner`, expected one of `account`, `owner`, `billing`, `technical`, `security`, `contact`"},
      {meta_with(R"("inventory":{"party_links":[["p"]]})"), "invalid length 1, expected struct SecretPartyLink with 4 elements"},
      {meta_with(R"("rotation":{"interval_days":30,"last_rotated_at":"a","next_due_at":"b"})"), "missing field `days_remaining`"},
      {meta_with(R"("rotation":{"interval_days":-1,"last_rotated_at":"a","next_due_at":"b","days_remaining":0})"),
       "invalid value: integer `-1`, expected u32"},
      {meta_with(R"("rotation":{"interval_days":4294967296,"last_rotated_at":"a","next_due_at":"b","days_remaining":0})"),
       "invalid value: integer `4294967296`, expected u32"},
      {meta_with(R"("rotation":{"interval_days":30.0,"last_rotated_at":"a","next_due_at":"b","days_remaining":0})"),
       "invalid type: floating point `30.0`, expected u32"},
      {meta_with(R"("rotation":{"interval_days":1,"last_rotated_at":"a","next_due_at":"b","days_remaining":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {meta_with(R"("rotation":[1,"a","b"])"), "invalid length 3, expected struct RotationSchedule with 4 elements"},
      {meta_with(R"("fields":[{"name":"f","kind":"text","order":null}])"), "invalid type: unit value, expected u32"},
      {meta_with(R"("fields":[{"name":"f","kind":"pin"}])"),
       "unknown variant `pin`, expected one of `text`, `password`, `otp`, `url`, `note`, `totp`, `email`, `phone`, `date`"},
      {meta_with(R"("fields":[["f"]])"), "invalid length 1, expected struct SecretFieldMeta with 4 elements"},
      {meta_with(R"("fields":"f")"), "invalid type: string \"f\", expected a sequence"},
  });
}

// Parties, spaces and projects are read from the least text they accept, to check the defaults,
// and then from texts with one fault. The defaults matter to a client because a member with its
// default value may simply be absent from a reply.
TEST(EntityRecordReaders, PartySpaceProject) {
  // result_of returns a temporary, so `party` must be a copy and not a reference. The same holds
  // for the other records taken out this way below.
  auto party = std::get<result::Party>(result_of(R"({"kind":"party","party":{"id":"p","kind":"person","name":"Ann","created_at":"t"}})")).party;
  EXPECT_EQ(party.kind, PartyKind::Person);
  EXPECT_EQ(party.email, std::nullopt);
  EXPECT_TRUE(party.aliases.empty());
  // Four members are enough for a space. The checks that follow list what the rest become: the box
  // icon, the neutral colour, order 0, a manual anchor and not confidential.
  auto space = std::get<result::Space>(result_of(R"({"kind":"space","space":{"id":"s","name":"n","slug":"n","created_at":"t"}})")).space;
  EXPECT_EQ(space.icon, SpaceIcon::Box);
  EXPECT_EQ(space.color, SpaceColor::Neutral);
  EXPECT_EQ(space.order, 0u);
  EXPECT_TRUE(std::holds_alternative<ManualAnchor>(space.anchor));
  EXPECT_FALSE(space.confidential);
  auto project = std::get<result::Project>(result_of(
      R"({"kind":"project","project":{"id":"j","name":"n","slug":"n","created_at":"t","notes":"x","status":"archived","confidential":true}})")).project;
  EXPECT_EQ(project.status, ProjectStatus::Archived);
  EXPECT_TRUE(project.confidential);
  // The anchor is a tagged union within the record, with its own `kind`. The icon uses the one-key
  // object form of an enum, here with an empty object as the content; the error code above does
  // the same with null.
  auto anchored = std::get<result::Space>(result_of(
      R"({"kind":"space","space":{"id":"s","name":"n","slug":"n","created_at":"t","anchor":{"kind":"project","project_id":"j"},"icon":{"flask":{}}}})")).space;
  EXPECT_EQ(std::get<ProjectAnchor>(anchored.anchor).project_id, "j");
  EXPECT_EQ(anchored.icon, SpaceIcon::Flask);

  // As above, these hold the required members without braces, so that a row can add the member
  // under test.
  const std::string party_base = R"("id":"p","kind":"person","name":"Ann","created_at":"t")";
  const std::string space_base = R"("id":"s","name":"n","slug":"n","created_at":"t")";
  // The length in these array faults is not the number of elements given. ["p","person","Ann"] has
  // three, but the reader passes over the members that may be absent and stops at the first
  // required one, `created_at` at position 8 counted from 0, and reports that. The row after it
  // fills those places with nulls and puts the time at that position, and it reads. Spaces have
  // this member at position 9 and projects at 8, which explains their numbers.
  expect_faults({
      {R"({"kind":"party","party":{}})", "missing field `id`"},
      {R"({"kind":"party","party":{"id":"p"}})", "missing field `kind`"},
      {R"({"kind":"party","party":{"id":"p","kind":"Person","name":"Ann","created_at":"t"}})",
       "unknown variant `Person`, expected `organization` or `person`"},
      {R"({"kind":"party","party":{)" + party_base + R"(,"email":"a","email":"b"}})", "duplicate field `email`"},
      {R"({"kind":"party","party":["p","person","Ann"]})", "invalid length 8, expected struct Party with 15 elements"},
      {R"({"kind":"party","party":["p","person","Ann",null,null,null,null,null,"t"]})", ""},
      {R"({"kind":"parties","parties":[{)" + party_base + R"(},{"id":"q"}]})", "missing field `kind`"},
      {R"({"kind":"space","space":["s","n","n"]})", "invalid length 9, expected struct Space with 13 elements"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"confidential":null}})", "invalid type: unit value, expected a boolean"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"include":null}})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"order":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"order":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"anchor":{"kind":"folder"}}})",
       "unknown variant `folder`, expected one of `manual`, `party`, `project`, `filter`"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"anchor":{"party_id":"p"}}})", "missing field `kind`"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"anchor":{"kind":"party"}}})", "missing field `party_id`"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"anchor":["party"]}})",
       "invalid length 0, expected struct variant SpaceAnchor::Party with 1 element"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"anchor":null}})",
       "invalid type: unit value, expected internally tagged enum SpaceAnchor"},
      {R"({"kind":"space","space":{)" + space_base + R"(,"color":"red"}})",
       "unknown variant `red`, expected one of `neutral`, `sky`, `moss`, `amber`, `rust`, `iris`"},
      {R"({"kind":"projects","projects":[["j","n","n"]]})", "invalid length 8, expected struct Project with 14 elements"},
      {R"({"kind":"project","project":{"id":"j","name":"n","slug":"n","created_at":"t","status":null}})",
       "invalid type: unit value, expected string or map"},
  });
}

// The view records carry fewer required members than the full ones, and the plan and the audit
// entries mix the object and array forms. The same rules for defaults, nulls and lengths are
// expected to hold for them.
TEST(EntityViewReaders, ViewsMergePlanAndAudit) {
  // An id and a status are enough for a project view. The name and slug stay absent instead of
  // becoming empty strings, so a client can tell the two apart.
  auto project_view = std::get<result::ProjectView>(
      result_of(R"({"kind":"project_view","project":{"id":"j","status":"archived"}})")).project;
  EXPECT_EQ(project_view.name, std::nullopt);
  EXPECT_EQ(project_view.slug, std::nullopt);
  auto space_view = std::get<result::SpaceView>(
      result_of(R"({"kind":"space_view","space":{"id":"s","order":2,"anchor":{"kind":"manual"},"include":["A"]}})")).space;
  EXPECT_FALSE(space_view.confidential);
  // The outer array is the tagged result and the inner one is the plan itself. The plan has eight
  // members and seven are given; the last, `discarded_fields`, falls back to an empty list. With
  // six it is refused, as a row below shows.
  auto plan = std::get<result::MergePlan>(result_of(
      R"(["merge_plan",["a","A",[],[],[],[],[]]])")).plan;
  EXPECT_TRUE(plan.discarded_fields.empty());
  // The outcome of an audit entry is plain text, not an enum, so a word such as "never-seen" is
  // kept as it is instead of being refused. The two entries again differ in form.
  auto audit = std::get<result::Audit>(result_of(
      R"({"kind":"audit","entries":[["t","x",null,null,"daemon","partial"],{"ts":"t","tool":"reveal","destination":{"kind":"file","path":"/x"},"actor":"daemon","outcome":"never-seen"}]})")).entries;
  // The size is asserted because the lines below index the vector without a bounds check.
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].peer_pid, std::nullopt);
  EXPECT_EQ(audit[0].outcome, "partial");
  EXPECT_TRUE(std::holds_alternative<destination::File>(*audit[1].destination));
  // The destination's kind can be an index like the other union tags; 1 is `file`, the second name
  // in the fault text below. The entry reads even though no path is given.
  auto by_index = std::get<result::Audit>(result_of(
      R"({"kind":"audit","entries":[{"ts":"t","tool":"x","destination":{"kind":1},"actor":"d","outcome":"ok"}]})")).entries;
  EXPECT_TRUE(std::holds_alternative<destination::File>(*by_index.at(0).destination));

  const std::string entry = R"("ts":"t","tool":"x","actor":"d","outcome":"ok")";
  // Entries are read in order and the first fault ends the reading. In the row with two incomplete
  // entries the message is about the first, which lacks `tool`, and not about the `actor` missing
  // from the second. A destination must be an object or an array with a tag: the bare string
  // "file" is refused. Its `env` kind has no members, so one element after the tag is already too
  // many.
  expect_faults({
      {R"({"kind":"party_view","party":{"id":"p","kind":"organization","name":"A","title":null}})", ""},
      {R"({"kind":"party_view","party":{}})", "missing field `id`"},
      {R"({"kind":"party_view","party":{"id":"p","kind":"Organization","name":"A"}})",
       "unknown variant `Organization`, expected `organization` or `person`"},
      {R"({"kind":"party_view","party":{"id":"p","kind":"person","name":"A","title":null,"title":"x"}})", "duplicate field `title`"},
      {R"({"kind":"party_views","parties":[["p","person","A"]],"extra":1})", ""},
      {R"({"kind":"space_views","spaces":[{"space":["s"],"members":[]}]})", "invalid length 2, expected struct SpaceView with 4 elements"},
      {R"({"kind":"space_view","space":{"id":"s","order":2,"confidential":null}})", "invalid type: unit value, expected a boolean"},
      {R"({"kind":"project_views","projects":[["j",null,null]]})", "invalid length 3, expected struct ProjectView with 5 elements"},
      {R"({"kind":"project_view","project":{"id":"j"}})", "missing field `status`"},
      {R"({"kind":"merge_plan","plan":{"survivor_id":"a","survivor_name":"A","absorbed_ids":[],"absorbed_names":[],"affected_secrets":[],"kept_aliases":[]}})",
       "missing field `already_merged`"},
      {R"({"kind":"merge_plan","plan":["a","A",[],[],[],[]]})", "invalid length 6, expected struct MergePlan with 8 elements"},
      {R"({"kind":"merge_plan","plan":{"survivor_id":"a","survivor_name":"A","absorbed_ids":null}})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"audit","entries":[{"ts":"t"},{"ts":"t","tool":"x"}]})", "missing field `tool`"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(},{"ts":"t","tool":"x"}]})", "missing field `actor`"},
      {R"({"kind":"audit","entries":[{"ts":"t","actor":"d"}]})", "missing field `tool`"},
      {R"({"kind":"audit","entries":[["t","x",null,null,"d"]]})", "invalid length 5, expected struct AuditEntry with 9 elements"},
      {R"({"kind":"audit","entries":[["t","x",null,null]]})", "invalid length 4, expected struct AuditEntry with 9 elements"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":{}}]})", "missing field `kind`"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":{"kind":"File"}}]})",
       "unknown variant `File`, expected one of `env`, `file`, `clipboard`, `command_placeholder`, `display`, `browser`"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":"file"}]})",
       "invalid type: string \"file\", expected internally tagged enum Destination"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":{"kind":"env","kind":"env"}}]})", "duplicate field `kind`"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":{"kind":6}}]})",
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":[]}]})", "missing field `kind`"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"destination":["env",1]}]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"audit","entries":[{)" + entry + R"(,"peer_pid":-1}]})", "invalid value: integer `-1`, expected u32"},
  });
}

// Counters are the main subject here: which of them are 32 or 64 bits wide, and which may be
// missing.
TEST(ResultReaders, StatsHistoryAndHealthRows) {
  // A null time of last use must give the same value as no statistics at all.
  auto stats = std::get<result::Describe>(result_of(
      R"({"kind":"describe","secret":{"name":"A","kind":"token","created_at":"t"},"stats":{"last_resolved_at":null}})")).stats;
  EXPECT_EQ(stats, SecretStats{});
  // 5000000000 is more than 32 bits can hold, so the count has to be 64 bits wide. In the array
  // form the second place belongs to the optional `field` and has to be filled with null to reach
  // the count.
  auto report = std::get<result::BreachReport>(result_of(
      R"({"kind":"breach_report","results":[{"name":"A","pwned_count":5000000000},["B",null,1]]})"));
  EXPECT_EQ(report.results.at(0).pwned_count, 5000000000u);
  EXPECT_EQ(report.results.at(0).field, std::nullopt);
  // The bucket is given as an object with one key, which any of these enums accepts beside the
  // plain string.
  auto strength = std::get<result::StrengthReport>(result_of(
      R"({"kind":"strength_report","checked":2,"entries":[{"name":"A","bucket":{"fair":null},"entropy_bits":40,"length":9}]})"));
  EXPECT_EQ(strength.entries.at(0).bucket, StrengthBucket::Fair);

  // The text stops right after the key `stats`. A row adds the value and one more brace to close
  // the result.
  const std::string describe = R"({"kind":"describe","secret":{"name":"A","kind":"token","created_at":"t"},"stats":)";
  // The statistics as a whole can be empty, as the row with [] shows, but a usage bucket that is
  // present needs all three of its counts. 4294967296 is reported as an integer that does not fit
  // u32. 18446744073709551616 is too large for any 64-bit integer, so the parser has already
  // turned it into a floating point number, and the fault is a wrong type with the value printed
  // as 18446744073709552000.0.
  expect_faults({
      {describe + R"({"last_7d":null}})", "invalid type: unit value, expected struct UsageBucket"},
      {describe + R"({"by_tool_30d":null}})", "invalid type: unit value, expected a sequence"},
      {describe + R"({"last_7d":{"ok":1,"denied":2}}})", "missing field `error`"},
      {describe + R"({"last_7d":[1,2]}})", "invalid length 2, expected struct UsageBucket with 3 elements"},
      {describe + R"({"by_tool_30d":[{"tool":"resolve"}]}})", "missing field `count`"},
      {describe + R"({"by_tool_30d":[["resolve",1,2]]}})", "invalid length 3, expected 2 elements in sequence"},
      {describe + R"([]})", ""},
      {describe + R"({"last_30d":{"ok":-1,"denied":0,"error":0}}})", "invalid value: integer `-1`, expected u32"},
      {describe + R"({"last_30d":{"ok":4294967296,"denied":0,"error":0}}})", "invalid value: integer `4294967296`, expected u32"},
      {describe + R"({"last_30d":{"ok":3.0,"denied":0,"error":0}}})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"kind":"secret_history","name":"A","entries":[{"index":"1","replaced_at":"t","length":3}]})",
       "invalid type: string \"1\", expected u32"},
      {R"({"kind":"secret_history","name":"A","entries":[[0,"t"]]})", "invalid length 2, expected struct SecretHistoryEntry with 3 elements"},
      {R"({"kind":"secret_history","name":"A","entries":null})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"breach_report","results":[["A",null]]})", "invalid length 2, expected struct BreachFinding with 3 elements"},
      {R"({"kind":"breach_report","results":[{"name":"A","pwned_count":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"breach_report","results":[{"name":"A","pwned_count":18446744073709551616}]})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"kind":"strength_report","checked":1,"entries":[{"name":"A","bucket":"Weak","entropy_bits":1,"length":1}]})",
       "unknown variant `Weak`, expected one of `weak`, `fair`, `strong`"},
      {R"({"kind":"strength_report","checked":1,"entries":[["A",null,"weak",1,null]]})",
       "invalid length 5, expected struct StrengthEntry with 6 elements"},
      {R"({"kind":"strength_report","checked":1,"entries":[{"name":"A","name":"A","bucket":"weak","entropy_bits":1,"length":1}]})",
       "duplicate field `name`"},
  });
}

// These rows belong to requests that wait for a decision and to values handed out for a time. The
// tests look at which texts are optional, at the order of lists, and at values that the reader
// passes on without judging them.
TEST(ResultReaders, ApprovalGrantRevealBrowserAndScrubRows) {
  // The first request leaves out its optional members and the second gives them as null. The two
  // must be equal, so code behind the reader need not tell these spellings apart.
  auto approvals = std::get<result::PendingApprovals>(result_of(
      R"({"kind":"pending_approvals","requests":[{"id":"i","name":"A","requested_at":"t"},{"id":"i","name":"A","session_id":null,"cwd":null,"reason":null,"requested_at":"t"}]})")).requests;
  ASSERT_EQ(approvals.size(), 2u);
  EXPECT_EQ(approvals[0], approvals[1]);
  // A lifetime of 0 seconds is a value like any other and is kept as given. The first grant spells
  // out a null for its remaining uses, and the second simply leaves them out.
  auto grants = std::get<result::Grants>(result_of(R"({"kind":"grants","grants":[["A",true,900,null],{"name":"B","session_scoped":false,"expires_in_secs":0}]})")).grants;
  EXPECT_EQ(grants.at(0), (GrantInfo{"A", true, 900, std::nullopt}));
  EXPECT_EQ(grants.at(1).expires_in_secs, 0u);
  // The ids arrive as "b" and then "a". A tab id may be negative, so it is read as a signed
  // number, and it may also be missing, as in the second request.
  auto requests = std::get<result::BrowserRequests>(result_of(
      R"({"kind":"browser_requests","requests":[{"request_id":"b","name":"N","tab_id":-1,"created_at":"t"},{"request_id":"a","name":"M","created_at":"t"}]})")).requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_id, "b");  // as received, not sorted
  EXPECT_EQ(requests[0].tab_id, -1);
  // The reader does not decode base64. Text that is not valid base64 comes through unchanged, so
  // whoever decodes it has to deal with the failure.
  auto scrub = std::get<result::ScrubSet>(result_of(R"({"kind":"scrub_set","values":[{"name":"A","value_b64":"not base64!"}]})")).values;
  EXPECT_EQ(scrub.at(0).value_b64, SecretString("not base64!"));

  const std::string approval = R"("id":"i","name":"A","requested_at":"t")";
  // A reason is optional in a pending approval but required in a reveal request, where null is
  // refused as well. Nothing is converted between types: 1 is no boolean, "1" is no tab id and 1.5
  // is no number of seconds. The name `note` is refused as a kind of secret although it is one of
  // the kinds of field. The last row repeats an unknown key and still reads.
  expect_faults({
      {R"({"kind":"pending_approvals","requests":null})", "invalid type: unit value, expected a sequence"},
      {R"({"kind":"pending_approvals","requests":[{"requested_at":"t"}]})", "missing field `id`"},
      {R"({"kind":"pending_approvals","requests":[5]})", "invalid type: integer `5`, expected struct PendingApprovalInfo"},
      {R"({"kind":"pending_approvals","requests":[["i","A",null,null,null]]})",
       "invalid length 5, expected struct PendingApprovalInfo with 6 elements"},
      {R"({"kind":"pending_reveal_requests","requests":[{"id":"i","name":"A","reason":null,"requested_at":"t"}]})",
       "invalid type: unit value, expected a string"},
      {R"({"kind":"pending_reveal_requests","requests":[{"id":"i","name":"A","requested_at":"t"}]})", "missing field `reason`"},
      {R"({"kind":"grants","grants":[{"name":"A","session_scoped":true,"expires_in_secs":1,"remaining_uses":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"grants","grants":[{"name":"A","session_scoped":true,"expires_in_secs":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"grants","grants":[{"name":"A","session_scoped":true,"expires_in_secs":1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"grants","grants":[{"name":"A","session_scoped":1,"expires_in_secs":1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"grants","grants":[["A",true,900]]})", "invalid length 3, expected struct GrantInfo with 4 elements"},
      {R"({"kind":"grants","grants":[["A",true,900,null,1]]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":"browser_requests","requests":[{"request_id":"q","name":"N","tab_id":"1","created_at":"t"}]})",
       "invalid type: string \"1\", expected i64"},
      {R"({"kind":"browser_requests","requests":[{"request_id":"q","name":"N","created_at":"t"},{"request_id":"r","name":"M"}]})",
       "missing field `created_at`"},
      {R"({"kind":"browser_candidates","exact":[{"name":"L","kind":"login","has_username":true,"has_password":true,"has_otp":false,"match_kind":"Exact"}],"related":[]})",
       "unknown variant `Exact`, expected one of `exact`, `subdomain`, `none`"},
      {R"({"kind":"browser_candidates","exact":[{"name":"L","kind":"note","has_username":true,"has_password":true,"has_otp":false,"match_kind":"exact"}],"related":[]})",
       "unknown variant `note`, expected one of `api_key`, `password`, `token`, `env`, `ssh_key`, `cert`, `generic`, "
       "`login`, `database`, `cloud`, `credit_card`, `identity`, `wifi`, `secure_note`"},
      {R"({"kind":"browser_fill_values","values":[{"field":"user","value_b64":""}]})",
       "unknown variant `user`, expected one of `username`, `password`, `otp`"},
      {R"({"kind":"scrub_set","values":[{"name":"A"}]})", "missing field `value_b64`"},
      {R"({"kind":"scrub_set","values":[["A"]]})", "invalid length 1, expected struct ScrubValue with 2 elements"},
      {R"({"kind":"pending_approvals","requests":[{)" + approval + R"(,"x":{"y":[]},"x":null}]})", ""},
  });
}

// Most of these results keep their members directly beside `kind` instead of in a nested record.
// Their faults in the array form therefore name a variant of ResponseBody and not a struct of
// their own.
TEST(ResultReaders, BackupPairingSyncAndSetUp) {
  // `paired` and `device_id` are required, and the other four members fall back to absent or
  // false.
  auto sync = std::get<result::SyncStatus>(result_of(R"({"kind":"sync_status","paired":false,"device_id":"d"})"));
  EXPECT_EQ(sync, (result::SyncStatus{false, std::nullopt, "d", std::nullopt, std::nullopt, false}));
  // In the array form the first four members must be given, with null for the absent one, and the
  // last two may be dropped. A row below shows that three are not enough.
  auto sync_array = std::get<result::SyncStatus>(result_of(R"(["sync_status",true,"r","d",null])"));
  EXPECT_EQ(sync_array, (result::SyncStatus{true, "r", "d", std::nullopt, std::nullopt, false}));
  // One optional boolean is null and the other is missing, and both read as no value. That is not
  // the same as false, so a client has to handle three states.
  auto unlock = std::get<result::UnlockMethodStatus>(result_of(
      R"({"kind":"unlock_method_status","configured_mode":"m","biometric_available":false,"os":"linux","configured_biometric":null})"));
  EXPECT_EQ(unlock.configured_biometric, std::nullopt);
  EXPECT_EQ(unlock.keystore_entry_present, std::nullopt);
  // The pairing code is a list of words, and an empty list is accepted. The message is not checked
  // for being base64.
  auto started = std::get<result::PairInitStarted>(result_of(
      R"({"kind":"pair_init_started","pair_session":"p","pairing_code":[],"outbound_msg_b64":"!","qr_uri":"x"})"));
  EXPECT_TRUE(started.pairing_code.empty());

  // All members of `capabilities` but one are here, so the row that uses it must complain about
  // `vault_present`.
  const std::string capabilities = R"("kind":"capabilities","os":"linux","arch":"x86_64","biometric_keystore":false,"os_keystore_usable":true,"ever_installed":true)";
  // With several members missing, the one declared first is reported: `paired` before `device_id`.
  // The counts of a backup import go up to 4294967295, which reads, while one more does not. A
  // pairing code given as one string is refused and not taken as a list of one word. The last row
  // puts unknown members before, between and after the known ones, and the result still reads.
  expect_faults({
      {R"({"kind":"sync_status","paired":true})", "missing field `device_id`"},
      {R"({"kind":"sync_status"})", "missing field `paired`"},
      {R"({"kind":"sync_status","paired":true,"repo_id":null,"device_id":"d","repo_id":"r"})", "duplicate field `repo_id`"},
      {R"({"kind":"sync_status","paired":true,"device_id":"d","bearer_set":null})", "invalid type: unit value, expected a boolean"},
      {R"(["sync_status",true,"r","d"])", "invalid length 3, expected struct variant ResponseBody::SyncStatus with 6 elements"},
      {R"(["sync_status",true,"r","d",null,null,false,1])", "invalid length 7, expected 6 elements in sequence"},
      {R"({"kind":"unlock_method_status","configured_mode":"m","biometric_available":false,"os":"l","configured_biometric":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["unlock_method_status","m",null,null,false])",
       "invalid length 4, expected struct variant ResponseBody::UnlockMethodStatus with 5 elements"},
      {"{" + capabilities + "}", "missing field `vault_present`"},
      {R"({"kind":"capabilities","arch":"x86_64"})", "missing field `os`"},
      {R"({"kind":"backup_import_report","added":1,"overwritten":0,"skipped":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"backup_import_report","added":4294967296,"overwritten":0,"skipped":0})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"backup_import_report","added":4294967295,"overwritten":0,"skipped":0})", ""},
      {R"({"kind":"pair_init_started","pair_session":"p","pairing_code":"w","outbound_msg_b64":"m","qr_uri":"x"})",
       "invalid type: string \"w\", expected a sequence"},
      {R"({"kind":"pair_init_started","pair_session":"p","pairing_code":[1],"outbound_msg_b64":"m","qr_uri":"x"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["pair_accept_finished","r","s"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["restash_result"])", "invalid length 0, expected struct variant ResponseBody::RestashResult with 1 element"},
      {R"({"x":1,"kind":"first_run_result","vault_initialized":true,"y":2,"unlock_outcome":"u","first_secret_added":false,"hooks_registered":false,"mcp_registered":false,"z":3})", ""},
  });
}

// Autofill results are compared in several spellings of the same value. Some comparisons set two
// results of reading against each other, so they check that the forms agree without building the
// value by hand.
TEST(ResultReaders, BrowserAutofill) {
  // `exact` and `related` have to be present even when empty; `others` may be left out and is then
  // empty.
  auto candidates = std::get<result::BrowserCandidates>(result_of(R"({"kind":"browser_candidates","exact":[],"related":[]})"));
  EXPECT_TRUE(candidates.others.empty());
  // Two elements after the tag are enough, because the origin and the expiry may be absent. With a
  // single element the reading fails, as shown below.
  auto taint = std::get<result::BrowserTaint>(result_of(R"(["browser_taint",true,false])"));
  EXPECT_EQ(taint, (result::BrowserTaint{true, false, std::nullopt, std::nullopt}));
  // Explicit nulls and missing members must give equal results for the origin and the expiry.
  EXPECT_EQ(result_of(R"({"kind":"browser_taint","dom":false,"network":false,"origin":null,"expires_at":null})"),
            result_of(R"({"kind":"browser_taint","dom":false,"network":false})"));
  // The array form holds the list as the one element after the tag, so an empty list appears as []
  // inside the outer array.
  EXPECT_EQ(result_of(R"({"kind":"browser_fill_values","values":[]})"), result_of(R"(["browser_fill_values",[]])"));
  // An empty object is not accepted in place of an empty list, and a null `others` is refused even
  // though the member may be missing. A number is not turned into text for a request id. The array
  // with one element too many is refused as a whole, so extra positions are treated more strictly
  // than extra names in an object.
  expect_faults({
      {R"({"kind":"browser_candidates","exact":[]})", "missing field `related`"},
      {R"({"kind":"browser_candidates","related":[]})", "missing field `exact`"},
      {R"({"kind":"browser_candidates","exact":[],"related":[],"others":null})", "invalid type: unit value, expected a sequence"},
      {R"(["browser_candidates",[]])", "invalid length 1, expected struct variant ResponseBody::BrowserCandidates with 3 elements"},
      {R"(["browser_taint",true])", "invalid length 1, expected struct variant ResponseBody::BrowserTaint with 4 elements"},
      {R"(["browser_taint",true,false,null,null,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":"browser_saved","name":"n","name":"n"})", "duplicate field `name`"},
      {R"({"kind":"browser_fill_requested","request_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"kind":"browser_fill_values","values":{}})", "invalid type: map, expected a sequence"},
  });
}

}  // namespace
}  // namespace tresk::proto::ipc
