/*
 * Builds a table that pairs response bodies with the JSON text expected for them. Small builders
 * make fixed secret, party, project, space and audit values from constant text, so the table is
 * the same on every run. The table function serialises those samples through base::json::to_json,
 * splices the results into hand-written envelopes and returns the pairs by value. No state is kept
 * between calls, so a caller may change its own copy freely. Where a record's text comes from
 * to_json, the entry pins the envelope around the record, while the keys inside the record follow
 * the serialiser.
 */
#pragma once
// One sample of every result kind with the exact bytes the daemon writes for
// it; the daemon's writer tests and the clients' reader tests share them.

#include <string>
#include <vector>

#include "tresk/proto/wire/response.hpp"

namespace tresk::proto::ipc::testing {

// The table fills this aggregate by position, body first and text second, so the order of the two
// members matters. A vector made from a braced list copies its elements, which means ResponseBody
// has to stay copyable for the table to build.
struct Golden {
  // The alternative held here decides the "kind" tag that opens the text: result::Ok{} goes with
  // {"kind":"ok","detail":null}, and result::List{} with {"kind":"list","secrets":[]}.
  ResponseBody body;
  // Compact JSON, with no spaces between tokens and with keys in the order they are written. It
  // owns its text because many entries are joined at run time from a literal and a serialised
  // sample. Integers stand as plain digits even beyond 32 bits, as in "checked":5000000000.
  std::string bytes;
};

// Sets two fields and leaves the rest at the defaults of SecretMeta. The table calls this for the
// body and again for the text, so both sides start from equal values; a field changed here moves
// both together and no literal needs an edit.
inline SecretMeta sample_meta() {
  SecretMeta m;
  m.name = "API_KEY";
  // A constant and not the clock: the function runs several times for one table, and a time that
  // moved between calls would make a body differ from its own expected text.
  m.created_at = "2026-01-02T03:04:05Z";
  return m;
}

// The parties entry puts this record in its list twice and expects party + "," + party. Two
// records with the same id p1 are therefore both written, in order, with no merging of duplicates.
inline Party sample_party() {
  Party p;
  p.id = "p1";
  p.name = "Acme";
  p.created_at = "2026-01-02T03:04:05Z";
  return p;
}

// Serves both the full project entries and, through ProjectView::from, the view entries. Fields
// not set here keep their defaults.
inline Project sample_project() {
  Project p;
  p.id = "j1";
  p.name = "Web";
  // Set on its own line; a change to the name above does not carry over to it.
  p.slug = "web";
  p.created_at = "2026-01-02T03:04:05Z";
  return p;
}

// Appears in four forms: alone, with the members A and B, as a view, and as a view with an empty
// member list. The confidential flag stays at its default of false, and that matters:
// SpaceView::from drops the name of a confidential space, so setting the flag here would take
// "name":"Ops" out of the view text.
inline Space sample_space() {
  Space s;
  s.id = "s1";
  s.name = "Ops";
  s.slug = "ops";
  s.created_at = "2026-01-02T03:04:05Z";
  return s;
}

// Gives the two extremes of an audit entry. With false, secret_name and destination come out as
// null while the three peer keys are left out of the text altogether; with true, all five carry
// values. The audit golden lists the false form first and then the true one, so both treatments of
// an unset field are pinned by one string.
inline AuditEntry sample_audit(bool with_peer) {
  AuditEntry e;
  // From here to the outcome the fields are set in both forms, so they have the same text in both
  // halves of the audit golden.
  e.ts = "2026-01-02T03:04:05Z";
  e.tool = "resolve";
  e.actor = "daemon";
  e.outcome = "ok";
  // These five go in as one group, so the table holds entries with none of them or all of them.
  // The expected audit text is written out by hand and not built from to_json, so a value changed
  // here must be changed in that literal too.
  if (with_peer) {
    e.secret_name = "API_KEY";
    // This alternative is given no data of its own, so the tag is all that is written:
    // {"kind":"command_placeholder"}.
    e.destination = destination::CommandPlaceholder{};
    // Written as a bare number, "peer_pid":42, unlike the two peer fields after it, which are
    // quoted strings.
    e.peer_pid = 42;
    e.peer_exe_path = "/usr/bin/tresk-exec";
    e.peer_exe_sha256 = "ab";
  }
  return e;
}

// At least one per kind, in kind order.
inline std::vector<Golden> result_goldens() {
  // The pieces are made before the table because it uses some of them more than once. Each is a
  // complete JSON object and is spliced in without quotes: the list entry is the literal up to the
  // opening bracket, then this text, then "]}" to close the array and the envelope. Being
  // std::string, a piece also lets + join it to a literal.
  const std::string meta = base::json::to_json(sample_meta());
  const std::string party = base::json::to_json(sample_party());
  // The view is derived from a fresh sample by the same PartyView::from call that the body uses,
  // so the two agree whatever the view keeps or withholds.
  const std::string party_view = base::json::to_json(PartyView::from(sample_party()));
  const std::string project = base::json::to_json(sample_project());
  // Kept apart from the full project text because the kinds differ in content: project and
  // projects carry the whole record, project_view and project_views the reduced one.
  const std::string project_view = base::json::to_json(ProjectView::from(sample_project()));
  const std::string space = base::json::to_json(sample_space());
  // With the sample's defaults this is {"id":"s1","name":"Ops","order":0,"confidential":false};
  // slug and creation time do not reach a view.
  const std::string space_view = base::json::to_json(SpaceView::from(sample_space()));
  // Unset fields are not all written alike, and the literals fix which rule applies. Ok gives
  // "detail":null, but Resolved leaves out both totp keys. A missing field is null in a breach
  // finding and absent in a strength entry. Empty lists are written as [], except
  // discarded_fields, which vanishes from a merge plan when empty. Numbers sit at the edges:
  // 5000000000 needs more than 32 bits, 4294967295 is the largest u32, and the tab id -5 shows a
  // signed field. Designated initialisers must keep the order in which the members are declared.
  return {
      {result::StrengthReport{.checked = 5000000000,
                              .entries = {StrengthEntry{.name = "A", .bucket = StrengthBucket::Weak, .entropy_bits = 12, .length = 4},
                                          StrengthEntry{.name = "B", .field = "pin", .bucket = StrengthBucket::Strong,
                                                        .entropy_bits = 90, .reuse_group = "g1", .length = 20}}},
       R"({"kind":"strength_report","checked":5000000000,"entries":[{"name":"A","bucket":"weak","entropy_bits":12,"length":4},{"name":"B","field":"pin","bucket":"strong","entropy_bits":90,"reuse_group":"g1","length":20}]})"},
      {result::Status{.protocol_version = 13, .unlocked = true, .vault_path = "/home/u/.tresk/vault.tresk"},
       R"({"kind":"status","protocol_version":13,"unlocked":true,"vault_path":"/home/u/.tresk/vault.tresk"})"},
      {result::Ok{}, R"({"kind":"ok","detail":null})"},
      {result::Ok{.detail = "stored 'A'"}, R"({"kind":"ok","detail":"stored 'A'"})"},
      {result::List{}, R"({"kind":"list","secrets":[]})"},
      {result::List{.secrets = {sample_meta()}}, R"({"kind":"list","secrets":[)" + meta + "]}"},
      {result::Describe{.secret = sample_meta(),
                        .stats = SecretStats{.last_7d = {1, 2, 3},
                                             .last_30d = {4, 5, 6},
                                             .by_tool_30d = {ToolCount{"resolve", 7}},
                                             .last_resolved_at = "2026-01-01T00:00:00Z"}},
       R"({"kind":"describe","secret":)" + meta +
           R"(,"stats":{"last_7d":{"ok":1,"denied":2,"error":3},"last_30d":{"ok":4,"denied":5,"error":6},"by_tool_30d":[{"tool":"resolve","count":7}],"last_resolved_at":"2026-01-01T00:00:00Z","last_revealed_at":null}})"},
      {result::Party{.party = sample_party()}, R"({"kind":"party","party":)" + party + "}"},
      {result::PartyView{.party = PartyView::from(sample_party())}, R"({"kind":"party_view","party":)" + party_view + "}"},
      {result::Parties{.parties = {sample_party(), sample_party()}},
       R"({"kind":"parties","parties":[)" + party + "," + party + "]}"},
      {result::PartyViews{}, R"({"kind":"party_views","parties":[]})"},
      {result::Project{.project = sample_project()}, R"({"kind":"project","project":)" + project + "}"},
      {result::ProjectView{.project = ProjectView::from(sample_project())},
       R"({"kind":"project_view","project":)" + project_view + "}"},
      {result::Projects{.projects = {sample_project()}}, R"({"kind":"projects","projects":[)" + project + "]}"},
      {result::Spaces{.spaces = {SpaceWithMembers{sample_space(), {"A", "B"}}}},
       R"({"kind":"spaces","spaces":[{"space":)" + space + R"(,"members":["A","B"]}]})"},
      {result::SpaceViews{.spaces = {SpaceViewWithMembers{SpaceView::from(sample_space()), {}}}},
       R"({"kind":"space_views","spaces":[{"space":)" + space_view + R"(,"members":[]}]})"},
      {result::Space{.space = sample_space()}, R"({"kind":"space","space":)" + space + "}"},
      {result::SpaceView{.space = SpaceView::from(sample_space())}, R"({"kind":"space_view","space":)" + space_view + "}"},
      {result::MergePlan{.plan = MergePlan{.survivor_id = "a", .survivor_name = "Acme", .absorbed_ids = {"b"},
                                           .absorbed_names = {"Acme Inc"}, .affected_secrets = {"K"}}},
       R"({"kind":"merge_plan","plan":{"survivor_id":"a","survivor_name":"Acme","absorbed_ids":["b"],"absorbed_names":["Acme Inc"],"affected_secrets":["K"],"kept_aliases":[],"already_merged":[]}})"},
      {result::MergePlan{.plan = MergePlan{.survivor_id = "a", .survivor_name = "A", .discarded_fields = {"x"}}},
       R"({"kind":"merge_plan","plan":{"survivor_id":"a","survivor_name":"A","absorbed_ids":[],"absorbed_names":[],"affected_secrets":[],"kept_aliases":[],"already_merged":[],"discarded_fields":["x"]}})"},
      {result::ProjectViews{.projects = {ProjectView::from(sample_project())}},
       R"({"kind":"project_views","projects":[)" + project_view + "]}"},
      {result::Resolved{.value_b64 = base::SecretString("c2VjcmV0")}, R"({"kind":"resolved","value_b64":"c2VjcmV0"})"},
      {result::Resolved{.value_b64 = base::SecretString("MTIzNDU2"), .totp_period = 30, .totp_expires_at = 5000000000},
       R"({"kind":"resolved","value_b64":"MTIzNDU2","totp_period":30,"totp_expires_at":5000000000})"},
      {result::Audit{.entries = {sample_audit(false), sample_audit(true)}},
       R"({"kind":"audit","entries":[{"ts":"2026-01-02T03:04:05Z","tool":"resolve","secret_name":null,"destination":null,"actor":"daemon","outcome":"ok"},{"ts":"2026-01-02T03:04:05Z","tool":"resolve","secret_name":"API_KEY","destination":{"kind":"command_placeholder"},"actor":"daemon","outcome":"ok","peer_pid":42,"peer_exe_path":"/usr/bin/tresk-exec","peer_exe_sha256":"ab"}]})"},
      {result::SecretHistory{.name = "A", .entries = {SecretHistoryEntry{0, "2026-01-02T03:04:05Z", 4294967295u}}},
       R"({"kind":"secret_history","name":"A","entries":[{"index":0,"replaced_at":"2026-01-02T03:04:05Z","length":4294967295}]})"},
      {result::ScrubSet{.values = {ScrubValue{"A", base::SecretString("dg==")}}},
       R"({"kind":"scrub_set","values":[{"name":"A","value_b64":"dg=="}]})"},
      {result::PendingApprovals{.requests = {PendingApprovalInfo{.id = "i", .name = "A", .requested_at = "t"},
                                             PendingApprovalInfo{"j", "B", "s", "/w", "why", "t2"}}},
       R"({"kind":"pending_approvals","requests":[{"id":"i","name":"A","session_id":null,"cwd":null,"reason":null,"requested_at":"t"},{"id":"j","name":"B","session_id":"s","cwd":"/w","reason":"why","requested_at":"t2"}]})"},
      {result::PendingRevealRequests{.requests = {PendingRevealInfo{"i", "A", "r", "t"}}},
       R"({"kind":"pending_reveal_requests","requests":[{"id":"i","name":"A","reason":"r","requested_at":"t"}]})"},
      {result::Grants{.grants = {GrantInfo{"A", true, 5000000000, std::nullopt}, GrantInfo{"B", false, 60, 1}}},
       R"({"kind":"grants","grants":[{"name":"A","session_scoped":true,"expires_in_secs":5000000000,"remaining_uses":null},{"name":"B","session_scoped":false,"expires_in_secs":60,"remaining_uses":1}]})"},
      {result::Rendered{.dest_path = "/w/.env", .secrets_used = {"A"}, .gitignored = true},
       R"({"kind":"rendered","dest_path":"/w/.env","secrets_used":["A"],"gitignored":true})"},
      {result::TaintStatus{.tainted = false}, R"({"kind":"taint_status","tainted":false,"names":[]})"},
      {result::Captured{.name = "A", .bytes = 5000000000}, R"({"kind":"captured","name":"A","bytes":5000000000})"},
      {result::PurgeToken{.token = "tok", .expires_at = "2026-01-02T03:05:05Z"},
       R"({"kind":"purge_token","token":"tok","expires_at":"2026-01-02T03:05:05Z"})"},
      {result::BackupImportReport{1, 2, 3}, R"({"kind":"backup_import_report","added":1,"overwritten":2,"skipped":3})"},
      {result::PairInitStarted{.pair_session = "ps", .pairing_code = {base::SecretString("apple"), base::SecretString("river")},
                               .outbound_msg_b64 = "bXNn", .qr_uri = "vantrel://pair/v1?relay=r&session=s"},
       R"({"kind":"pair_init_started","pair_session":"ps","pairing_code":["apple","river"],"outbound_msg_b64":"bXNn","qr_uri":"vantrel://pair/v1?relay=r&session=s"})"},
      {result::PairInitFinished{"aGFuZA==", "repo"},
       R"({"kind":"pair_init_finished","sealed_handoff_b64":"aGFuZA==","repo_id":"repo"})"},
      {result::PairAcceptStarted{"ps", "bXNn"}, R"({"kind":"pair_accept_started","pair_session":"ps","outbound_msg_b64":"bXNn"})"},
      {result::PairAcceptFinished{"repo"}, R"({"kind":"pair_accept_finished","repo_id":"repo"})"},
      {result::SyncStatus{.paired = false, .device_id = "d"},
       R"({"kind":"sync_status","paired":false,"repo_id":null,"device_id":"d","paired_at":null,"relay_url":null,"bearer_set":false})"},
      {result::SyncStatus{true, "r", "d", "t", "https://relay", true},
       R"({"kind":"sync_status","paired":true,"repo_id":"r","device_id":"d","paired_at":"t","relay_url":"https://relay","bearer_set":true})"},
      {result::SyncReport{1, 2, 3, 4}, R"({"kind":"sync_report","pulled":1,"pushed":2,"kept_local":3,"rejected_remote":4})"},
      {result::Capabilities{"linux", "x86_64", false, true, true, false},
       R"({"kind":"capabilities","os":"linux","arch":"x86_64","biometric_keystore":false,"os_keystore_usable":true,"ever_installed":true,"vault_present":false})"},
      {result::FirstRunResult{true, "Keychain", false, true, false},
       R"({"kind":"first_run_result","vault_initialized":true,"unlock_outcome":"Keychain","first_secret_added":false,"hooks_registered":true,"mcp_registered":false})"},
      {result::RestashResult{"NoKeychain"}, R"({"kind":"restash_result","unlock_outcome":"NoKeychain"})"},
      {result::BreachReport{.results = {BreachFinding{"A", std::nullopt, 5000000000}, BreachFinding{"B", "pin", 1}}, .failed = 2},
       R"({"kind":"breach_report","results":[{"name":"A","field":null,"pwned_count":5000000000},{"name":"B","field":"pin","pwned_count":1}],"failed":2})"},
      {result::UnlockMethodStatus{"keystore", std::nullopt, true, false, "linux"},
       R"({"kind":"unlock_method_status","configured_mode":"keystore","configured_biometric":null,"keystore_entry_present":true,"biometric_available":false,"os":"linux"})"},
      {result::BrowserCandidates{.exact = {BrowserCandidate{"L", std::nullopt, SecretKind::Login, true, true, false,
                                                            BrowserMatchKind::Exact}},
                                 .others = {BrowserCandidate{"M", "mail", SecretKind::Password, false, true, true,
                                                             BrowserMatchKind::None}}},
       R"({"kind":"browser_candidates","exact":[{"name":"L","purpose":null,"kind":"login","has_username":true,"has_password":true,"has_otp":false,"match_kind":"exact"}],"related":[],"others":[{"name":"M","purpose":"mail","kind":"password","has_username":false,"has_password":true,"has_otp":true,"match_kind":"none"}]})"},
      {result::BrowserFillValues{.values = {BrowserFillValue{BrowserField::Username, base::SecretString("dQ==")},
                                            BrowserFillValue{BrowserField::Otp, base::SecretString("MTIz")}},
                                 .otp_expires_at = "t"},
       R"({"kind":"browser_fill_values","values":[{"field":"username","value_b64":"dQ=="},{"field":"otp","value_b64":"MTIz"}],"otp_expires_at":"t"})"},
      {result::BrowserFillValues{}, R"({"kind":"browser_fill_values","values":[],"otp_expires_at":null})"},
      {result::BrowserSaved{"example.com"}, R"({"kind":"browser_saved","name":"example.com"})"},
      {result::BrowserTaint{.dom = true, .network = false},
       R"({"kind":"browser_taint","dom":true,"network":false,"origin":null,"expires_at":null})"},
      {result::BrowserFillRequested{"q"}, R"({"kind":"browser_fill_requested","request_id":"q"})"},
      {result::BrowserRequests{.requests = {BrowserFillRequestInfo{"q", "L", std::nullopt, std::nullopt, "t"},
                                            BrowserFillRequestInfo{"r", "M", -5, "why", "t"}}},
       R"({"kind":"browser_requests","requests":[{"request_id":"q","name":"L","tab_id":null,"reason":null,"created_at":"t"},{"request_id":"r","name":"M","tab_id":-5,"reason":"why","created_at":"t"}]})"},
  };
}

}  // namespace tresk::proto::ipc::testing
