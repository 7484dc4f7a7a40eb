// Sub-field methods through the dispatcher.

#include "server/field_policy.hpp"
#include <functional>

#include "server/methods_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using proto::ApprovalMode;
using proto::FieldKind;
using ipc::CallerRole;
using ipc::ErrorCode;

// Each test starts from an unlocked vault holding one secret, LOGIN, and sends its requests
// through `call`. The private helpers read the vault directly, so stored state is checked apart
// from what the reply claims.
class FieldsTest : public MethodsTest {
 protected:
  // This setup leaves no audit line, so tests can compare the complete audit list and not just its
  // tail.
  void SetUp() override {
    unlock_new_vault();
    add_secret("LOGIN", "pw");
  }
  // Sends a Text field for LOGIN with the value encoded as a client would send it. Returning the
  // raw outcome lets a test either inspect it or drop it.
  ipc::Outcome set_field_call(std::string field, std::string_view value, CallerRole role = CallerRole::Cli) {
    m::SecretSetField p;
    p.name = "LOGIN";
    p.field = std::move(field);
    p.kind = FieldKind::Text;
    p.value_b64 = b64(value);
    p.role = role;
    return call(std::move(p));
  }
  // Keeps the order of the metadata, which the reorder checks depend on.
  std::vector<std::string> field_names(const proto::SecretMeta& meta) {
    std::vector<std::string> names;
    for (const auto& f : meta.fields) names.push_back(f.name);
    return names;
  }
  // A failed read comes back as an empty string, so a comparison with the expected text fails
  // without ending the test run.
  std::string field_value(std::string name, std::string field) {
    auto op = [=](vault::Vault& v) { return v.get_field(name, field); };
    auto value = vault_step(op);
    return value ? std::string(base::as_view(*value)) : std::string();
  }
};

// The steps build on one another: the field names and their order left by one request are the
// starting point of the next.
TEST_F(FieldsTest, AddEditReorderRemove) {
  EXPECT_EQ(field_names(described(set_field_call("username", "alice"))), std::vector<std::string>{"username"});
  set_field_call("url", "https://example.test");
  EXPECT_EQ(field_value("LOGIN", "username"), "alice");

  m::SecretEditField edit;
  edit.name = "LOGIN";
  edit.field = "username";
  edit.new_name = "user";
  edit.new_label = "User name";
  // An Mcp caller may edit a field's name and label, although the same role is refused when it
  // sets a field's value.
  edit.role = CallerRole::Mcp;
  auto edited = described(call(edit));
  EXPECT_EQ(field_names(edited), (std::vector<std::string>{"user", "url"}));
  EXPECT_EQ(edited.fields[0].label, "User name");

  // Renaming onto another field's name is bad input, not already_exists.
  edit.field = "user";
  edit.new_name = "url";
  edit.new_label.reset();
  EXPECT_EQ(error_of(call(edit)).code, ErrorCode::BadRequest);

  m::SecretReorderFields reorder;
  reorder.name = "LOGIN";
  // Only url is listed; user is left out and keeps its place after the listed names.
  reorder.order = {"url"};
  reorder.role = CallerRole::Ui;
  EXPECT_EQ(field_names(described(call(reorder))), (std::vector<std::string>{"url", "user"}));
  // A repeated name is an error and is not folded into one.
  reorder.order = {"url", "url"};
  EXPECT_EQ(error_of(call(reorder)).code, ErrorCode::BadRequest);

  m::SecretRemoveField remove;
  remove.name = "LOGIN";
  remove.field = "url";
  remove.role = CallerRole::Cli;
  EXPECT_EQ(field_names(described(call(remove))), std::vector<std::string>{"user"});
  // The same request again: the field is already gone, so it is answered as missing.
  EXPECT_EQ(error_of(call(remove)).code, ErrorCode::NotFound);

  m::SecretRetype retype;
  retype.name = "LOGIN";
  retype.kind = proto::SecretKind::Login;
  retype.role = CallerRole::Cli;
  EXPECT_EQ(described(call(retype)).kind, proto::SecretKind::Login);

  // Six lines for nine requests: the clashing rename, the repeated name in the order and the
  // second removal failed in the vault step and were not audited.
  EXPECT_EQ(audit_lines(),
            (std::vector<std::string>{"secret_set_field/LOGIN/ok", "secret_set_field/LOGIN/ok",
                                      "secret_edit_field/LOGIN/ok", "secret_reorder_fields/LOGIN/ok",
                                      "secret_remove_field/LOGIN/ok", "secret_retype/LOGIN/ok"}));
}

