// Reveal requests, secret policies, sub-fields, metadata, history and
// duplicates, and projects and spaces with their relinks, through the real
// treskd: each change is read back over the wire.

#include <algorithm>

#include "daemon/vault_daemon.hpp"

namespace tresk::testing::e2e {
namespace {

using proto::ApprovalMode;
using proto::FieldKind;

// Sorts a copy of the fields by their order value, so the tests compare the position a field was
// given and not the sequence in which the daemon happened to send them.
std::vector<std::string> field_names(const proto::SecretMeta& meta) {
  auto fields = meta.fields;
  std::ranges::sort(fields, {}, &proto::SecretFieldMeta::order);
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  return names;
}

// The result points into meta.fields and is null when no field has that name. The metadata must
// outlive the pointer: either keep it in a variable, or use the pointer within the same full
// expression when the metadata is a temporary.
const proto::SecretFieldMeta* field_of(const proto::SecretMeta& meta, std::string_view name) {
  auto it = std::ranges::find(meta.fields, name, &proto::SecretFieldMeta::name);
  return it == meta.fields.end() ? nullptr : &*it;
}

// ---- reveal requests ----------------------------------------------------------

class RevealRequestsE2e : public VaultDaemonTest {
 protected:
  // Returns the reply unjudged, so that a test can check a refusal as well as a success. The
  // defaults stand for the usual case, the model asking with the reason "debugging".
  Reply request(std::string name, CallerRole role = CallerRole::Mcp, std::string reason = "debugging") {
    method::RequestReveal m;
    m.name = std::move(name);
    m.reason = std::move(reason);
    m.role = role;
    return call(std::move(m));
  }
  // Asks as Ui, because the daemon refuses this listing to Mcp, Hook and Exec. The reply goes
  // through ok_as, so the listing itself has to succeed wherever this is called, also while the
  // vault is locked.
  std::vector<ipc::PendingRevealInfo> open_requests() {
    method::PendingRevealRequests m;
    m.role = CallerRole::Ui;
    return ok_as<result::PendingRevealRequests>(call(m)).requests;
  }
  Reply dismiss(std::string id) {
    method::RevealRequestDismiss m;
    m.request_id = std::move(id);
    m.role = CallerRole::Cli;
    return call(std::move(m));
  }
};

// Follows one request from its creation to its dismissal, then checks which roles are turned away.
// The later parts build on the earlier ones: the id to dismiss comes from the listing, and the
// audit counts add up over the whole test.
TEST_F(RevealRequestsE2e, AreCreatedShownToTheHumanAndDismissed) {
  add("STRIPE_KEY", "sk_live_1");
  EXPECT_EQ(ok_as<result::Ok>(request("STRIPE_KEY")).detail, "reveal prompt opened in the Vantrel app");
  // A repeat while it is open keeps the one request.
  EXPECT_TRUE(request("STRIPE_KEY", CallerRole::Cli, "again"));
  // The repeat came from another role with the reason "again", yet the list still has one entry
  // with the first reason. A repeat therefore neither adds a request nor overwrites the open one.
  auto open = open_requests();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].name, "STRIPE_KEY");
  EXPECT_EQ(open[0].reason, "debugging");
  EXPECT_TRUE(base::is_uuid(open[0].id));
  // The vector is built as two copies of one text: the repeat notifies the human a second time
  // although it opened no new request. The audit below counts both calls in the same way.
  EXPECT_EQ(notices(), std::vector<std::string>(2, "Vantrel \u2014 reveal requested|Claude asked to show STRIPE_KEY. "
                                                   "Open Vantrel to reveal it."));
  EXPECT_EQ(audit_count("reveal_request", "STRIPE_KEY", "ok"), 2u);

  // The human looks at it, then closes the request.
  EXPECT_EQ(reveal("STRIPE_KEY"), "sk_live_1");
  EXPECT_EQ(ok_as<result::Ok>(dismiss(open[0].id)).detail, "dismissed");
  EXPECT_TRUE(open_requests().empty());
  // Dismissing an id that is already gone gives the same answer as the first time, so a client may
  // repeat the call without handling an error.
  EXPECT_EQ(ok_as<result::Ok>(dismiss(open[0].id)).detail, "dismissed");

  // Only the human's clients list and dismiss.
  for (CallerRole role : {CallerRole::Mcp, CallerRole::Hook, CallerRole::Exec}) {
    method::PendingRevealRequests list;
    list.role = role;
    EXPECT_EQ(message_of(call(list)), "pending_reveal_requests is Cli/Ui only");
    // The id "x" belongs to no request. The refusal still speaks of the role, so the answer to a
    // barred role does not depend on whether the id exists.
    method::RevealRequestDismiss drop;
    drop.request_id = "x";
    drop.role = role;
    EXPECT_EQ(message_of(call(drop)), "reveal_request_dismiss is Cli/Ui only");
  }
  auto hooked = request("STRIPE_KEY", CallerRole::Hook);
  EXPECT_EQ(code_of(hooked), ErrorCode::Forbidden);
  EXPECT_EQ(message_of(hooked), "request_reveal is not permitted for this role");
  // One row, for the Hook request just above. The refused listings and dismissals in the loop do
  // not appear under this action and name.
  EXPECT_EQ(audit_count("reveal_request", "STRIPE_KEY", "denied"), 1u);
}

