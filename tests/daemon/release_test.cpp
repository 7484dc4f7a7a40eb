// treskd's release path end to end: first run, unlock, lock and status, and
// secrets released per role and approval mode with grants, through the real
// binary.
#include <gtest/gtest.h>

#include "daemon/support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::testing::e2e {
namespace {

namespace ipc = proto::ipc;
using ipc::ErrorCode;
using proto::ApprovalMode;

// Writes a vault file with cheap key derivation (so the daemon opens it at
// once) holding one secret per approval mode.
void make_vault(const std::filesystem::path& path) {
  // Declared before init and left in scope to the end of the function, so that each use of the
  // passphrase here falls within its lifetime.
  crypto::testing::ScopedCheapKdf cheap;
  const auto pass = base::to_secret_bytes(kPassphrase);
  auto v = vault::Vault::init(path, pass);
  // A fatal assertion returns without a value, so a helper that uses one has to return void.
  ASSERT_TRUE(v) << v.error().message();
  const std::pair<const char*, ApprovalMode> secrets[] = {
      {"OPEN", ApprovalMode::Always}, {"ASKED", ApprovalMode::Ask}, {"FROZEN", ApprovalMode::Never}};
  for (const auto& [name, mode] : secrets) {
    // The value is derived from the name, "value-of-OPEN" for OPEN, which lets the tests rebuild
    // the expected text from the name alone.
    ASSERT_TRUE(v->add(name, proto::SecretKind::ApiKey, std::nullopt, std::nullopt,
                       base::to_secret_bytes(std::string("value-of-") + name)));
    ASSERT_TRUE(v->set_approval(name, mode));
  }
}

// googletest builds a new fixture object for each test, so no test sees the grants, audit entries
// or lock state of another. Tests start with the vault locked and have to call unlock()
// themselves.
class ReleaseE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault is written and its handle destroyed before the daemon starts, so the daemon finds
    // a finished file that the test no longer holds open.
    make_vault(d_.vault_path());
    ASSERT_TRUE(d_.start()) << d_.log();
  }
  // Stopping is part of the check: a test whose own expectations all hold still fails if stop()
  // yields anything but 0.
  void TearDown() override { EXPECT_EQ(d_.stop(), 0) << d_.log(); }

  std::expected<ipc::ResponseBody, tresk::ipc::IpcError> unlock(std::string_view pass = kPassphrase) {
    method::Unlock u;
    u.passphrase = base::SecretString(pass);
    return d_.call(std::move(u));
  }
  // A failed Status call is recorded as a test failure and then read as "locked"; the short
  // circuit keeps `*s` from being touched when there is no reply.
  bool unlocked() {
    auto s = d_.call(method::Status{});
    EXPECT_TRUE(s) << s.error().message();
    return s && std::get<result::Status>(*s).unlocked;
  }
  // Sessions matter because a grant can be bound to one. The default "e2e" is the session the
  // grant tests approve for, and a test passes another name to show that a grant does not reach
  // it.
  std::expected<ipc::ResponseBody, tresk::ipc::IpcError> resolve(std::string name, CallerRole role,
                                                                 std::optional<std::string> session = "e2e") {
    method::Resolve r;
    r.name = std::move(name);
    r.role = role;
    r.session_id = std::move(session);
    return d_.call(std::move(r));
  }
  // Folds every outcome into a string, so a failed comparison prints the daemon's error in place
  // of the value. A successful reply must hold a Resolved result, or std::get throws.
  static std::string value_of(const std::expected<ipc::ResponseBody, tresk::ipc::IpcError>& reply) {
    if (!reply) return "error: " + reply.error().message();
    const auto& resolved = std::get<result::Resolved>(*reply);
    auto bytes = base::base64_decode(resolved.value_b64.view());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "bad base64";
  }
  // A success gives nullopt, which never equals an ErrorCode, so comparing the result with a code
  // also fails when the call was wrongly let through.
  static std::optional<ErrorCode> code_of(const std::expected<ipc::ResponseBody, tresk::ipc::IpcError>& reply) {
    if (reply) return std::nullopt;
    return reply.error().daemon_code();
  }
  // Entries come newest first, as the index checks in the tests rely on; a limit of 1 therefore
  // gives the entry of the latest audited call.
  std::vector<proto::AuditEntry> audit_tail(std::uint64_t limit = 50) {
    method::Audit a;
    a.limit = limit;
    auto reply = d_.call(a);
    EXPECT_TRUE(reply);
    return reply ? std::get<result::Audit>(*reply).entries : std::vector<proto::AuditEntry>{};
  }

  TestDaemon d_;
};

