/*
 * Drives the daemon's releasing requests through the fixture's helpers and checks three things
 * together: the answer, the audit entry and what the session remembers. A secret goes out by
 * resolve, reveal or scrub_fetch, and the role, approval mode, grants, allowed directories and
 * view protection decide whether it may. Registering a session gives it names and a directory.
 * Later resolves add the released values to it, and scrub_fetch hands them back for masking. Order
 * matters in most tests: register or approve first, then resolve, then fetch, and read
 * last_entry() before the next audited request.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "server/handler_test_support.hpp"
#include "tresk/audit/audit_log.hpp"
#include "tresk/proto/wire/refusals.hpp"
#include "tresk/vault/totp.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;
using proto::ApprovalMode;

// Compared as a whole string with the daemon's answer, so a change of wording there has to be made
// here too.
constexpr std::string_view kEgress =
    "audit log write failed; refusing to release the secret. Check disk space and permissions on the audit log "
    "directory, then retry.";

// GoogleTest builds a new fixture object for each test, so the changes a test makes to API's
// policy, fields or value are made after this SetUp and need no undoing.
class ReleaseTest : public HandlerTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    // No approval mode is set here. Several tests resolve as Exec straight away and expect the
    // value, so they rely on a new secret needing no grant. Those that expect an empty audit log
    // rely on this setup writing no entry.
    add_secret("API", "sk-live-123");
  }
};

// What resolve answers for each role and approval mode, with no grant and
// no allowed directories.
struct ResolveCase {
  CallerRole role;
  ApprovalMode mode;
  std::optional<ErrorCode> code;  // none: released
};

TEST_F(ReleaseTest, ResolveByRoleAndApprovalMode) {
  // For Cli the mode makes no difference, while Exec and Hook follow it. Mcp and Ui are listed
  // under Always, the most open mode, so that their refusal can come from the role alone.
  const ResolveCase cases[] = {
      {CallerRole::Cli, ApprovalMode::Always, std::nullopt},
      {CallerRole::Cli, ApprovalMode::Ask, std::nullopt},
      {CallerRole::Cli, ApprovalMode::Never, std::nullopt},
      {CallerRole::Exec, ApprovalMode::Always, std::nullopt},
      {CallerRole::Exec, ApprovalMode::Ask, ErrorCode::ApprovalRequired},
      {CallerRole::Exec, ApprovalMode::Never, ErrorCode::Forbidden},
      {CallerRole::Hook, ApprovalMode::Always, std::nullopt},
      {CallerRole::Hook, ApprovalMode::Ask, ErrorCode::ApprovalRequired},
      {CallerRole::Hook, ApprovalMode::Never, ErrorCode::Forbidden},
      {CallerRole::Mcp, ApprovalMode::Always, ErrorCode::Forbidden},
      {CallerRole::Ui, ApprovalMode::Always, ErrorCode::Forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "role " << base::json::enum_name(c.role) << " mode "
                                      << base::json::enum_name(c.mode));
    // The rows share one secret, so the mode is set anew in each; otherwise a row would run under
    // the mode of the row before it.
    set_approval("API", c.mode);
    auto out = resolve("API", c.role, "s1");
    // An Ask refusal writes two entries, the grant request and then the resolve. The newest is the
    // resolve's, so the same checks hold for released and refused rows.
    auto entry = last_entry();
    EXPECT_EQ(entry.tool, "resolve");
    EXPECT_EQ(entry.secret_name, "API");
    EXPECT_EQ(entry.destination, proto::Destination(proto::destination::Env{}));
    EXPECT_EQ(entry.peer_pid, 4242u);
    if (!c.code) {
      EXPECT_EQ(decoded(ok_as<result::Resolved>(out).value_b64), "sk-live-123");
      EXPECT_FALSE(ok_as<result::Resolved>(out).totp_period);
      EXPECT_EQ(entry.outcome, "ok");
    } else {
      EXPECT_EQ(error_of(out).code, *c.code);
      EXPECT_EQ(entry.outcome, "denied");
    }
  }
  // The table compares codes, and Forbidden stands for a refusal by role as well as by mode. The
  // message shows that it was the role here.
  EXPECT_EQ(error_of(resolve("API", CallerRole::Mcp)).message,
            "resolve is only permitted for the Cli, Hook and Exec roles");
}

// `tresk get` asks with the Cli role to print the value: a view-protected
// secret is refused there, while exec and the hooks go on using it.
TEST_F(ReleaseTest, ViewProtectionRefusesTheToolsGetOnly) {
  in_vault([](vault::Vault& v) { return v.set_never_reveal("API", true); });
  auto refused = resolve("API", CallerRole::Cli);
  EXPECT_EQ(error_of(refused).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(refused).message, ipc::kViewProtected);
  EXPECT_EQ(last_entry().tool, "resolve");
  EXPECT_EQ(last_entry().secret_name, "API");
  EXPECT_EQ(last_entry().outcome, "denied");
  // A name that is not in the vault is still reported as not found, not as view-protected. This
  // comes after the last_entry() checks because it makes a request of its own.
  EXPECT_EQ(error_of(resolve("NOPE", CallerRole::Cli)).code, ErrorCode::NotFound);

  // The flag set above is still on, so these releases show that it does not bind exec and the
  // hooks.
  for (CallerRole role : {CallerRole::Exec, CallerRole::Hook}) {
    EXPECT_EQ(decoded(ok_as<result::Resolved>(resolve("API", role, "s1")).value_b64), "sk-live-123");
    EXPECT_EQ(last_entry().outcome, "ok");
  }
}

TEST_F(ReleaseTest, AskRefusalRecordsARequestNotifiesAndAuditsTwice) {
  set_approval("API", ApprovalMode::Ask);
  // The registration is what ties s1 to /work/app. The notice and the pending request below both
  // carry that directory, though resolve itself is passed just the session id.
  ASSERT_FALSE(is_error(register_session("s1", {"API"}, "/work/app")));
  auto out = resolve("API", CallerRole::Exec, "s1");
  EXPECT_EQ(error_of(out).code, ErrorCode::ApprovalRequired);
  EXPECT_EQ(error_of(out).message,
            "this secret requires approval (approval=ask) — approve in the Vantrel app, run `tresk approve <NAME>`, "
            "then retry");
  EXPECT_EQ(notices_, (std::vector<Notice>{{"API", "/work/app"}}));
  auto entries = audit_entries();
  ASSERT_GE(entries.size(), 2u);
  // Entries come newest first: the request was written before the resolve's refusal, so it is at
  // index 1 and the resolve at index 0.
  EXPECT_EQ(entries[1].tool, "grant_request");
  EXPECT_EQ(entries[1].outcome, "denied");
  // The request for a grant sends no value anywhere, so its entry has no destination, unlike a
  // resolve's.
  EXPECT_FALSE(entries[1].destination);
  EXPECT_EQ(entries[0].tool, "resolve");
  auto pending = run(state().list_pending_approvals());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].name, "API");
  EXPECT_EQ(pending[0].session_id, "s1");
  EXPECT_EQ(pending[0].cwd, "/work/app");
}

TEST_F(ReleaseTest, SingleUseGrantReleasesOnce) {
  set_approval("API", ApprovalMode::Ask);
  ASSERT_FALSE(is_error(approve("API", "s1", /*once=*/true)));
  EXPECT_FALSE(is_error(resolve("API", CallerRole::Hook, "s1")));
  EXPECT_EQ(error_of(resolve("API", CallerRole::Hook, "s1")).code, ErrorCode::ApprovalRequired);
  // Two resolves but one notice: the release under the grant raises none, the refusal after it
  // raises one.
  EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(ReleaseTest, GrantOfAnotherSessionDoesNotApply) {
  set_approval("API", ApprovalMode::Ask);
  // This grant is bound to the session "other", so s1 is still asked. The next one names no
  // session and therefore covers s1 as well.
  ASSERT_FALSE(is_error(approve("API", "other", false)));
  EXPECT_EQ(error_of(resolve("API", CallerRole::Exec, "s1")).code, ErrorCode::ApprovalRequired);
  ASSERT_FALSE(is_error(approve("API", std::nullopt, false)));
  EXPECT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
  EXPECT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));  // a timed grant stays
}