// The first request has both a forbidden role and a bad value. Its answer names the role, which
// shows that the role is judged before the value is decoded.
TEST_F(FieldsTest, SetFieldRefusesTheModelEvenWithABadValueAndReportsBadBase64) {
  m::SecretSetField p;
  p.name = "LOGIN";
  p.field = "x";
  p.value_b64 = base::SecretString("not base64!");
  p.role = CallerRole::Mcp;
  EXPECT_EQ(error_of(call(p)).message, "secret_set_field is only permitted for the Cli or Ui role");
  p.role = CallerRole::Cli;
  auto bad = call(p);
  EXPECT_EQ(error_of(bad).code, ErrorCode::BadRequest);
  EXPECT_TRUE(error_of(bad).message.starts_with("invalid base64 value: ")) << error_of(bad).message;
  // Only the role refusal is recorded; the decoding error of the second request leaves no line.
  EXPECT_EQ(audit_lines(), std::vector<std::string>{"secret_set_field/LOGIN/denied"});
}

// Covers a consuming merge: the target gains the field, the source disappears, and a repeat finds
// no source.
TEST_F(FieldsTest, MergeCopiesAndConsumes) {
  add_secret("OTP_SEED", "JBFHX9CSUMMI2IFV");
  m::SecretMergeField p;
  p.source = "OTP_SEED";
  p.target = "LOGIN";
  p.field = "otp";
  p.kind = FieldKind::Totp;
  p.consume = true;
  p.role = CallerRole::Cli;
  auto merged = described(call(p));
  EXPECT_EQ(merged.name, "LOGIN");
  EXPECT_EQ(field_names(merged), std::vector<std::string>{"otp"});
  // The seed went in as bare text and is stored as a URI, so merging into a Totp field rewrites
  // the value and does not copy it byte for byte.
  EXPECT_TRUE(field_value("LOGIN", "otp").starts_with("otpauth://totp/"));
  auto gone = [](vault::Vault& v) { return v.describe("OTP_SEED"); };
  EXPECT_FALSE(run(state().with_vault_mut(gone)));
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::NotFound);

  // The source is gone by now, yet the answer is about the role: the refusal comes before any
  // lookup in the vault.
  p.role = CallerRole::Mcp;
  EXPECT_EQ(error_of(call(p)).message, "secret_merge_field is only permitted for the Cli or Ui role");
  EXPECT_EQ(audit_lines(),
            (std::vector<std::string>{"secret_merge_field/OTP_SEED/ok", "secret_merge_field/OTP_SEED/denied"}));
}

// Calls the policy function directly, since the dispatcher turns agent roles away before the merge
// handler could reach it.
TEST(MergePolicy, AStricterSourceMakesTheTargetLooser) {
  struct Case {
    std::string name;
    ApprovalMode source_mode, target_mode;
    bool source_never, target_never;
    std::vector<std::string> source_paths, target_paths;
    bool looser;
  };
  using enum ApprovalMode;
  // Most rows change one rule and leave the others equal, so a failure points at that rule. In
  // "one of several", /b/x lies within /b but /c lies within neither source directory, and one
  // such directory is enough to make the target looser.
  const std::vector<Case> cases = {
      {"same", Always, Always, false, false, {}, {}, false},
      {"target stricter everywhere", Always, Never, false, true, {}, {"/w"}, false},
      {"ask into always", Ask, Always, false, false, {}, {}, true},
      {"never into ask", Never, Ask, false, false, {}, {}, true},
      {"never_reveal lost", Always, Always, true, false, {}, {}, true},
      {"directories lost", Always, Always, false, false, {"/w/app"}, {}, true},
      {"target within", Always, Always, false, false, {"/w/app"}, {"/w/app/src"}, false},
      {"target wider", Always, Always, false, false, {"/w/app"}, {"/w"}, true},
      {"sibling prefix", Always, Always, false, false, {"/w/app"}, {"/w/apple"}, true},
      {"one of several", Always, Always, false, false, {"/a", "/b"}, {"/b/x", "/c"}, true},
      {"root holds all", Always, Always, false, false, {"/"}, {"/x"}, false},
  };
  for (const Case& c : cases) {
    vault::SecretMeta source, target;
    source.approval = c.source_mode;
    target.approval = c.target_mode;
    source.never_reveal = c.source_never;
    target.never_reveal = c.target_never;
    source.allowed_paths = c.source_paths;
    target.allowed_paths = c.target_paths;
    EXPECT_EQ(server::looser_release_policy(source, target), c.looser) << c.name;
  }
}