TEST_F(ReleaseE2e, FirstRunUnlockLockAndStatus) {
  auto status = d_.call(method::Status{});
  ASSERT_TRUE(status) << d_.log();
  EXPECT_FALSE(std::get<result::Status>(*status).unlocked);
  EXPECT_EQ(std::get<result::Status>(*status).protocol_version, 13u);
  EXPECT_EQ(std::get<result::Status>(*status).vault_path, d_.vault_path().string());

  // The wrong attempt must leave the vault locked, and it supplies the bad_passphrase entry
  // checked at the end.
  EXPECT_EQ(code_of(unlock("wrong")), ErrorCode::BadPassphrase);
  EXPECT_FALSE(unlocked());
  method::List list;
  list.role = CallerRole::Cli;
  // The same request is sent again after the unlock, so the only difference between the refusal
  // and the three rows is the lock state.
  EXPECT_EQ(code_of(d_.call(list)), ErrorCode::Locked);

  ASSERT_TRUE(unlock()) << d_.log();
  EXPECT_TRUE(unlocked());
  auto rows = d_.call(list);
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::get<result::List>(*rows).secrets.size(), 3u);

  ASSERT_TRUE(d_.call(method::Lock{}));
  EXPECT_FALSE(unlocked());
  EXPECT_EQ(code_of(resolve("OPEN", CallerRole::Cli)), ErrorCode::Locked);

  // Read from the newest back: lock, the good unlock, the bad one. The list made while the vault
  // was open and the resolve refused after the lock leave no entry among these three.
  auto entries = audit_tail();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0].tool, "lock");
  EXPECT_EQ(entries[1].tool, "unlock");
  EXPECT_EQ(entries[1].outcome, "ok");
  EXPECT_EQ(entries[2].outcome, "bad_passphrase");
  // The test process makes the socket calls itself, so its own pid is the peer the daemon records.
  EXPECT_EQ(entries[0].peer_pid, static_cast<std::uint32_t>(::getpid()));
}

// Walks one table of name, role and expected code. A case without a code expects the value itself;
// each case also checks the audit entry it leaves.
TEST_F(ReleaseE2e, AddAndResolvePerRoleAndApprovalMode) {
  ASSERT_TRUE(unlock()) << d_.log();
  method::Add add;
  add.name = "ADDED";
  add.kind = proto::SecretKind::Token;
  add.value_b64 = base::base64_encode_secret(base::to_secret_bytes("fresh"));
  ASSERT_TRUE(d_.call(add)) << d_.log();

  struct Case {
    const char* name;
    CallerRole role;
    std::optional<ErrorCode> code;
  };
  // The caller's role counts as much as the mode: Mcp is refused even the OPEN secret, while Cli
  // gets ASKED without a grant and FROZEN despite its mode.
  const Case cases[] = {
      {"ADDED", CallerRole::Exec, std::nullopt},
      {"OPEN", CallerRole::Exec, std::nullopt},
      {"OPEN", CallerRole::Hook, std::nullopt},
      {"OPEN", CallerRole::Mcp, ErrorCode::Forbidden},
      {"ASKED", CallerRole::Exec, ErrorCode::ApprovalRequired},
      {"ASKED", CallerRole::Cli, std::nullopt},
      {"FROZEN", CallerRole::Hook, ErrorCode::Forbidden},
      {"FROZEN", CallerRole::Cli, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " as " << base::json::enum_name(c.role));
    auto reply = resolve(c.name, c.role);
    if (c.code) {
      EXPECT_EQ(code_of(reply), c.code);
    } else {
      EXPECT_EQ(value_of(reply), std::string(c.name) == "ADDED" ? "fresh" : std::string("value-of-") + c.name);
    }
    // Has to be read right after the resolve, while that is still the newest entry. A missing
    // approval is logged as "denied", just like a flat refusal.
    auto entries = audit_tail(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tool, "resolve");
    EXPECT_EQ(entries[0].outcome, c.code ? "denied" : "ok");
    EXPECT_EQ(entries[0].destination, proto::Destination(proto::destination::Env{}));
  }
}