TEST_F(ReleaseTest, AllowedDirectoriesFollowTheSessionsDirectory) {
  const auto root = tmp_.path() / "work";
  std::filesystem::create_directories(root / "app" / "src");
  // Shares its first letters with "app", so a plain string prefix test would wrongly take it for a
  // directory under the allowed one.
  std::filesystem::create_directories(root / "apple");
  std::filesystem::create_symlink(root / "app", tmp_.path() / "link");
  set_allowed("API", {(root / "app").string()});

  struct Case {
    std::optional<std::string> cwd;
    bool released;
  };
  // The `..` row: root/app/src/../.. comes out as root, the parent of the allowed root/app, so it
  // is refused although its text begins with the allowed path.
  const Case cases[] = {
      {(root / "app").string(), true},
      {(root / "app" / "src").string(), true},
      {(tmp_.path() / "link" / "src").string(), true},         // through a symbolic link
      {(root / "app" / "src" / ".." / "..").string(), false},  // `..` climbs out
      {(root / "apple").string(), false},                      // a name prefix is not a parent
      {(root / "app" / "missing" / "deeper").string(), true},  // compared lexically
      {"relative/app", false},                                 // dropped at registration
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.value_or("<none>"));
    // Each row registers s1 again, and the new directory has to replace the old one even when
    // there is none. The "missing/deeper" row is released; if its directory stayed on, the
    // relative row right after it would be released too.
    ASSERT_FALSE(is_error(register_session("s1", {"API"}, c.cwd)));
    auto out = resolve("API", CallerRole::Exec, "s1");
    if (c.released) {
      EXPECT_FALSE(is_error(out));
    } else {
      EXPECT_EQ(error_of(out).code, ErrorCode::Forbidden);
      // Forbidden is also the code for refusals by role and by mode; this mark in the message
      // shows that the directory rule was the one that refused.
      EXPECT_NE(error_of(out).message.find("(path-acl)"), std::string::npos);
    }
  }
  // Without a session there is no directory; the human's own tool is not held to the rule.
  EXPECT_EQ(error_of(resolve("API", CallerRole::Exec)).code, ErrorCode::Forbidden);
  EXPECT_FALSE(is_error(resolve("API", CallerRole::Cli)));
}

