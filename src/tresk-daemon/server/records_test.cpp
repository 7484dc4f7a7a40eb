/*
 * Drives the record handlers through whole requests and checks three things for each: the reply,
 * the audit entry, and what the vault holds afterwards. Helpers in RecordsTest build the requests,
 * and PurgeTest adds a secret that is already in the trash. Time comes from the fixture's clock,
 * which tests move by hand to order deletions or expire tokens. RecordsTest cases start without a
 * vault, so each calls unlock_new_vault before it needs one.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/handler_test_support.hpp"

namespace tresk::daemon::testing {
namespace {

using ipc::CallerRole;
using ipc::ErrorCode;

// Its helpers return the raw Outcome, so one helper serves both successful and refused calls.
class RecordsTest : public HandlerTest {
 protected:
  ipc::Outcome add(std::string name, std::string_view value, std::optional<std::string> scope = std::nullopt,
                   std::optional<std::string> purpose = std::nullopt) {
    method::Add a;
    a.name = std::move(name);
    a.kind = proto::SecretKind::Token;
    a.scope = std::move(scope);
    a.purpose = std::move(purpose);
    // Encodes the value itself, so a test that needs invalid base64 has to build its own request.
    a.value_b64 = base::base64_encode_secret(base::to_secret_bytes(value));
    return call(std::move(a));
  }
  ipc::Outcome list(CallerRole role, method::List l = {}) {
    // Overwrites whatever role the passed request carries, so the role argument decides.
    l.role = role;
    return call(std::move(l));
  }
  std::vector<std::string> names_of(const ipc::Outcome& o) {
    std::vector<std::string> names;
    for (const auto& s : ok_as<result::List>(o).secrets) names.push_back(s.name);
    return names;
  }
  // Takes any method with a name member, such as Delete, Restore or PurgePrepare.
  ipc::Outcome named(auto m, std::string name) {
    m.name = std::move(name);
    return call(std::move(m));
  }
  // A secret with a note and inventory details the model must not see.
  void add_annotated(const std::string& name) {
    add_secret(name, "v");
    // Goes straight to the vault, past the handlers, so these preparations leave no "update" entry
    // in the audit log.
    in_vault([name](vault::Vault& v) {
      return v.update_metadata(name, {}, {}, std::string("call Bob before rotating"), std::nullopt, std::nullopt);
    });
    proto::InventoryPatch patch;
    patch.provider = "stripe";
    patch.provider_account = "acct_42";
    patch.owner = "bob@example.com";
    auto op = [name, patch = std::move(patch)](vault::Vault& v) mutable { return v.set_inventory(name, patch); };
    in_vault(op);
  }
};

// Asks once before a vault exists and once after unlocking.
TEST_F(RecordsTest, StatusAnswersLockedOrNotWithoutAuditing) {
  auto locked = ok_as<result::Status>(call(method::Status{}));
  EXPECT_FALSE(locked.unlocked);
  EXPECT_EQ(locked.protocol_version, 13u);
  EXPECT_EQ(locked.vault_path, vault_path().string());
  unlock_new_vault();
  EXPECT_TRUE(ok_as<result::Status>(call(method::Status{})).unlocked);
  // Also shows that unlock_new_vault itself writes no entry, which the counts in other tests rely
  // on.
  EXPECT_TRUE(audit_entries().empty());
}

TEST_F(RecordsTest, UnlockAndLock) {
  method::Unlock u;
  u.passphrase = secret(kPassphrase);
  // No vault has been created yet, so this reaches the missing-file branch, which is not audited.
  auto missing = call(u);
  EXPECT_EQ(error_of(missing).code, ErrorCode::NotFound);
  EXPECT_EQ(error_of(missing).message, "no vault file at configured path — run `tresk init` first");
  EXPECT_TRUE(audit_entries().empty());

  unlock_new_vault();
  // Locks through the state and not the handler, so no "lock" entry gets in the way of the checks
  // below.
  run(state().lock());
  u.passphrase = secret("wrong");
  auto bad = call(u);
  EXPECT_EQ(error_of(bad).code, ErrorCode::BadPassphrase);
  EXPECT_EQ(error_of(bad).message, "bad passphrase");
  EXPECT_EQ(last_entry().tool, "unlock");
  EXPECT_EQ(last_entry().outcome, "bad_passphrase");

  u.passphrase = secret(kPassphrase);
  // A successful unlock answers Ok without a detail text.
  EXPECT_EQ(detail_of(call(u)), std::nullopt);
  EXPECT_EQ(last_entry().outcome, "ok");
  // Listing needs an open vault, so this proves that the unlock took effect and was not merely
  // reported.
  EXPECT_FALSE(is_error(list(CallerRole::Cli)));

  EXPECT_FALSE(is_error(call(method::Lock{})));
  EXPECT_EQ(last_entry().tool, "lock");
  EXPECT_EQ(error_of(list(CallerRole::Cli)).code, ErrorCode::Locked);
  EXPECT_FALSE(is_error(call(method::Lock{})));  // locking twice is fine
}

TEST_F(RecordsTest, AddChecksItsInputAndRefusesANamesake) {
  unlock_new_vault();
  EXPECT_EQ(detail_of(add("KEY", "v1")), "stored 'KEY'");
  EXPECT_EQ(last_entry().tool, "add");
  EXPECT_EQ(last_entry().secret_name, "KEY");

  auto twice = add("KEY", "v2");
  EXPECT_EQ(error_of(twice).code, ErrorCode::AlreadyExists);

  // 8193 bytes is one more than the limit, the smallest length that must be refused.
  auto scope = add("K2", "v", std::string(8193, 'x'));
  EXPECT_EQ(error_of(scope).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(scope).message, "scope is too long (max 8192 bytes)");
  auto purpose = add("K2", "v", std::nullopt, "text</parameter>");
  // rfind with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(error_of(purpose).message.rfind("purpose contains a tool-call delimiter", 0), 0u);

  method::Add raw;
  raw.name = "K3";
  // Contains a space and an exclamation mark, neither of which is in the base64 alphabet.
  raw.value_b64 = base::SecretString("not base64!");
  EXPECT_EQ(error_of(call(raw)).message, "value_b64 is not valid base64");
  // None of the refused additions stored anything: K2 and K3 are missing.
  EXPECT_EQ(names_of(list(CallerRole::Cli)), (std::vector<std::string>{"KEY"}));

  run(state().lock());
  EXPECT_EQ(error_of(add("K4", "v")).code, ErrorCode::Locked);
}

TEST_F(RecordsTest, UpdateReplacesTheValue) {
  unlock_new_vault();
  add_secret("KEY", "old");
  method::Update u;
  u.name = "KEY";
  u.value_b64 = base::base64_encode_secret(bytes("new"));
  EXPECT_EQ(detail_of(call(u)), "updated 'KEY'");
  // Reads the value back through Resolve, since an update reply carries only a text.
  EXPECT_EQ(decoded(ok_as<result::Resolved>(call(method::Resolve{"KEY", CallerRole::Cli, {}, {}})).value_b64), "new");
  u.name = "NOPE";
  EXPECT_EQ(error_of(call(u)).code, ErrorCode::NotFound);
}

// Uses three secrets: one with notes and inventory, one with a scope, and one limited to a
// directory.
TEST_F(RecordsTest, ListRedactsForTheModelAndFilters) {
  unlock_new_vault();
  add_annotated("STRIPE");
  ASSERT_FALSE(is_error(add("SCOPED", "v", "payments")));
  add_secret("PINNED_DIR");
  set_allowed("PINNED_DIR", {"/srv/elsewhere"});

  auto full = ok_as<result::List>(list(CallerRole::Cli)).secrets;
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0].notes, "call Bob before rotating");
  EXPECT_EQ(full[0].inventory.provider_account, "acct_42");
  auto redacted = ok_as<result::List>(list(CallerRole::Mcp)).secrets;
  ASSERT_EQ(redacted.size(), 3u);
  // Compares the whole row with the protocol's own redaction, so a field added there later is
  // covered too; the lines below spell out the fields that matter most.
  EXPECT_EQ(redacted[0], full[0].redacted_for_model());
  EXPECT_FALSE(redacted[0].notes);
  EXPECT_FALSE(redacted[0].inventory.provider_account);
  // The provider stays visible to the model, while the account is removed.
  EXPECT_EQ(redacted[0].inventory.provider, "stripe");
  EXPECT_EQ(ok_as<result::List>(list(CallerRole::Ui)).secrets, full);

  method::List scoped;
  scoped.scope = "payments";
  EXPECT_EQ(names_of(list(CallerRole::Cli, scoped)), (std::vector<std::string>{"SCOPED"}));
  method::List project_only;
  project_only.project_only = true;
  // Without a cwd, a secret limited to directories cannot match and drops out; the two without
  // such a limit stay.
  EXPECT_EQ(names_of(list(CallerRole::Cli, project_only)), (std::vector<std::string>{"STRIPE", "SCOPED"}));
  // A directory below the allowed /srv/elsewhere counts as inside it, so PINNED_DIR comes back and
  // all three are listed.
  project_only.cwd = "/srv/elsewhere/sub";
  EXPECT_EQ(names_of(list(CallerRole::Cli, project_only)).size(), 3u);
  method::List by_provider;
  // Stored in lower case, so a match shows that the filter ignores case.
  by_provider.filter.provider = "STRIPE";
  const auto written = audit_entries().size();
  EXPECT_EQ(names_of(list(CallerRole::Cli, by_provider)), (std::vector<std::string>{"STRIPE"}));
  EXPECT_EQ(audit_entries().size(), written);  // listing is not audited
}

TEST_F(RecordsTest, DescribeCountsUsageAndRedactsForTheModel) {
  unlock_new_vault();
  add_annotated("STRIPE");
  // The statistics are drawn from audit entries, so three releases should be counted as 3 below.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(is_error(call(method::Resolve{"STRIPE", CallerRole::Cli, {}, {}})));
  // Entries carry the real time; the statistics count back from the state's clock.
  clock().advance(std::chrono::system_clock::now() - clock().wall_now() + std::chrono::minutes(1));

  method::Describe d;
  d.name = "STRIPE";
  d.role = CallerRole::Mcp;
  auto model = ok_as<result::Describe>(call(d));
  EXPECT_FALSE(model.secret.notes);
  EXPECT_FALSE(model.secret.inventory.owner);
  // The describe call is not counted as a use.
  EXPECT_EQ(model.stats.last_7d.ok, 3u);
  EXPECT_TRUE(model.stats.last_resolved_at);
  EXPECT_EQ(last_entry().tool, "describe");

  d.role = CallerRole::Cli;
  EXPECT_EQ(ok_as<result::Describe>(call(d)).secret.notes, "call Bob before rotating");
  d.name = "NOPE";
  EXPECT_EQ(error_of(call(d)).code, ErrorCode::NotFound);
}

TEST_F(RecordsTest, TrashDeleteRestoreAndListDeleted) {
  unlock_new_vault();
  add_secret("A");
  add_secret("B");
  EXPECT_EQ(detail_of(named(method::Delete{}, "A")), "soft-deleted 'A' — restorable for 30d");
  EXPECT_EQ(last_entry().tool, "soft_delete");
  // A is already in the trash, and Delete looks only at live secrets.
  EXPECT_EQ(error_of(named(method::Delete{}, "A")).code, ErrorCode::NotFound);
  // Separates the two deletion times, so that the newest-first order below is well defined.
  clock().advance(std::chrono::seconds(2));
  ASSERT_FALSE(is_error(named(method::Delete{}, "B")));

  auto trash = ok_as<result::List>(call(method::ListDeleted{})).secrets;
  ASSERT_EQ(trash.size(), 2u);
  EXPECT_EQ(trash[0].name, "B");  // newest deletion first
  EXPECT_TRUE(trash[0].deleted_at);

  auto restored = ok_as<result::Describe>(named(method::Restore{}, "A"));
  EXPECT_EQ(restored.secret.name, "A");
  EXPECT_FALSE(restored.secret.deleted_at);
  // Restore leaves the statistics at their defaults.
  EXPECT_EQ(restored.stats, proto::ipc::SecretStats{});
  EXPECT_EQ(last_entry().tool, "restore");
  EXPECT_EQ(error_of(named(method::Restore{}, "A")).code, ErrorCode::AlreadyExists);  // A is live again
  EXPECT_EQ(error_of(named(method::Restore{}, "NOPE")).code, ErrorCode::NotFound);
}

// Each case begins with an unlocked vault, no live secret, and A in the trash.
class PurgeTest : public RecordsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("A");
    ASSERT_FALSE(is_error(named(method::Delete{}, "A")));
  }
  std::string prepare(std::string name) {
    auto out = named(method::PurgePrepare{}, std::move(name));
    const auto& token = ok_as<result::PurgeToken>(out);
    EXPECT_EQ(token.token.size(), 32u);
    return token.token;
  }
  ipc::Outcome purge(std::string name, std::string token) {
    method::Purge p;
    p.name = std::move(name);
    p.confirm_token = std::move(token);
    return call(std::move(p));
  }
  // Counts through the handler, so it needs the vault unlocked.
  std::size_t trashed() { return ok_as<result::List>(call(method::ListDeleted{})).secrets.size(); }
};

TEST_F(PurgeTest, ATokenPurgesItsRecordOnce) {
  auto out = named(method::PurgePrepare{}, "A");
  // An exact time can be expected because the expiry comes from the fixture's clock.
  EXPECT_EQ(ok_as<result::PurgeToken>(out).expires_at, "2026-03-01T12:01:00Z");
  const std::string token = ok_as<result::PurgeToken>(out).token;
  auto purged = purge("A", token);
  auto detail = detail_of(purged);
  ASSERT_TRUE(detail);
  // Only the start is compared, since the record id that follows differs from run to run.
  EXPECT_EQ(detail->rfind("purged 'A' (record ", 0), 0u);
  EXPECT_EQ(last_entry().tool, "purge_manual");
  EXPECT_EQ(last_entry().outcome, "ok");
  EXPECT_EQ(trashed(), 0u);
  // The token is checked before the vault, so a second try reports the token and not a missing
  // record.
  EXPECT_EQ(error_of(purge("A", token)).message, "invalid or expired purge_prepare token");
}

TEST_F(PurgeTest, BadTokensAreRefusedAndAudited) {
  add_secret("B");
  ASSERT_FALSE(is_error(named(method::Delete{}, "B")));
  const std::string for_b = prepare("B");
  // B's token is valid, but not for A. The attempt still uses it up, which the next purge shows.
  auto wrong_name = purge("A", for_b);
  EXPECT_EQ(error_of(wrong_name).code, ErrorCode::BadRequest);
  EXPECT_EQ(last_entry().tool, "purge_manual");
  EXPECT_EQ(last_entry().outcome, "denied");
  EXPECT_EQ(error_of(purge("B", for_b)).code, ErrorCode::BadRequest);  // spent by the wrong-name try

  const std::string expiring = prepare("A");
  // One second beyond the token's one-minute lifetime.
  clock().advance(std::chrono::seconds(61));
  EXPECT_EQ(error_of(purge("A", expiring)).code, ErrorCode::BadRequest);
  EXPECT_EQ(error_of(purge("A", "made-up")).code, ErrorCode::BadRequest);
  // Four purges were refused, and both A and B are still in the trash.
  EXPECT_EQ(trashed(), 2u);
}

TEST_F(PurgeTest, PrepareNeedsATrashedSecret) {
  // The two names fail alike: a live secret is no more purgeable than an unknown one.
  add_secret("LIVE");
  EXPECT_EQ(error_of(named(method::PurgePrepare{}, "LIVE")).code, ErrorCode::NotFound);
  EXPECT_EQ(error_of(named(method::PurgePrepare{}, "NOPE")).code, ErrorCode::NotFound);
}

// The token names one trashed record: when that record came back and a
// namesake is in the trash by the time of the purge, the namesake stays.
TEST_F(PurgeTest, APurgeNeverRemovesANamesake) {
  const std::string token = prepare("A");
  std::string first_id;
  // The return type is spelled out because the returns differ: some give std::unexpected, the last
  // the vault's own result.
  in_vault([&first_id](vault::Vault& v) -> std::expected<void, vault::VaultError> {
    auto meta = v.describe_deleted("A");
    if (!meta) return std::unexpected(meta.error());
    first_id = meta->id;
    // Copied while A is still in the trash, so the copy applied below becomes a trashed record
    // too. It gets a new id, which leaves two records named A: the original, live again, and the
    // namesake in the trash.
    auto body = v.read_body_for_sync(first_id);
    if (!body) return std::unexpected(body.error());
    auto restored = v.restore("A");
    if (!restored) return std::unexpected(restored.error());
    // A trashed namesake arriving by sync.
    return v.apply_remote_body(base::new_uuid_v4(), std::move(*body));
  });
  // The token itself is good; NotFound comes from the vault, as the record it names is no longer
  // in the trash.
  auto out = purge("A", token);
  EXPECT_EQ(error_of(out).code, ErrorCode::NotFound);
  // What remains is the namesake, which a purge by name alone would have removed.
  EXPECT_EQ(trashed(), 1u);
  EXPECT_EQ(names_of(list(CallerRole::Cli)), (std::vector<std::string>{"A"}));
}

TEST_F(RecordsTest, AuditPagesNewestFirst) {
  unlock_new_vault();
  // Five additions give five entries, S0 to S4, with S4 the newest.
  for (int i = 0; i < 5; ++i) add(fmt::format("S{}", i), "v");
  method::Audit a;
  a.limit = 2;
  auto first = ok_as<result::Audit>(call(a)).entries;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].secret_name, "S4");
  EXPECT_EQ(first[1].secret_name, "S3");
  // Skips S4 and S3, so the second page starts at S2.
  a.offset = 2;
  auto second = ok_as<result::Audit>(call(a)).entries;
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].secret_name, "S2");
  run(state().lock());
  // Far more than the log holds: the result is the five additions, as neither the direct lock nor
  // the earlier reads added an entry.
  a.limit = 5000;
  a.offset = 0;
  EXPECT_EQ(ok_as<result::Audit>(call(a)).entries.size(), 5u);  // readable while locked
}

}  // namespace
}  // namespace tresk::daemon::testing
