// treskd's vault lifecycle through the real binary and the IPC client:
// status, unlock, add, resolve, lock, the idle lock, the purge task and the
// egress rule when the audit log's disk is full.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "daemon/support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/vault/body.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::testing::e2e {
namespace {

namespace ipc = proto::ipc;
using tresk::ipc::IpcError;

constexpr std::string_view kEgressRefused =
    "audit log write failed; refusing to release the secret. Check disk space and permissions on the audit log "
    "directory, then retry.";

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// A vault file with cheap key derivation, so the daemon opens it at once.
// `setup` may add records before it is saved.
void make_vault(const std::filesystem::path& path, const std::function<void(vault::Vault&)>& setup = {}) {
  crypto::testing::ScopedCheapKdf cheap;
  auto v = vault::Vault::init(path, base::to_secret_bytes(kPassphrase));
  ASSERT_TRUE(v) << v.error().message();
  if (setup) setup(*v);
}

std::expected<ipc::ResponseBody, IpcError> unlock(TestDaemon& d) {
  method::Unlock u;
  u.passphrase = base::SecretString(kPassphrase);
  return d.call(std::move(u));
}

bool unlocked(TestDaemon& d) {
  auto s = d.call(method::Status{});
  EXPECT_TRUE(s) << s.error().message();
  return s && std::get<result::Status>(*s).unlocked;
}

TEST(IpcClientE2e, StatusUnlockAddResolveLock) {
  TestDaemon d;
  make_vault(d.vault_path());
  ASSERT_TRUE(d.start()) << d.log();

  auto status = d.call(method::Status{});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(std::get<result::Status>(*status).unlocked);
  EXPECT_EQ(std::get<result::Status>(*status).protocol_version, 13u);
  EXPECT_EQ(std::get<result::Status>(*status).vault_path, d.vault_path().string());

  // A closed vault answers locked.
  auto early = d.call(method::Resolve{.name = "API_KEY", .role = CallerRole::Cli});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().daemon_code(), ipc::ErrorCode::Locked);

  ASSERT_TRUE(unlock(d));
  EXPECT_TRUE(unlocked(d));
  method::Add add;
  add.name = "API_KEY";
  add.kind = proto::SecretKind::ApiKey;
  add.value_b64 = base::SecretString(base::base64_encode(std::string_view("sk-e2e-value")));
  auto added = d.call(std::move(add));
  ASSERT_TRUE(added) << added.error().message();

  auto resolved = d.call(method::Resolve{.name = "API_KEY", .role = CallerRole::Cli});
  ASSERT_TRUE(resolved) << resolved.error().message();
  auto value = base::base64_decode(std::get<result::Resolved>(*resolved).value_b64.view());
  ASSERT_TRUE(value);
  EXPECT_EQ(std::string(value->begin(), value->end()), "sk-e2e-value");

  ASSERT_TRUE(d.call(method::Lock{}));
  EXPECT_FALSE(unlocked(d));
  EXPECT_EQ(d.stop(), 0);
  // The value never reached the daemon's log.
  EXPECT_FALSE(contains(d.log(), "sk-e2e-value"));
}

TEST(TreskdTasks, IdleLockFiresOnAShortTimeout) {
  TestDaemon d;
  make_vault(d.vault_path());
  ASSERT_TRUE(d.start({"--idle-lock-secs", "1"})) << d.log();
  ASSERT_TRUE(unlock(d));
  // The task looks every 30 s; status would count as activity, so the log
  // is what we wait on.
  ASSERT_TRUE(d.wait_for_log("auto-locked after 1s idle", 1, std::chrono::seconds(120))) << d.log();
  EXPECT_FALSE(unlocked(d));
  EXPECT_EQ(d.stop(), 0);
}

TEST(TreskdTasks, IdleLockZeroNeverLocks) {
  TestDaemon d;
  make_vault(d.vault_path());
  ASSERT_TRUE(d.start({"--idle-lock-secs", "0"})) << d.log();
  ASSERT_TRUE(unlock(d));
  EXPECT_TRUE(unlocked(d));
  EXPECT_EQ(d.stop(), 0);
  EXPECT_FALSE(contains(d.log(), "auto-locked"));
}