// The reverse of the link row in the test above: here the allowed entry is the link and the
// session declares the real path. They match only if the allowed side is followed to its target
// too.
TEST_F(ReleaseTest, AllowedDirectoryThroughASymlinkHoldsItsTarget) {
  const auto target = tmp_.path() / "real";
  std::filesystem::create_directories(target / "x");
  std::filesystem::create_symlink(target, tmp_.path() / "alias");
  set_allowed("API", {(tmp_.path() / "alias").string()});
  ASSERT_FALSE(is_error(register_session("s1", {"API"}, (target / "x").string())));
  EXPECT_FALSE(is_error(resolve("API", CallerRole::Hook, "s1")));
}

// A secret whose policy is settled inside the vault is read with it; one
// that needs a grant is read after the grant. Both give the same value or
// field, and the same refusal for a field that is not there.
TEST_F(ReleaseTest, ValueAndFieldAreTheSameWhereverThePolicyIsChecked) {
  // Stored as "password" and asked for below as "Password": field names are found whatever their
  // case.
  set_field("API", "password", proto::FieldKind::Password, "pw-1");
  for (ApprovalMode mode : {ApprovalMode::Always, ApprovalMode::Ask}) {
    SCOPED_TRACE(base::json::enum_name(mode));
    set_approval("API", mode);
    for (CallerRole role : {CallerRole::Cli, CallerRole::Exec}) {
      SCOPED_TRACE(base::json::enum_name(role));
      if (mode == ApprovalMode::Ask) {
        // A timed grant, because three resolves follow in this round; a single-use one would be
        // spent by the first, and the field would then be refused with ApprovalRequired.
        ASSERT_FALSE(is_error(approve("API", "s1", /*once=*/false)));
      }
      EXPECT_EQ(decoded(ok_as<result::Resolved>(resolve("API", role, "s1")).value_b64), "sk-live-123");
      EXPECT_EQ(decoded(ok_as<result::Resolved>(resolve("API", role, "s1", "Password")).value_b64), "pw-1");
      EXPECT_EQ(last_entry().outcome, "ok");
      // The policy lets this caller through, so what is left to refuse is the field itself, and
      // the message names both the secret and the field.
      auto missing = resolve("API", role, "s1", "pin");
      EXPECT_EQ(error_of(missing).code, ErrorCode::NotFound);
      EXPECT_EQ(error_of(missing).message, "secret not found: API.pin");
    }
  }
}