// Two kinds of refusal are covered: by the secret itself, protected or unknown, and by the number
// of requests already open.
TEST_F(RevealRequestsE2e, RefusesProtectedAndUnknownSecretsAndCapsTheOpenOnes) {
  add("HIDDEN", "h");
  set_never_reveal("HIDDEN", true);
  auto hidden = request("HIDDEN");
  EXPECT_EQ(code_of(hidden), ErrorCode::Forbidden);
  EXPECT_EQ(message_of(hidden), "this secret is view-protected (never_reveal) and cannot be displayed");
  EXPECT_EQ(code_of(request("GHOST")), ErrorCode::NotFound);
  // A refused request must leave no trace for the human: nothing in the list and no notice.
  EXPECT_TRUE(open_requests().empty());
  EXPECT_TRUE(notices().empty());

  // S0 to S4 take the five places, so S5 is the sixth request and meets the limit. Each request
  // names a different secret, since a repeat for the same one would not take a new place.
  for (int i = 0; i < 6; ++i) add("S" + std::to_string(i), "v");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(request("S" + std::to_string(i))) << i;
  auto sixth = request("S5");
  EXPECT_EQ(code_of(sixth), ErrorCode::BadRequest);
  EXPECT_EQ(message_of(sixth), "too many pending reveal requests \u2014 ask the user to handle the open ones first");
  // Still five: the refused request did not push out an older one.
  EXPECT_EQ(open_requests().size(), 5u);

  // A lock ends every open request; the limit is free again after it.
  ASSERT_TRUE(call(method::Lock{}));
  // Listing works on a locked vault and comes back empty, whereas a new request is answered with
  // Locked.
  EXPECT_TRUE(open_requests().empty());
  EXPECT_EQ(code_of(request("S5")), ErrorCode::Locked);
  method::Unlock unlock;
  unlock.passphrase = base::SecretString(kPassphrase);
  ASSERT_TRUE(call(std::move(unlock)));
  // S5 is the request that was refused at the limit. It passes now because the lock emptied all
  // five places and unlocking did not bring them back.
  EXPECT_TRUE(request("S5"));
}

TEST_F(RevealRequestsE2e, LapseAfterAMinute) {
  for (int i = 0; i < 6; ++i) add("S" + std::to_string(i), "v");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(request("S" + std::to_string(i)));
  EXPECT_EQ(code_of(request("S5")), ErrorCode::BadRequest);
  // Nothing dismisses them; they drop out on their own.
  EXPECT_TRUE(eventually([&] { return open_requests().empty(); }, std::chrono::minutes(5)));
  // Lapsed requests must also stop counting towards the limit, not just vanish from the list. S5
  // was refused before and is now the single open request.
  EXPECT_TRUE(request("S5"));
  EXPECT_EQ(open_requests().size(), 1u);
}

// ---- policies -----------------------------------------------------------------

class PolicyE2e : public VaultDaemonTest {};

// Sets each policy and reads it back with a separate describe, so that a reply which merely echoes
// the request would not pass. The protect message is reused and changed step by step.
TEST_F(PolicyE2e, ViewProtectionAndApprovalModeAreSetAndReadBack) {
  add("KEY", "v");
  method::SecretSetNeverReveal protect;
  protect.name = "KEY";
  protect.value = true;
  protect.role = CallerRole::Ui;
  EXPECT_TRUE(ok_as<result::Describe>(call(protect)).secret.never_reveal);
  EXPECT_TRUE(describe("KEY").never_reveal);
  // Protection binds the human's own client too: Ui may switch it off, but cannot reveal the value
  // while it is on.
  EXPECT_EQ(code_of(call(method::Reveal{.name = "KEY", .role = CallerRole::Ui})), ErrorCode::Forbidden);
  protect.value = false;
  EXPECT_FALSE(ok_as<result::Describe>(call(protect)).secret.never_reveal);
  // One method yields two audit actions, depending on the value sent: true is recorded as
  // secret_protect and false as secret_unprotect.
  EXPECT_EQ(audit_count("secret_protect", "KEY", "ok"), 1u);
  EXPECT_EQ(audit_count("secret_unprotect", "KEY", "ok"), 1u);
  protect.role = CallerRole::Mcp;
  // Turning protection on would tighten the policy, yet the model is refused. The rule that it may
  // tighten holds for the approval mode below, not for this flag.
  protect.value = true;
  EXPECT_EQ(message_of(call(protect)), "secret_set_never_reveal is only permitted for the Cli and Ui roles");
  EXPECT_FALSE(describe("KEY").never_reveal);

  // One change of the approval mode: who asks, for which mode, and whether the daemon should
  // accept it from the state left by the steps before it.
  struct Step {
    CallerRole role;
    ApprovalMode mode;
    bool allowed;
  };
  // The model may only tighten: always < ask < never; equal counts.
  const std::vector<Step> steps = {
      {CallerRole::Mcp, ApprovalMode::Ask, true},    {CallerRole::Mcp, ApprovalMode::Ask, true},
      {CallerRole::Mcp, ApprovalMode::Always, false}, {CallerRole::Mcp, ApprovalMode::Never, true},
      {CallerRole::Mcp, ApprovalMode::Ask, false},   {CallerRole::Cli, ApprovalMode::Always, true},
  };
  // Holds the mode the daemon should have stored, starting from the default of a new secret.
  // Through the steps it goes Ask, Ask, Ask (Always refused), Never, Never (Ask refused), and
  // Always once Cli sets it.
  ApprovalMode current = ApprovalMode::Always;
  for (const auto& s : steps) {
    method::SecretSetApproval m;
    m.name = "KEY";
    m.mode = s.mode;
    m.role = s.role;
    auto reply = call(m);
    if (s.allowed) {
      EXPECT_EQ(ok_as<result::Describe>(reply).secret.approval, s.mode);
      current = s.mode;
    } else {
      EXPECT_EQ(code_of(reply), ErrorCode::Forbidden);
      EXPECT_EQ(message_of(reply), ipc::kMcpMayOnlyTighten);
    }
    // Read back after refused steps as well, which shows that a refusal leaves the stored mode
    // alone.
    EXPECT_EQ(describe("KEY").approval, current);
  }
  // The two denied rows are the third and fifth steps, where the model tried to loosen Ask to
  // Always and Never to Ask.
  EXPECT_EQ(audit_count("secret_set_approval", "KEY", "denied"), 2u);
  method::SecretSetApproval ghost;
  ghost.name = "GHOST";
  ghost.mode = ApprovalMode::Never;
  ghost.role = CallerRole::Mcp;
  // Never is a mode the model could choose for an existing secret, so the missing name is what
  // decides here.
  EXPECT_EQ(code_of(call(ghost)), ErrorCode::NotFound);
}