TEST(TreskdTasks, PurgeTaskRemovesAnExpiredTrashEntry) {
  TestDaemon d;
  make_vault(d.vault_path(), [](vault::Vault& v) {
    vault::VaultSecretBody b;
    b.name = "OLD_TOKEN";
    b.kind = proto::SecretKind::Token;
    b.created_at = "2020-01-01T00:00:00Z";
    b.value = base::to_secret_bytes("old");
    b.deleted_at = "2020-01-02T00:00:00Z";
    b.purge_after = "2020-02-01T00:00:00Z";
    ASSERT_TRUE(v.apply_remote_body("60000000-0000-4000-8000-000000000001", std::move(b)));
    ASSERT_TRUE(v.add("KEPT", proto::SecretKind::Token, std::nullopt, std::nullopt, base::to_secret_bytes("k")));
  });
  TestDaemon::Options fast_purge;
  fast_purge.env["TRESK_PURGE_PERIOD_SECS"] = "1";
  ASSERT_TRUE(d.start({}, fast_purge)) << d.log();
  ASSERT_TRUE(unlock(d));
  ASSERT_TRUE(d.wait_for_log("auto-purged expired soft-delete")) << d.log();
  EXPECT_TRUE(contains(d.log(), "name=OLD_TOKEN")) << d.log();

  auto deleted = d.call(method::ListDeleted{});
  ASSERT_TRUE(deleted) << deleted.error().message();
  auto audit = d.call(method::Audit{.limit = 20});
  ASSERT_TRUE(audit);
  bool purged = false;
  for (const auto& e : std::get<result::Audit>(*audit).entries) {
    if (e.tool != "purge_auto") continue;
    purged = true;
    EXPECT_EQ(e.secret_name, "OLD_TOKEN");
    EXPECT_EQ(e.outcome, "ok");
    EXPECT_FALSE(e.peer_pid);  // the task serves no peer
  }
  EXPECT_TRUE(purged);
  EXPECT_EQ(d.stop(), 0);
}

// The audit log's directory on a tmpfs that is full: resolve refuses with
// the egress text, no value crosses the wire and the vault is untouched.
TEST(TreskdEgress, FullAuditDiskRefusesTheRelease) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to mount a small tmpfs for the audit log";
  TestDaemon d;
  std::filesystem::create_directories(d.state_dir());
  if (::mount("tmpfs", d.state_dir().c_str(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{d.state_dir()};

  make_vault(d.vault_path(), [](vault::Vault& v) {
    ASSERT_TRUE(v.add("API_KEY", proto::SecretKind::ApiKey, std::nullopt, std::nullopt,
                      base::to_secret_bytes("sk-must-not-leave")));
  });
  ASSERT_TRUE(d.start()) << d.log();
  ASSERT_TRUE(unlock(d));
  const std::string vault_before = read_text(d.vault_path());

  // Fill what is left of the disk.
  {
    std::ofstream filler(d.state_dir() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  // The log's last page may still hold a few entries; the first release
  // whose entry cannot be written must be refused, and so must every one
  // after it.
  std::optional<std::string> refused;
  for (int i = 0; i < 200 && !refused; ++i) {
    auto reply = d.raw_request(R"({"method":"resolve","name":"API_KEY","role":"cli"})");
    ASSERT_TRUE(reply) << d.log();
    if (!contains(*reply, R"("status":"ok")")) refused = *reply;
  }
  ASSERT_TRUE(refused) << "every release was audited on a full disk";
  EXPECT_TRUE(contains(*refused, R"("code":"internal")")) << *refused;
  EXPECT_TRUE(contains(*refused, kEgressRefused)) << *refused;
  EXPECT_FALSE(contains(*refused, "value_b64")) << *refused;
  EXPECT_FALSE(contains(*refused, base::base64_encode(std::string_view("sk-must-not-leave")))) << *refused;
  auto again = d.raw_request(R"({"method":"resolve","name":"API_KEY","role":"cli"})");
  ASSERT_TRUE(again);
  EXPECT_TRUE(contains(*again, kEgressRefused)) << *again;
  EXPECT_TRUE(d.wait_for_log("failed to persist egress audit entry; failing closed")) << d.log();

  // Requests whose audit only logs are still answered.
  EXPECT_TRUE(d.call(method::Lock{}));
  EXPECT_EQ(read_text(d.vault_path()), vault_before);
  EXPECT_EQ(d.stop(), 0);
}

}  // namespace
}  // namespace tresk::testing::e2e