TEST_F(ReleaseTest, MissingSecretAndLockedVault) {
  EXPECT_EQ(error_of(resolve("NOPE", CallerRole::Exec)).code, ErrorCode::NotFound);
  EXPECT_EQ(error_of(resolve("NOPE", CallerRole::Cli)).code, ErrorCode::NotFound);
  // API exists and the field does not; that gives the same code as an unknown secret.
  EXPECT_EQ(error_of(resolve("API", CallerRole::Cli, std::nullopt, "nofield")).code, ErrorCode::NotFound);
  run(state().lock());
  // API is still stored, but with the vault locked the answer is Locked and not NotFound, so a
  // caller can tell the two apart.
  auto out = resolve("API", CallerRole::Cli);
  EXPECT_EQ(error_of(out).code, ErrorCode::Locked);
  EXPECT_EQ(error_of(out).message, "vault is locked");
}

TEST_F(ReleaseTest, TotpFieldGivesTheCodeAndRevealAddsItsTiming) {
  set_field("API", "otp", proto::FieldKind::Totp, "JBFHX9CSUMMI2IFV");
  // Filled with what the vault gives back for the field, so the expected code is computed from the
  // stored form and not from the bare seed passed to set_field.
  std::string uri;
  in_vault([&uri](vault::Vault& v) -> std::expected<void, vault::VaultError> {
    auto seed = v.get_field("API", "otp");
    if (!seed) return std::unexpected(seed.error());
    uri = std::string(base::as_view(*seed));
    return {};
  });
  // The code depends on the time in whole seconds. The expected and the served code agree when
  // both fall in the same 30-second step.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock().wall_now().time_since_epoch()).count();
  auto expected = vault::totp::generate_totp(uri, static_cast<std::uint64_t>(now));
  ASSERT_TRUE(expected);

  auto resolved = resolve("API", CallerRole::Cli, std::nullopt, "otp");
  EXPECT_EQ(decoded(ok_as<result::Resolved>(resolved).value_b64), expected->code);
  // resolve gives the bare code, even for a TOTP field; period and expiry come with reveal alone.
  EXPECT_FALSE(ok_as<result::Resolved>(resolved).totp_period);
  EXPECT_FALSE(ok_as<result::Resolved>(resolved).totp_expires_at);

  method::Reveal r;
  r.name = "API";
  r.field = "otp";
  r.role = CallerRole::Ui;
  auto revealed = call(r);
  const auto& body = ok_as<result::Resolved>(revealed);
  EXPECT_EQ(decoded(body.value_b64), expected->code);
  ASSERT_TRUE(body.totp_period && body.totp_expires_at);
  EXPECT_EQ(*body.totp_period, 30u);
  // The expiry is the end of the current step. With now = 1000 the step runs from 990 to 1019 and
  // the expiry is 1020, which divides by 30 and lies after now.
  EXPECT_EQ(*body.totp_expires_at % 30, 0u);
  EXPECT_GT(static_cast<std::int64_t>(*body.totp_expires_at), now);
}