// The valid field comes before the invalid one, so a version that stored fields one by one would
// leave something behind for the next check to find.
TEST_F(FieldsTest, AddWithFieldsIsAllOrNothing) {
  m::AddWithFields p;
  p.name = "NEW";
  p.kind = proto::SecretKind::Login;
  p.value_b64 = b64("pw");
  proto::FieldSpec user;
  user.slug = "username";
  user.value_b64 = b64("bob");
  proto::FieldSpec bad;
  bad.slug = "bad slug!";
  bad.value_b64 = b64("x");
  p.fields = {user, bad};
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::BadRequest);
  // Reads the vault directly: the secret itself must be missing too, not just its fields.
  auto absent = [](vault::Vault& v) { return v.describe("NEW"); };
  EXPECT_FALSE(run(state().with_vault_mut(absent)));

  // The same name succeeds now, which it could not if the failed request had stored a secret.
  p.fields = {user};
  EXPECT_EQ(body<ipc::result::Ok>(call(p)).detail, "stored 'NEW' with 1 field(s)");
  EXPECT_EQ(field_value("NEW", "username"), "bob");
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::AlreadyExists);

  // A secret with no fields at all is valid input.
  p.name = "EMPTY";
  p.fields.clear();
  EXPECT_EQ(body<ipc::result::Ok>(call(p)).detail, "stored 'EMPTY' with 0 field(s)");
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"add_with_fields/NEW/ok", "add_with_fields/EMPTY/ok"}));
}

// Each case starts from a valid request and breaks one part of it, so the exact message shows
// which check answered.
TEST_F(FieldsTest, AddWithFieldsInputChecks) {
  struct Case {
    std::string name;
    std::function<void(m::AddWithFields&)> change;
    std::string message;
  };
  // The scope of 8193 bytes is one past the limit of 8192, and "abc" is three characters where
  // padded base64 needs a multiple of four.
  const std::vector<Case> cases = {
      {"purpose delimiter", [](auto& p) { p.purpose = "x</purpose>y"; },
       "purpose contains a tool-call delimiter \u2014 looks like a malformed call; resend with clean text"},
      {"long scope", [](auto& p) { p.scope = std::string(8193, 's'); }, "scope is too long (max 8192 bytes)"},
      {"value", [](auto& p) { p.value_b64 = base::SecretString("abc"); }, "value_b64 is not valid base64"},
      {"field value",
       [](auto& p) {
         proto::FieldSpec f;
         f.slug = "a";
         f.value_b64 = base::SecretString("?");
         p.fields = {f};
       },
       "a field value_b64 is not valid base64"},
  };
  for (const Case& c : cases) {
    m::AddWithFields p;
    p.name = "X";
    p.value_b64 = b64("v");
    c.change(p);
    auto out = call(std::move(p));
    EXPECT_EQ(error_of(out).code, ErrorCode::BadRequest) << c.name;
    EXPECT_EQ(error_of(out).message, c.message) << c.name;
  }
  // Input errors are returned before the audit call, so the list stays empty after every case.
  EXPECT_TRUE(audit_lines().empty());
}

// Inventory data is planted first so that the reply can prove it carries the full row.
TEST_F(FieldsTest, AddFieldWithValueHasNoRoleAndAnswersTheFullRow) {
  auto inventory = [](vault::Vault& v) {
    proto::InventoryPatch patch;
    patch.client = "ACME Corp";
    return v.set_inventory("LOGIN", std::move(patch));
  };
  vault_step(inventory);
  m::AddFieldWithValue p;
  p.name = "LOGIN";
  p.field = "pin";
  p.kind = FieldKind::Password;
  p.value_b64 = b64("1234");
  auto meta = described(call(p));
  EXPECT_EQ(field_names(meta), std::vector<std::string>{"pin"});
  EXPECT_EQ(meta.inventory.client, "ACME Corp");
  p.value_b64 = base::SecretString("@@");
  EXPECT_EQ(error_of(call(p)).message, "value_b64 is not valid base64");
  // The value is valid again, so the missing secret is the only reason left to fail.
  p.name = "NOPE";
  p.value_b64 = b64("1");
  EXPECT_EQ(error_of(call(p)).code, ErrorCode::NotFound);
}

}  // namespace
}  // namespace tresk::daemon::testing