TEST_F(PolicyE2e, AllowedDirectoriesAreNormalisedAndTheModelMaySetOnlyTheFirst) {
  add("KEY", "v");
  // Sends the complete list of directories. The daemon replaces the stored list with it and does
  // not add to it, so an empty list means clearing.
  auto acl = [&](std::vector<std::string> paths, CallerRole role) {
    method::SecretSetAcl m;
    m.name = "KEY";
    m.allowed_paths = std::move(paths);
    m.role = role;
    return call(std::move(m));
  };
  // The model may not clear what is not there, but may add a first rule.
  EXPECT_EQ(message_of(acl({}, CallerRole::Mcp)), ipc::kMcpAclOnlyFirstRule);
  EXPECT_EQ(ok_as<result::Describe>(acl({"/srv/app"}, CallerRole::Mcp)).secret.allowed_paths,
            std::vector<std::string>{"/srv/app"});
  // Once a rule exists the model can no longer replace it. Together with the attempt to clear an
  // empty list, this makes the two denied rows counted next.
  EXPECT_EQ(message_of(acl({"/srv/other"}, CallerRole::Mcp)), ipc::kMcpAclOnlyFirstRule);
  EXPECT_EQ(audit_count("secret_set_acl", "KEY", "denied"), 2u);

  // The human may replace the model's rule. The input b, a, a comes back as a, b: sorted, with the
  // duplicate dropped and /srv/app gone.
  EXPECT_EQ(ok_as<result::Describe>(acl({"/w/b", "/w/a", "/w/a"}, CallerRole::Cli)).secret.allowed_paths,
            (std::vector<std::string>{"/w/a", "/w/b"}));
  // One relative path refuses the whole list. The valid /w/c beside it is not stored either, as
  // the describe below shows.
  auto relative = acl({"/w/c", "relative/dir"}, CallerRole::Cli);
  EXPECT_EQ(code_of(relative), ErrorCode::BadRequest);
  EXPECT_EQ(message_of(relative), "allowed paths must be absolute directories (or ~-prefixed)");
  EXPECT_EQ(describe("KEY").allowed_paths, (std::vector<std::string>{"/w/a", "/w/b"}));
  EXPECT_EQ(message_of(acl({"/x"}, CallerRole::Exec)), "secret_set_acl is not permitted for the Hook or Exec roles");
  EXPECT_TRUE(ok_as<result::Describe>(acl({}, CallerRole::Cli)).secret.allowed_paths.empty());
}

TEST_F(PolicyE2e, RotationSchedulesAreSetListedAndCleared) {
  add("DUE", "v");
  add("UNSCHEDULED", "v");
  method::SetRotation set;
  set.name = "DUE";
  set.interval_days = 30;
  auto meta = ok_as<result::Describe>(call(set)).secret;
  ASSERT_TRUE(meta.rotation);
  EXPECT_EQ(meta.rotation->interval_days, 30u);
  // Allows 29 because days_remaining is a whole number and some time has passed since the schedule
  // was set, so the full 30 days need not be left.
  EXPECT_GE(meta.rotation->days_remaining, 29);
  EXPECT_EQ(audit_count("set_rotation", "DUE", "ok"), 1u);

  // Returns the names of the secrets whose rotation falls within the given number of days.
  auto due = [&](std::int64_t within) {
    method::RotationDue m;
    m.within_days = within;
    std::vector<std::string> names;
    for (const auto& s : ok_as<result::List>(call(m)).secrets) names.push_back(s.name);
    return names;
  };
  // DUE is about 30 days away, so a window of -5 days misses it and one of 31 days takes it in.
  // UNSCHEDULED has no rotation and appears in neither.
  EXPECT_TRUE(due(-5).empty());
  EXPECT_EQ(due(31), std::vector<std::string>{"DUE"});

  method::SetRotation clear;
  clear.name = "DUE";
  clear.clear = true;
  EXPECT_FALSE(ok_as<result::Describe>(call(clear)).secret.rotation);
  // Ten years would take in the 30-day schedule if it still existed, so the empty answer shows
  // that it was really removed.
  EXPECT_TRUE(due(3650).empty());
  set.name = "GHOST";
  EXPECT_EQ(code_of(call(set)), ErrorCode::NotFound);
}

// ---- sub-fields -----------------------------------------------------------------

class FieldsE2e : public VaultDaemonTest {};