TEST_F(ReleaseTest, RevealIsForTheUiAndAuditsItsDestination) {
  method::Reveal r;
  r.name = "API";
  // Asked for with a role that will be refused: the denied entry still records the clipboard, the
  // destination that was requested.
  r.purpose = ipc::RevealPurpose::Clipboard;
  r.role = CallerRole::Cli;
  auto refused = call(r);
  EXPECT_EQ(error_of(refused).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(refused).message, "reveal is only permitted for the UI role");
  EXPECT_EQ(last_entry().destination, proto::Destination(proto::destination::Clipboard{}));
  EXPECT_EQ(last_entry().outcome, "denied");

  // The same request is sent again with the role put right, so the role is what made the
  // difference.
  r.role = CallerRole::Ui;
  r.purpose = ipc::RevealPurpose::Display;
  EXPECT_EQ(decoded(ok_as<result::Resolved>(call(r)).value_b64), "sk-live-123");
  EXPECT_EQ(last_entry().tool, "reveal");
  EXPECT_EQ(last_entry().outcome, "ok");
  EXPECT_EQ(last_entry().destination, proto::Destination(proto::destination::Display{}));

  // The approval mode does not hold the human back; view protection does.
  set_approval("API", ApprovalMode::Never);
  EXPECT_FALSE(is_error(call(r)));
  // The mode is still Never, under which the reveal just above succeeded, so the refusal that
  // follows comes from view protection.
  in_vault([](vault::Vault& v) { return v.set_never_reveal("API", true); });
  auto protected_view = call(r);
  EXPECT_EQ(error_of(protected_view).code, ErrorCode::Forbidden);
  EXPECT_NE(error_of(protected_view).message.find("never_reveal=true"), std::string::npos);
}

TEST_F(ReleaseTest, ScrubRegisterKeepsSixtyFourUsableNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("N" + std::to_string(i));
  // The two unusable names go in at places 3 and 4, well inside the first 64. Of 72 names 70 are
  // usable, 64 are kept and 6 are over the cap, so 6 + 2 = 8 are discarded. If unusable names took
  // up places, 62 would be kept.
  names.insert(names.begin() + 3, "bad name");
  names.insert(names.begin() + 4, "A.b.c");
  auto out = register_session("s1", names);
  EXPECT_EQ(detail_of(out),
            "registered 64 name(s); discarded 8 (unusable or over the 64-name cap) — output containing those values "
            "will not be redacted by the PostToolUse layer");
  // Nothing is discarded here, so there is no detail to report; a name with one dot, a secret and
  // its field, is usable.
  EXPECT_EQ(detail_of(register_session("s2", {"API", "API.password"})), std::nullopt);
  EXPECT_TRUE(audit_entries().empty());  // a registration is not audited
}

TEST_F(ReleaseTest, ScrubRegisterRefusals) {
  // One character over the limit of 128; the empty id below is the other end of the range.
  auto long_id = register_session(std::string(129, 's'), {"API"});
  EXPECT_EQ(error_of(long_id).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(long_id).message, "session_id must be 1..=128 chars");
  EXPECT_EQ(error_of(register_session("", {"API"})).code, ErrorCode::BadRequest);
  // A malformed request leaves no entry, whereas the refusal by role below does. This check has to
  // stay ahead of that one.
  EXPECT_TRUE(audit_entries().empty());

  auto wrong_role = register_session("s1", {"API"}, std::nullopt, CallerRole::Mcp);
  EXPECT_EQ(error_of(wrong_role).message, "scrub_register is only permitted for the Hook and Exec roles");
  EXPECT_EQ(last_entry().tool, "scrub_register");
  // The request concerns a session and not one secret, so the entry names none, even though the
  // request listed API.
  EXPECT_FALSE(last_entry().secret_name);
}