TEST_F(ReleaseE2e, AnAskSecretIsRefusedThenGrantedOnce) {
  ASSERT_TRUE(unlock()) << d_.log();
  // This refusal is also what files the pending request that the next step looks up.
  EXPECT_EQ(code_of(resolve("ASKED", CallerRole::Exec)), ErrorCode::ApprovalRequired);

  method::PendingApprovals pending;
  pending.role = CallerRole::Cli;
  auto requests = d_.call(pending);
  ASSERT_TRUE(requests);
  const auto& rows = std::get<result::PendingApprovals>(*requests).requests;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "ASKED");
  EXPECT_EQ(rows[0].session_id, "e2e");

  method::ApprovalDecide decide;
  decide.request_id = rows[0].id;
  decide.approve = true;
  decide.once = true;
  decide.role = CallerRole::Ui;
  ASSERT_TRUE(d_.call(decide)) << d_.log();

  // The order of these three calls matters. The foreign session is tried while the grant is still
  // unused, which shows both that it is not served and that its attempt does not use the grant up.
  EXPECT_EQ(code_of(resolve("ASKED", CallerRole::Exec, "another-session")), ErrorCode::ApprovalRequired);
  EXPECT_EQ(value_of(resolve("ASKED", CallerRole::Exec)), "value-of-ASKED");
  EXPECT_EQ(code_of(resolve("ASKED", CallerRole::Exec)), ErrorCode::ApprovalRequired);  // used up
}

TEST_F(ReleaseE2e, ATimedGrantFromTheCliServesEverySession) {
  ASSERT_TRUE(unlock()) << d_.log();
  // Neither a session nor `once` is set, which makes the grant serve any session repeatedly.
  // Session "two" asks twice below to show that the first use did not spend it.
  method::Approve approve;
  approve.name = "ASKED";
  approve.role = CallerRole::Cli;
  auto granted = d_.call(approve);
  ASSERT_TRUE(granted) << d_.log();
  EXPECT_EQ(std::get<result::Ok>(*granted).detail, "approval granted");
  for (const char* session : {"one", "two", "two"})
    EXPECT_EQ(value_of(resolve("ASKED", CallerRole::Hook, session)), "value-of-ASKED");

  method::ReleaseGrants release;
  release.role = CallerRole::Cli;
  ASSERT_TRUE(d_.call(release));
  EXPECT_EQ(code_of(resolve("ASKED", CallerRole::Hook, "one")), ErrorCode::ApprovalRequired);
}

TEST_F(ReleaseE2e, TheScrubFilterGetsWhatTheSessionWasGiven) {
  ASSERT_TRUE(unlock()) << d_.log();
  // All three names are registered, but the fetch returns two: OPEN, which this test never
  // resolves, and ASKED, which was granted and resolved. FROZEN stays out.
  method::ScrubRegister reg;
  reg.session_id = "e2e";
  reg.names = {"OPEN", "ASKED", "FROZEN"};
  reg.role = CallerRole::Exec;
  ASSERT_TRUE(d_.call(reg)) << d_.log();
  method::Approve approve;
  approve.name = "ASKED";
  approve.session_id = "e2e";
  approve.once = true;
  approve.role = CallerRole::Cli;
  ASSERT_TRUE(d_.call(approve));
  ASSERT_EQ(value_of(resolve("ASKED", CallerRole::Exec)), "value-of-ASKED");

  method::ScrubFetch fetch;
  fetch.session_id = "e2e";
  fetch.role = CallerRole::Hook;
  auto set = d_.call(fetch);
  ASSERT_TRUE(set) << d_.log();
  std::vector<std::string> names;
  for (const auto& v : std::get<result::ScrubSet>(*set).values) names.push_back(v.name);
  // The vector comparison also fixes the order: ASKED comes before OPEN although it was registered
  // after it.
  EXPECT_EQ(names, (std::vector<std::string>{"ASKED", "OPEN"}));
}

}  // namespace
}  // namespace tresk::testing::e2e