// Works on one secret from start to end, so each step depends on the names and the order left by
// the one before.
TEST_F(FieldsE2e, FieldsAreAddedEditedReorderedAndRemoved) {
  add("LOGIN", "primary", proto::SecretKind::Password);
  add_field("LOGIN", "user", FieldKind::Text, "alice");
  add_field("LOGIN", "pass", FieldKind::Password, "hunter2");
  add_field("LOGIN", "site", FieldKind::Url, "https://example.com");
  EXPECT_EQ(field_names(describe("LOGIN")), (std::vector<std::string>{"user", "pass", "site"}));
  EXPECT_EQ(reveal("LOGIN", "pass"), "hunter2");
  // Replacing a field keeps its place.
  add_field("LOGIN", "user", FieldKind::Email, "alice@example.com");
  EXPECT_EQ(field_names(describe("LOGIN")), (std::vector<std::string>{"user", "pass", "site"}));
  EXPECT_EQ(reveal("LOGIN", "user"), "alice@example.com");

  // Changes name, label and kind in one call. The value is not part of the message and has to move
  // along with the new name, while the old name stops resolving.
  method::SecretEditField edit;
  edit.name = "LOGIN";
  edit.field = "user";
  edit.new_name = "login";
  edit.new_label = "Sign-in";
  edit.new_kind = FieldKind::Text;
  edit.role = CallerRole::Mcp;
  auto edited = ok_as<result::Describe>(call(edit)).secret;
  const auto* login = field_of(edited, "login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->label, "Sign-in");
  EXPECT_EQ(login->kind, FieldKind::Text);
  EXPECT_EQ(reveal("LOGIN", "login"), "alice@example.com");
  EXPECT_EQ(reveal("LOGIN", "user"), std::nullopt);
  // A rename onto another field's name is bad input, not a conflict.
  edit.field = "login";
  // The field is now called "login", so the edit has to address it by that name. Label and kind
  // are unset to leave the clash with "pass" as the one change asked for.
  edit.new_name = "pass";
  edit.new_label.reset();
  edit.new_kind.reset();
  EXPECT_EQ(code_of(call(edit)), ErrorCode::BadRequest);
  edit.new_name.reset();
  edit.clear_label = true;
  // The pointer from field_of refers into the temporary reply, which lives until the end of this
  // statement. It must not be stored for later use.
  EXPECT_FALSE(field_of(ok_as<result::Describe>(call(edit)).secret, "login")->label);

  method::SecretReorderFields reorder;
  reorder.name = "LOGIN";
  // The order names two of the three fields. The one left out, "pass", is kept and placed after
  // those that were named.
  reorder.order = {"site", "login"};
  reorder.role = CallerRole::Cli;
  EXPECT_EQ(field_names(ok_as<result::Describe>(call(reorder)).secret),
            (std::vector<std::string>{"site", "login", "pass"}));
  EXPECT_EQ(field_names(describe("LOGIN")), (std::vector<std::string>{"site", "login", "pass"}));
  // The model could rename and relabel a field above, but the same role may not reorder them.
  reorder.role = CallerRole::Mcp;
  EXPECT_EQ(code_of(call(reorder)), ErrorCode::Forbidden);

  method::SecretRemoveField remove;
  remove.name = "LOGIN";
  remove.field = "site";
  remove.role = CallerRole::Ui;
  EXPECT_EQ(field_names(ok_as<result::Describe>(call(remove)).secret), (std::vector<std::string>{"login", "pass"}));
  // Removing the same field again is NotFound, unlike a repeated dismissal of a reveal request,
  // which succeeds.
  EXPECT_EQ(code_of(call(remove)), ErrorCode::NotFound);

  method::SecretRetype retype;
  retype.name = "LOGIN";
  retype.kind = proto::SecretKind::Login;
  retype.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Describe>(call(retype)).secret.kind, proto::SecretKind::Login);
  // Changing the kind of the secret leaves its main value as it was.
  EXPECT_EQ(reveal("LOGIN"), "primary");

  // The model may not write values, whatever it sends.
  method::SecretSetField by_model;
  by_model.name = "LOGIN";
  by_model.field = "x";
  // The value is deliberately not base64. As Mcp the answer is about the role, and the same
  // message sent as Cli fails on decoding, so the role is checked before the value is looked at.
  by_model.value_b64 = base::SecretString(std::string_view("not base64!"));
  by_model.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(by_model)), "secret_set_field is only permitted for the Cli or Ui role");
  EXPECT_EQ(audit_count("secret_set_field", "LOGIN", "denied"), 1u);
  by_model.role = CallerRole::Cli;
  EXPECT_TRUE(message_of(call(by_model)).starts_with("invalid base64 value: "));
}

TEST_F(FieldsE2e, MergeMovesAValueIntoAnotherSecretsField) {
  add("OLD_TOKEN", "legacy-value");
  add("SERVICE", "current");
  add_field("SERVICE", "region", FieldKind::Text, "eu");
  add("SOURCE", "s");
  add_field("SOURCE", "deep", FieldKind::Password, "from-a-field");

  // Takes the main value of OLD_TOKEN, as no source_field is given, and stores it as the new field
  // "legacy" of SERVICE. The main value of SERVICE must stay "current".
  method::SecretMergeField merge;
  merge.source = "OLD_TOKEN";
  merge.target = "SERVICE";
  merge.field = "legacy";
  merge.kind = FieldKind::Password;
  merge.label = "Legacy token";
  merge.consume = true;
  merge.role = CallerRole::Cli;
  auto merged = ok_as<result::Describe>(call(merge)).secret;
  EXPECT_EQ(merged.name, "SERVICE");
  ASSERT_NE(field_of(merged, "legacy"), nullptr);
  EXPECT_EQ(field_of(merged, "legacy")->label, "Legacy token");
  EXPECT_EQ(reveal("SERVICE", "legacy"), "legacy-value");
  EXPECT_EQ(reveal("SERVICE"), "current");
  // Consumed: the source went to the trash.
  EXPECT_EQ(code_of(call(method::Describe{.name = "OLD_TOKEN", .role = CallerRole::Cli})), ErrorCode::NotFound);
  auto trashed = ok_as<result::List>(call(method::ListDeleted{})).secrets;
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].name, "OLD_TOKEN");
  // The audit row carries the name of the source, not of the target that received the field. The
  // denied row at the end of the test does the same.
  EXPECT_EQ(audit_count("secret_merge_field", "OLD_TOKEN", "ok"), 1u);

  // From a field of the source, which stays when not consumed.
  merge.source = "SOURCE";
  // With source_field set, the value comes from that field: the copy has to read "from-a-field"
  // and not "s", the main value of SOURCE.
  merge.source_field = "deep";
  merge.field = "copied";
  merge.label.reset();
  merge.consume = false;
  ASSERT_TRUE(call(merge));
  EXPECT_EQ(reveal("SERVICE", "copied"), "from-a-field");
  EXPECT_EQ(reveal("SOURCE", "deep"), "from-a-field");

  merge.source_field = "missing";
  EXPECT_EQ(code_of(call(merge)), ErrorCode::NotFound);
  merge.source_field.reset();
  merge.source = "GHOST";
  EXPECT_EQ(code_of(call(merge)), ErrorCode::NotFound);
  // Back to a source that exists, so that the refusal is about the role and not about a missing
  // secret.
  merge.source = "SOURCE";
  merge.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(merge)), "secret_merge_field is only permitted for the Cli or Ui role");
  EXPECT_EQ(audit_count("secret_merge_field", "SOURCE", "denied"), 1u);
}