TEST_F(ReleaseTest, ScrubRegisterChecksTheDeclaredDirectory) {
  // With this off, peer_cwd_ stands for the directory the calling process is found in, and the
  // declared one is checked against it.
  honest_peer_ = false;
  peer_cwd_ = "/work/elsewhere";
  auto lied = register_session("s1", {"API"}, "/work/app");
  EXPECT_EQ(error_of(lied).code, ErrorCode::Forbidden);
  EXPECT_EQ(error_of(lied).message,
            "the declared cwd is not the working directory of the calling process; the session was not registered");
  EXPECT_EQ(last_entry().tool, "scrub_register");
  EXPECT_EQ(last_entry().outcome, "denied");
  // The refused registration leaves no directory behind that a later resolve could be measured by.
  EXPECT_EQ(run(state().session_cwd("s1")), std::nullopt);
  // A directory that cannot be checked is not believed.
  peer_cwd_.reset();
  // Unlike a false directory, one that cannot be checked does not fail the registration: the
  // session is registered, but without a directory, so it cannot meet a secret's allowed
  // directories.
  ASSERT_FALSE(is_error(register_session("s1", {"API"}, "/work/app")));
  EXPECT_EQ(run(state().session_cwd("s1")), std::nullopt);
  // The real one, also through a link, is.
  const auto real = std::filesystem::canonical(tmp_.path());
  // The temporary path may itself lead through a link, so it is made canonical before it serves as
  // the process's real directory.
  std::filesystem::create_directory_symlink(real, tmp_.path() / "via-link");
  peer_cwd_ = real.string();
  ASSERT_FALSE(is_error(register_session("s1", {"API"}, (tmp_.path() / "via-link").string())));
  // The check follows the link, but the session keeps the path as it was declared.
  EXPECT_EQ(run(state().session_cwd("s1")), (tmp_.path() / "via-link").string());
}

TEST_F(ReleaseTest, ScrubFetchOfUnknownSessionIsEmptyAndUnaudited) {
  EXPECT_TRUE(ok_as<result::ScrubSet>(fetch_session("nobody")).values.empty());
  EXPECT_TRUE(audit_entries().empty());
  // Exec may register a session but not fetch its values; that is left to the hook.
  auto wrong_role = fetch_session("s1", CallerRole::Exec);
  EXPECT_EQ(error_of(wrong_role).message, "scrub_fetch requires role=hook");
  EXPECT_EQ(last_entry().tool, "scrub_fetch");
  EXPECT_EQ(last_entry().outcome, "denied");
}

TEST_F(ReleaseTest, ScrubFetchDoesNotUseTheSessionUp) {
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  ASSERT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
  // API is both registered by s1 and released to it, yet each fetch gives it once, and fetching
  // does not take it off the session.
  for (int k = 0; k < 3; ++k) {
    auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
    ASSERT_EQ(set.values.size(), 1u);
    EXPECT_EQ(decoded(set.values[0].value_b64), "sk-live-123");
  }
}