TEST_F(FieldsE2e, SecretsAreCreatedWithTheirFieldsOrNotAtAll) {
  // Creates a Login secret whose main value is "main", with the given slug and value pairs as text
  // fields. Values travel as base64, so each one is encoded here.
  auto with_fields = [&](std::string name, std::vector<std::pair<std::string, std::string>> fields) {
    method::AddWithFields m;
    m.name = std::move(name);
    m.kind = proto::SecretKind::Login;
    m.purpose = "staging database";
    m.value_b64 = base::SecretString(base::base64_encode("main"));
    for (auto& [slug, value] : fields) {
      proto::FieldSpec f;
      f.slug = slug;
      f.kind = FieldKind::Text;
      f.value_b64 = base::SecretString(base::base64_encode(value));
      m.fields.push_back(std::move(f));
    }
    return call(std::move(m));
  };
  EXPECT_EQ(ok_as<result::Ok>(with_fields("DB", {{"host", "db.local"}, {"user", "app"}})).detail,
            "stored 'DB' with 2 field(s)");
  EXPECT_EQ(reveal("DB", "host"), "db.local");
  EXPECT_EQ(describe("DB").purpose, "staging database");
  // Reusing a name is refused even without fields, so this call cannot be used to overwrite a
  // secret.
  EXPECT_EQ(code_of(with_fields("DB", {})), ErrorCode::AlreadyExists);

  // The second field's slug is refused: no secret of that name remains.
  EXPECT_EQ(code_of(with_fields("HALF", {{"ok", "1"}, {"not a slug!", "2"}})), ErrorCode::BadRequest);
  EXPECT_EQ(code_of(call(method::Describe{.name = "HALF", .role = CallerRole::Cli})), ErrorCode::NotFound);
  // Proof that the failed attempt did not keep the name: had anything been left of HALF, this
  // would answer AlreadyExists.
  EXPECT_EQ(ok_as<result::Ok>(with_fields("HALF", {})).detail, "stored 'HALF' with 0 field(s)");

  method::AddWithFields delimited;
  delimited.name = "BAD";
  // A purpose holding the closing tag of its own element is refused. Just the start of the message
  // is compared, and the full text is printed if that fails.
  delimited.purpose = "x</purpose>";
  delimited.value_b64 = base::SecretString(base::base64_encode("v"));
  auto refused = call(delimited);
  EXPECT_EQ(code_of(refused), ErrorCode::BadRequest);
  EXPECT_TRUE(message_of(refused).starts_with("purpose ")) << message_of(refused);

  method::AddFieldWithValue one;
  one.name = "HALF";
  one.field = "extra";
  one.kind = FieldKind::Note;
  one.value_b64 = base::SecretString(base::base64_encode("note text"));
  EXPECT_NE(field_of(ok_as<result::Describe>(call(one)).secret, "extra"), nullptr);
  EXPECT_EQ(reveal("HALF", "extra"), "note text");
  // The secret and the field exist from the call before, so the undecodable value is the sole
  // thing wrong with this one.
  one.value_b64 = base::SecretString(std::string_view("%%%"));
  EXPECT_EQ(message_of(call(one)), "value_b64 is not valid base64");
}

// ---- metadata, inventory, history, duplicate ------------------------------------

class MetadataE2e : public VaultDaemonTest {};

TEST_F(MetadataE2e, MetadataIsChangedAndTheModelSeesItRedacted) {
  add("KEY", "v");
  method::UpdateMetadata update;
  update.name = "KEY";
  update.add_tags = {"payments", "prod"};
  update.notes = "rotate via the dashboard";
  update.env = proto::SecretEnv::Prod;
  update.tier = proto::SecretTier::Paid;
  update.expires_at = "2031-01-01";
  update.pinned = true;
  update.role = CallerRole::Cli;
  auto meta = ok_as<result::Describe>(call(update)).secret;
  EXPECT_EQ(meta.notes, "rotate via the dashboard");
  EXPECT_TRUE(meta.pinned);
  EXPECT_TRUE(meta.expires_at.has_value());
  // A fresh describe shows that the values were stored and not merely returned in the reply to the
  // update.
  auto read_back = describe("KEY");
  EXPECT_EQ(read_back.tags.size(), 2u);
  EXPECT_EQ(read_back.env, proto::SecretEnv::Prod);
  EXPECT_EQ(read_back.tier, proto::SecretTier::Paid);
  EXPECT_TRUE(read_back.pinned);

  // The model may not touch the favourite flag, even to clear it, and then
  // nothing else is applied either.
  method::UpdateMetadata by_model;
  by_model.name = "KEY";
  by_model.remove_tags = {"prod"};
  // The flag is optional: unset means leave it alone, while false is a value like any other.
  // Sending false therefore counts as touching it and refuses the whole update, including the tag
  // removal.
  by_model.pinned = false;
  by_model.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(by_model)), ipc::kPinnedNeedsCliOrUi);
  EXPECT_EQ(describe("KEY").tags.size(), 2u);
  EXPECT_TRUE(describe("KEY").pinned);
  // Without it the change goes through, and the answer carries no notes.
  by_model.pinned.reset();
  auto redacted = ok_as<result::Describe>(call(by_model)).secret;
  EXPECT_EQ(redacted.tags, std::vector<std::string>{"payments"});
  EXPECT_FALSE(redacted.notes);
  // The redaction applies to the answer given to the model. The stored notes are untouched and Cli
  // still reads them.
  EXPECT_EQ(describe("KEY").notes, "rotate via the dashboard");

  // Clearing wins over a value given with it.
  update = {};
  update.name = "KEY";
  // Both a new text and clear_notes are sent. The notes end up empty, neither "ignored" nor the
  // earlier text.
  update.notes = "ignored";
  update.clear_notes = true;
  update.clear_env = true;
  update.clear_expires_at = true;
  update.role = CallerRole::Ui;
  ASSERT_TRUE(call(update));
  EXPECT_FALSE(describe("KEY").notes);
  EXPECT_FALSE(describe("KEY").env);
  EXPECT_FALSE(describe("KEY").expires_at);
  update.role = CallerRole::Hook;
  EXPECT_EQ(message_of(call(update)), "update_metadata is not permitted for the Hook or Exec roles");
}