TEST_F(ReleaseTest, ScrubFetchAuditsEachSecretItReleases) {
  set_field("API", "password", proto::FieldKind::Password, "pw-1");
  add_secret("FROZEN", "ice");
  add_secret("OTHER", "o-1");
  set_approval("FROZEN", ApprovalMode::Never);
  ASSERT_FALSE(is_error(register_session("s1", {"API.password", "FROZEN", "OTHER"})));
  // Counted before the fetch, so that the two entries checked below are the fetch's own.
  const auto before = audit_entries().size();
  auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
  // FROZEN is left out without failing the fetch, and as the count below shows, it gets no entry
  // either. The other two keep the order in which they were registered.
  ASSERT_EQ(set.values.size(), 2u);
  EXPECT_EQ(set.values[0].name, "API.password");
  EXPECT_EQ(decoded(set.values[0].value_b64), "pw-1");
  EXPECT_EQ(set.values[1].name, "OTHER");
  auto entries = audit_entries();
  ASSERT_EQ(entries.size(), before + 2);
  EXPECT_EQ(entries[1].tool, "scrub_fetch");
  // Newest first, so the first value's entry is at index 1. It names the secret alone, though the
  // value released was the field API.password.
  EXPECT_EQ(entries[1].secret_name, "API");
  EXPECT_EQ(entries[0].secret_name, "OTHER");
  EXPECT_EQ(entries[0].outcome, "ok");
}

// At the time of the fetch the mode is still Ask and no grant is left, so the value can come only
// from what the session recorded when resolve released it.
TEST_F(ReleaseTest, ScrubFetchReturnsWhatASingleUseGrantReleased) {
  set_approval("API", ApprovalMode::Ask);
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  ASSERT_FALSE(is_error(approve("API", "s1", /*once=*/true)));
  ASSERT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));  // the grant is used up here
  auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
  ASSERT_EQ(set.values.size(), 1u);  // and the released value is still masked
  EXPECT_EQ(decoded(set.values[0].value_b64), "sk-live-123");
}

TEST_F(ReleaseTest, AHookCallerGetsNoValueThatNeedsAGrantAndWasNotReleased) {
  set_approval("API", ApprovalMode::Ask);
  ASSERT_FALSE(is_error(approve("API", "s1", /*once=*/false)));
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  // The grant covers s1, but a fetch does not draw on it: until a resolve has released the value,
  // there is nothing in the session's output to mask.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(ok_as<result::ScrubSet>(fetch_session("s1")).values.empty());
  // The grant is still there for the release it was given for.
  EXPECT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
}

TEST_F(ReleaseTest, ScrubFetchMasksWhatWasReleasedWhateverChangedSince) {
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  ASSERT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
  // Each of these three changes would block or alter a fresh read of API. The fetch still gives
  // the old value, since that is the one already handed to the session.
  set_approval("API", ApprovalMode::Never);
  set_allowed("API", {"/nowhere"});
  in_vault([](vault::Vault& v) { return v.update("API", base::to_secret_bytes("sk-rotated-456")); });
  auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
  ASSERT_EQ(set.values.size(), 1u);
  EXPECT_EQ(set.values[0].name, "API");
  EXPECT_EQ(decoded(set.values[0].value_b64), "sk-live-123");
}

TEST_F(ReleaseTest, AReRegistrationKeepsWhatTheSessionWasGiven) {
  add_secret("OTHER", "o");
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  ASSERT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
  ASSERT_FALSE(is_error(register_session("s1", {"OTHER"})));
  // Both secrets are now closed to a fresh read, so whatever the fetch returns comes from the
  // session's record of releases. API was resolved and is returned; OTHER was just registered and
  // is not.
  set_approval("API", ApprovalMode::Never);
  set_approval("OTHER", ApprovalMode::Never);
  auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
  ASSERT_EQ(set.values.size(), 1u);
  EXPECT_EQ(set.values[0].name, "API");
}

TEST_F(ReleaseTest, AReleasedCodeAndItsNeighboursAreMasked) {
  const std::string uri = "otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30";
  set_field("API", "otp", proto::FieldKind::Totp, uri);
  ASSERT_FALSE(is_error(register_session("s1", {"API.otp"})));
  const std::string released = decoded(ok_as<result::Resolved>(resolve("API", CallerRole::Exec, "s1", "otp")).value_b64);
  auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
  std::vector<std::string> codes;
  // One registered name can bring several values here, one for each code, so the codes are
  // searched and not compared by position or count.
  for (const auto& v : set.values) codes.push_back(decoded(v.value_b64));
  EXPECT_NE(std::find(codes.begin(), codes.end(), released), codes.end());
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(state().clock().wall_now().time_since_epoch()).count());
  // The current step and the one before it: at now = 1000 these are the steps beginning at 990 and
  // 960.
  for (const std::uint64_t at : {now, now - 30}) {
    auto code = vault::totp::generate_totp(uri, at);
    ASSERT_TRUE(code);
    EXPECT_NE(std::find(codes.begin(), codes.end(), code->code), codes.end());
  }
}

TEST_F(ReleaseTest, AReleaseTheSessionCannotKeepIsRefused) {
  // Fills the session's record to its limit through the state directly. Every name is different,
  // so each takes a place, and all must be accepted for API to be the first one too many.
  for (std::size_t k = 0; k < kMaxScrubSessionNames; ++k) {
    ASSERT_TRUE(run(state().scrub_record_release("s1", "N" + std::to_string(k), base::to_secret_bytes("x"), false)));
  }
  // The policy would allow this release. It is refused because a value the session cannot record
  // could not be masked later.
  auto out = resolve("API", CallerRole::Exec, "s1");
  EXPECT_EQ(error_of(out).code, ErrorCode::Internal);
  EXPECT_NE(error_of(out).message.find("too many values to mask"), std::string::npos);
  EXPECT_TRUE(audit_entries().empty());  // nothing left
}

TEST_F(ReleaseTest, ScrubFetchWithTheVaultLocked) {
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  ASSERT_FALSE(is_error(resolve("API", CallerRole::Exec, "s1")));
  run(state().lock());
  auto out = fetch_session("s1");
  EXPECT_EQ(error_of(out).code, ErrorCode::Locked);
  // A locked vault has its own outcome in the log, apart from "denied".
  EXPECT_EQ(last_entry().outcome, "locked");
  unlock_new_vault();
  in_vault([](vault::Vault& v) { return v.update("API", base::to_secret_bytes("sk-new-vault")); });
  // The session still knows what it was given; its value is read afresh.
  auto set = ok_as<result::ScrubSet>(fetch_session("s1"));
  ASSERT_EQ(set.values.size(), 1u);
  // Without the lock, a fetch gives the value as it was released, even after an update. Here the
  // lock came between, so the name is kept but the value is the current one, not sk-live-123.
  EXPECT_EQ(decoded(set.values[0].value_b64), "sk-new-vault");
}

// With the audit log failing, nothing leaves: every releasing method answers
// the egress refusal instead of its value.
TEST_F(ReleaseTest, NoValueLeavesWhenItsAuditEntryCannotBeWritten) {
  ASSERT_FALSE(is_error(register_session("s1", {"API"})));
  // Audit writes fail from here until the end of the test, so the fault covers all four requests
  // below.
  audit::testing::ScopedFault full_disk(audit::testing::Fault::write);

  method::Reveal reveal;
  reveal.name = "API";
  reveal.role = CallerRole::Ui;
  // The braces run the calls from left to right. By role, mode and session each of them would be
  // answered with a value, so the failed audit write is all that stands in the way.
  const ipc::Outcome outcomes[] = {resolve("API", CallerRole::Cli), resolve("API", CallerRole::Exec, "s1"),
                                   call(reveal), fetch_session("s1")};
  for (const auto& out : outcomes) {
    EXPECT_EQ(error_of(out).code, ErrorCode::Internal);
    EXPECT_EQ(error_of(out).message, kEgress);
  }
}

// A refused lock-step audit only warns; the answer stands.
TEST_F(ReleaseTest, OrdinaryAuditFailureDoesNotChangeTheAnswer) {
  audit::testing::ScopedFault full_disk(audit::testing::Fault::write);
  // Lock hands out no value, so it does not depend on its entry being written the way the
  // releasing methods do.
  EXPECT_FALSE(is_error(call(method::Lock{})));
}

}  // namespace
}  // namespace tresk::daemon::testing