// Every answer that carries a secret's metadata to the model role is the
// redacted row: no notes, no client or owner from the inventory.
TEST_F(MetadataE2e, NoAnswerToTheModelCarriesUnredactedMetadata) {
  add("KEY", "v");
  add_field("KEY", "f", FieldKind::Text, "x");
  method::UpdateMetadata notes;
  notes.name = "KEY";
  notes.notes = "private note";
  notes.role = CallerRole::Cli;
  ASSERT_TRUE(call(notes));
  method::SecretSetInventory inventory;
  inventory.name = "KEY";
  inventory.patch.client = "Acme";
  inventory.patch.owner = "ops@acme.example";
  inventory.role = CallerRole::Cli;
  ASSERT_TRUE(call(inventory));
  // Confirms that the note is really stored. Without this, the checks for missing notes below
  // could pass because there was nothing to redact.
  ASSERT_EQ(describe("KEY").notes, "private note");

  const CallerRole mcp = CallerRole::Mcp;
  // Each request is one the model is allowed to make, such as a first directory rule or tightening
  // to Ask, so that it gets a metadata answer and not a refusal. A new method that returns
  // metadata to the model belongs in this list.
  std::vector<std::pair<std::string, ipc::Method>> asks;
  asks.emplace_back("describe", method::Describe{.name = "KEY", .role = mcp});
  asks.emplace_back("secret_set_approval",
                    method::SecretSetApproval{.name = "KEY", .mode = ApprovalMode::Ask, .role = mcp});
  asks.emplace_back("secret_set_acl", method::SecretSetAcl{.name = "KEY", .allowed_paths = {"/srv"}, .role = mcp});
  method::SecretEditField edit;
  edit.name = "KEY";
  edit.field = "f";
  edit.new_label = "label";
  edit.role = mcp;
  asks.emplace_back("secret_edit_field", edit);
  method::UpdateMetadata tags;
  tags.name = "KEY";
  tags.add_tags = {"t"};
  tags.role = mcp;
  asks.emplace_back("update_metadata", tags);
  method::SecretSetInventory provider;
  provider.name = "KEY";
  provider.patch.provider = "stripe";
  provider.role = mcp;
  asks.emplace_back("secret_set_inventory", provider);
  for (auto& [label, m] : asks) {
    // The label names the failing method in the output, since the same expectations run for every
    // entry.
    SCOPED_TRACE(label);
    auto meta = ok_as<result::Describe>(call(std::move(m))).secret;
    EXPECT_EQ(meta.name, "KEY");
    EXPECT_FALSE(meta.notes);
    EXPECT_FALSE(meta.inventory.client);
    EXPECT_FALSE(meta.inventory.owner);
  }
  // List answers with rows and not with a single secret, so it is checked apart from the loop.
  method::List list;
  list.role = mcp;
  auto rows = ok_as<result::List>(call(list)).secrets;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].notes);
  EXPECT_FALSE(rows[0].inventory.client);
  // The human's clients still see everything.
  EXPECT_EQ(describe("KEY").inventory.client, "Acme");
}

TEST_F(MetadataE2e, InventoryAndBasicsAreKeptAndRedactedForTheModel) {
  add("KEY", "v");
  method::SecretSetInventory inventory;
  inventory.name = "KEY";
  inventory.patch.provider = "stripe";
  inventory.patch.client = "Acme";
  inventory.patch.owner = "ops@acme.example";
  inventory.patch.dashboard_url = "https://dashboard.stripe.com";
  // The model may write client, owner and dashboard address but does not get them back, not even
  // in the reply to its own write. The provider is the one value here that it sees.
  inventory.role = CallerRole::Mcp;
  auto redacted = ok_as<result::Describe>(call(inventory)).secret;
  EXPECT_EQ(redacted.inventory.provider, "stripe");
  EXPECT_FALSE(redacted.inventory.client);
  EXPECT_FALSE(redacted.inventory.owner);
  EXPECT_FALSE(redacted.inventory.dashboard_url);
  auto full = describe("KEY").inventory;
  EXPECT_EQ(full.client, "Acme");
  EXPECT_EQ(full.owner, "ops@acme.example");
  EXPECT_EQ(full.dashboard_url, "https://dashboard.stripe.com");
  // The patch is emptied first, so that the bad address is the one change sent. The refusal must
  // leave the earlier address in place.
  inventory.patch = {};
  inventory.patch.dashboard_url = "not a url";
  inventory.role = CallerRole::Cli;
  EXPECT_EQ(code_of(call(inventory)), ErrorCode::BadRequest);
  EXPECT_EQ(describe("KEY").inventory.dashboard_url, "https://dashboard.stripe.com");

  method::UpdateBasics basics;
  basics.name = "KEY";
  basics.purpose = "charges customers";
  basics.scope = "billing";
  auto meta = ok_as<result::Describe>(call(basics)).secret;
  EXPECT_EQ(meta.purpose, "charges customers");
  EXPECT_EQ(meta.scope, "billing");
  // Bad text is refused even when it is being cleared.
  basics.purpose.reset();
  // One byte over the limit of 8192. The text is checked before clear_scope is considered, so the
  // call fails and the scope stays "billing".
  basics.scope = std::string(8193, 's');
  basics.clear_scope = true;
  auto refused = call(basics);
  EXPECT_EQ(code_of(refused), ErrorCode::BadRequest);
  EXPECT_EQ(message_of(refused), "scope is too long (max 8192 bytes)");
  EXPECT_EQ(describe("KEY").scope, "billing");
  basics.scope.reset();
  // clear_scope is still set from the refused call. With the bad text gone, the same message now
  // clears the scope.
  EXPECT_FALSE(ok_as<result::Describe>(call(basics)).secret.scope);
}

TEST_F(MetadataE2e, HistoryIsListedAndRestoredAndSecretsDuplicated) {
  add("KEY", "one");
  // Two updates replace "one" and then "second", leaving "third-value" as the current value. The
  // history thus holds two entries, since the current value is not part of it.
  for (std::string_view v : {"second", "third-value"}) {
    method::Update u;
    u.name = "KEY";
    u.value_b64 = base::SecretString(base::base64_encode(v));
    ASSERT_TRUE(call(std::move(u)));
  }
  method::SecretHistoryList list;
  list.name = "KEY";
  list.role = CallerRole::Cli;
  auto history = ok_as<result::SecretHistory>(call(list));
  EXPECT_EQ(history.name, "KEY");
  ASSERT_EQ(history.entries.size(), 2u);
  // Newest first: "second", then "one".
  EXPECT_EQ(history.entries[0].length, 6u);
  EXPECT_EQ(history.entries[1].length, 3u);

  method::SecretHistoryRestore restore;
  restore.name = "KEY";
  // Uses the index the daemon gave the entry, not its position in the list.
  restore.index = history.entries[1].index;
  restore.role = CallerRole::Cli;
  ASSERT_TRUE(call(restore));
  EXPECT_EQ(reveal("KEY"), "one");
  // A restore is audited as "rotate" under the secret's name. The test ends up with one row for
  // each outcome: ok here, error for the bad index and denied for the model.
  EXPECT_EQ(audit_count("rotate", "KEY", "ok"), 1u);
  // The replaced value went into the history, newest first.
  auto after = ok_as<result::SecretHistory>(call(list)).entries;
  ASSERT_FALSE(after.empty());
  // "third-value" has 11 bytes: the value that was current until the restore is now the newest
  // entry, so a restore can itself be undone.
  EXPECT_EQ(after[0].length, 11u);
  restore.index = 99;
  EXPECT_FALSE(call(restore));
  EXPECT_EQ(audit_count("rotate", "KEY", "error"), 1u);
  EXPECT_EQ(reveal("KEY"), "one");
  restore.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(restore)), "restoring a previous value is permitted only for the Cli or Ui roles");
  EXPECT_EQ(audit_count("rotate", "KEY", "denied"), 1u);
  // A secret that was never updated has an empty history, which is a normal answer and not an
  // error.
  add("FRESH", "x");
  list.name = "FRESH";
  EXPECT_TRUE(ok_as<result::SecretHistory>(call(list)).entries.empty());

  method::SecretDuplicate dup;
  dup.name = "KEY";
  dup.new_name = "KEY_COPY";
  dup.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Describe>(call(dup)).secret.name, "KEY_COPY");
  EXPECT_EQ(reveal("KEY_COPY"), "one");
  // The audit row carries the name of the copy, not of the secret it was made from.
  EXPECT_EQ(audit_count("secret_duplicate", "KEY_COPY", "ok"), 1u);
  EXPECT_EQ(code_of(call(dup)), ErrorCode::AlreadyExists);
  // Three spaces would pass a plain count of 1 to 256 characters, so a name made of blanks is
  // treated as empty.
  dup.new_name = "   ";
  EXPECT_EQ(message_of(call(dup)), "new_name must be 1..=256 characters");
  dup.new_name = "ELSEWHERE";
  dup.name = "GHOST";
  EXPECT_EQ(code_of(call(dup)), ErrorCode::NotFound);
  // The source is still the unknown GHOST, yet the answer is about the role: a barred role does
  // not learn whether a secret exists.
  dup.role = CallerRole::Exec;
  EXPECT_EQ(message_of(call(dup)), "secret_duplicate is permitted only for the Cli or Ui roles");
}

// ---- projects and spaces ----------------------------------------------------------

class ProjectsE2e : public VaultDaemonTest {
 protected:
  // Creates a project as Cli and returns the whole record, because links, merges and deletions
  // need the id the daemon assigned.
  proto::Project project(std::string name) {
    method::ProjectCreate c;
    c.draft.name = std::move(name);
    c.role = CallerRole::Cli;
    return ok_as<result::Project>(call(std::move(c))).project;
  }
  // Adds one project to those the secret is already linked to. The ASSERT ends this helper alone,
  // so the calling test goes on after a failure.
  void link(std::string secret, std::string project_id) {
    method::SecretSetInventory m;
    m.name = std::move(secret);
    m.patch.add_project_ids.push_back(std::move(project_id));
    m.role = CallerRole::Cli;
    ASSERT_TRUE(call(std::move(m)));
  }
  // Returns the members of the first space, or an empty list when there is none, so it suits tests
  // with a single space. The model gets a different reply type, SpaceViews, which is why the role
  // decides how the reply is unpacked.
  std::vector<std::string> members(CallerRole role = CallerRole::Cli) {
    method::SpaceList m;
    m.role = role;
    auto reply = call(m);
    if (role == CallerRole::Mcp) {
      auto rows = ok_as<result::SpaceViews>(reply).spaces;
      return rows.empty() ? std::vector<std::string>{} : rows[0].members;
    }
    auto rows = ok_as<result::Spaces>(reply).spaces;
    return rows.empty() ? std::vector<std::string>{} : rows[0].members;
  }
};

TEST_F(ProjectsE2e, ProjectsAreRenamedMergedWithTheirLinksAndDeleted) {
  add("API_KEY", "a");
  add("DB_PASS", "b");
  add("OTHER", "c");
  // The first project survives the later merge and the second is absorbed. Two secrets are linked
  // to the one that disappears, so that the merge has links to rewrite.
  auto web = project("Web shop");
  auto dup = project("Webshop old");
  link("API_KEY", dup.id);
  link("DB_PASS", dup.id);
  link("OTHER", web.id);

  method::ProjectUpdate rename;
  rename.id = web.id;
  rename.patch.name = "Web Shop";
  rename.patch.confidential = true;
  rename.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Project>(call(rename)).project.name, "Web Shop");
  rename.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(rename)), "only the CLI or the app may update a project");

  // The model sees a confidential project without its name.
  method::ProjectDescribe view;
  view.id = web.id;
  view.role = CallerRole::Mcp;
  // The model's answer is a ProjectView, in which name and slug may be absent. Cli gets the full
  // Project for the same id.
  auto seen = ok_as<result::ProjectView>(call(view)).project;
  EXPECT_TRUE(seen.confidential);
  EXPECT_FALSE(seen.name);
  EXPECT_FALSE(seen.slug);
  view.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Project>(call(view)).project.name, "Web Shop");
  view.id = "no-such-project";
  EXPECT_EQ(code_of(call(view)), ErrorCode::NotFound);

  // A space anchored to the survivor follows the merge.
  method::SpaceCreate space;
  space.draft.name = "Shop";
  // The space lists no secrets of its own; its members follow from the links to this project. At
  // this point OTHER is the one secret linked to it.
  space.draft.anchor = proto::ProjectAnchor{web.id};
  space.role = CallerRole::Cli;
  auto made = ok_as<result::Space>(call(space)).space;
  EXPECT_EQ(members(), std::vector<std::string>{"OTHER"});

  method::EntityMerge merge;
  merge.kind = proto::EntityKind::Project;
  merge.survivor_id = web.id;
  merge.absorbed_ids = {dup.id};
  // Without apply the merge is a plan, which the model may ask for. The describe after it shows
  // API_KEY still linked to the absorbed project. Setting apply on the same message is what gets
  // the model refused.
  merge.role = CallerRole::Mcp;
  auto plan = ok_as<result::MergePlan>(call(merge)).plan;
  EXPECT_EQ(plan.affected_secrets, (std::vector<std::string>{"API_KEY", "DB_PASS"}));
  EXPECT_EQ(describe("API_KEY").inventory.project_ids, std::vector<std::string>{dup.id});
  merge.apply = true;
  EXPECT_EQ(message_of(call(merge)), ipc::kModelMayOnlyPlanMerge);
  merge.role = CallerRole::Ui;
  ok_as<result::MergePlan>(call(merge));
  // The id of the absorbed project is replaced and not joined by the survivor's: each secret has
  // exactly one link afterwards. Each rewrite has its own audit row, besides the single row for
  // the merge.
  for (std::string_view name : {"API_KEY", "DB_PASS"}) {
    EXPECT_EQ(describe(std::string(name)).inventory.project_ids, std::vector<std::string>{web.id}) << name;
    EXPECT_EQ(audit_count("entity_link_rewrite", name, "ok"), 1u) << name;
  }
  EXPECT_EQ(audit_count("entity_merge", "Web Shop", "ok"), 1u);
  // The space was not updated, yet it grew from one member to three, because the two rewritten
  // links now point to its anchor. The model sees the same members even though the project is
  // confidential.
  EXPECT_EQ(members(), (std::vector<std::string>{"API_KEY", "DB_PASS", "OTHER"}));
  EXPECT_EQ(members(CallerRole::Mcp), (std::vector<std::string>{"API_KEY", "DB_PASS", "OTHER"}));

  // Renaming and deleting the space.
  method::SpaceUpdate space_rename;
  space_rename.id = made.id;
  space_rename.patch.name = "Shop (live)";
  space_rename.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Space>(call(space_rename)).space.name, "Shop (live)");
  space_rename.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(space_rename)), "only the CLI or the app may update a space");
  method::SpaceDelete drop;
  drop.id = made.id;
  drop.role = CallerRole::Cli;
  EXPECT_TRUE(call(drop));
  EXPECT_EQ(code_of(call(drop)), ErrorCode::NotFound);
  // The row is filed under the id of the space, not its name. The second deletion failed and adds
  // no ok row.
  EXPECT_EQ(audit_count("space_delete", made.id, "ok"), 1u);

  method::ProjectDelete gone;
  gone.id = web.id;
  gone.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(gone)), "only the CLI or the app may delete a project");
  gone.role = CallerRole::Ui;
  EXPECT_TRUE(call(gone));
  EXPECT_EQ(code_of(call(gone)), ErrorCode::NotFound);
  method::ProjectList projects;
  projects.role = CallerRole::Cli;
  // Looks for the deleted id and does not expect an empty list, so other projects may exist
  // without breaking the test.
  for (const auto& p : ok_as<result::Projects>(call(projects)).projects) EXPECT_NE(p.id, web.id);
}

TEST_F(ProjectsE2e, TheModelCreatesOnlyOrganisationsWithoutContactDetails) {
  method::PartyCreate c;
  c.draft.name = "Jane";
  c.draft.kind = proto::PartyKind::Person;
  c.draft.email = "jane@example.com";
  c.role = CallerRole::Mcp;
  EXPECT_EQ(message_of(call(c)), ipc::kModelCreatesOnlyOrganizations);
  c.draft.kind = proto::PartyKind::Organization;
  c.draft.email.reset();
  // An empty phone number is still a phone number given, so it is refused like a real one. It has
  // to be unset for the call to pass.
  c.draft.phone = "";
  EXPECT_EQ(message_of(call(c)), ipc::kModelWritesNoContactPii);
  c.draft.phone.reset();
  auto view = ok_as<result::PartyView>(call(c)).party;
  EXPECT_EQ(view.name, "Jane");
  // The two denied rows are the attempt to create a person and the one with a phone number.
  EXPECT_EQ(audit_count("party_create", std::nullopt, "denied"), 2u);

  // The human's clients may store people with their details.
  c.draft.kind = proto::PartyKind::Person;
  c.draft.email = "jane@example.com";
  c.role = CallerRole::Ui;
  EXPECT_EQ(ok_as<result::Party>(call(c)).party.email, "jane@example.com");
  method::PartyList list;
  list.role = CallerRole::Mcp;
  // The organisation and the person share a name and are both kept. The model may list them, and
  // receives views instead of full records.
  EXPECT_EQ(ok_as<result::PartyViews>(call(list)).parties.size(), 2u);
  list.role = CallerRole::Exec;
  EXPECT_EQ(message_of(call(list)), "party_list is not permitted for the Hook or Exec roles");
}

}  // namespace
}  // namespace tresk::testing::e2e
