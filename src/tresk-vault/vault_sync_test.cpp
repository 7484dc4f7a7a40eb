/*
 * Exercises the vault's sync operations: record summaries, bodies read and applied by record id,
 * and the stored pairing with its wrapped key. Where a change should last, the tests call reopen()
 * before looking again, so the asserts cover what was stored and not just memory. The failure
 * tests copy the state, call break_saves(), and expect memory to match that copy afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vault_fixture.hpp"

namespace tresk::vault::testing {
namespace {

using SyncTest = VaultTest;

// The three-iterator form takes its length from a and does not check b's, so it relies on both
// keys having one size.
bool same_key(const crypto::AeadKey& a, const crypto::AeadKey& b) {
  return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

TEST_F(SyncTest, RecordSummariesCoverTrashedSecretsAndFallBackToCreatedAt) {
  auto empty = v().sync_records();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  add("live");
  add("gone");
  ASSERT_TRUE(v().soft_delete("gone", 30));
  VaultSecretBody old = secret_body("old", "x");  // written before updated_at existed
  plant_body("60000000-0000-4000-8000-000000000001", std::move(old));

  auto refs = v().sync_records();
  ASSERT_TRUE(refs) << refs.error().message();
  ASSERT_EQ(refs->size(), 3u);
  EXPECT_EQ((*refs)[0].id, v().records()[0].id);
  EXPECT_EQ((*refs)[0].device_id, v().device_id());
  EXPECT_FALSE((*refs)[0].deleted_at);
  EXPECT_TRUE((*refs)[1].deleted_at);
  // The planted body has no updated_at, so its summary shows the creation time instead; device_id
  // has no such fallback and stays empty.
  EXPECT_EQ((*refs)[2].updated_at, "2026-01-02T03:04:05Z");
  EXPECT_FALSE((*refs)[2].device_id);

  // One record that does not open fails the whole call; the three good ones are not returned as a
  // partial list.
  plant_foreign_record(0);
  EXPECT_EQ(v().sync_records().error().kind(), VaultError::Kind::Crypto);
}

TEST_F(SyncTest, RemoteBodiesAreInstalledUnstampedInPlaceOrAppended) {
  add("a");
  add("b");
  const std::string id = v().records()[0].id;
  auto out = v().read_body_for_sync(id);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "a");
  EXPECT_EQ(v().read_body_for_sync("nope").error().message(), "secret not found: nope");

  VaultSecretBody remote = secret_body("a", "from-peer");
  // Both stamps are set by hand so the checks below can tell a body stored as received from one
  // stamped again with the local time and device id.
  remote.updated_at = "2030-01-01T00:00:00Z";
  remote.device_id = "peer-device";
  ASSERT_TRUE(v().apply_remote_body(id, std::move(remote)));
  reopen();
  ASSERT_EQ(v().records().size(), 2u);
  EXPECT_EQ(v().records()[0].id, id);
  EXPECT_EQ(text_of(*v().get_value("a")), "from-peer");
  auto refs = v().sync_records();
  EXPECT_EQ((*refs)[0].updated_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ((*refs)[0].device_id, "peer-device");

  ASSERT_TRUE(v().apply_remote_body("70000000-0000-4000-8000-000000000001", secret_body("c", "new")));
  reopen();
  ASSERT_EQ(v().records().size(), 3u);
  EXPECT_EQ(v().records()[2].id, "70000000-0000-4000-8000-000000000001");
}

TEST_F(SyncTest, AFailedSaveOfARemoteBodyPutsTheRecordsBack) {
  add("a");
  const std::vector<VaultRecord> before = v().records();
  break_saves();
  // The first call takes the replace path and the second the append path, and both have to be
  // undone in memory.
  EXPECT_FALSE(v().apply_remote_body(before[0].id, secret_body("a", "x")));
  EXPECT_FALSE(v().apply_remote_body("70000000-0000-4000-8000-000000000002", secret_body("n", "x")));
  EXPECT_EQ(v().records(), before);
  allow_saves();
}

TEST_F(SyncTest, PairingKeepsRelayAlwaysAndEpochOnlyForTheSameRepository) {
  EXPECT_FALSE(*v().sync_kek());
  EXPECT_EQ(v().set_relay_url(std::string("https://relay")).error().message(), "vault is not paired");
  // Without a pairing these two calls succeed and store nothing, while set_relay_url is an error.
  EXPECT_TRUE(v().clear_sync_config());
  EXPECT_TRUE(v().set_sync_epoch(9));
  EXPECT_FALSE(v().sync_config());

  const crypto::AeadKey key = crypto::AeadKey::generate();
  ASSERT_TRUE(v().set_sync_config("repo-1", key, std::string("dev-a")));
  ASSERT_TRUE(v().set_relay_url(std::string("https://relay.example")));
  ASSERT_TRUE(v().set_sync_epoch(5));
  // The epoch does not go down: setting 3 after 5 succeeds and leaves 5.
  ASSERT_TRUE(v().set_sync_epoch(3));
  reopen();
  ASSERT_TRUE(v().sync_config());
  EXPECT_EQ(v().sync_config()->sync_epoch, 5u);
  EXPECT_EQ(v().sync_config()->paired_from_device_id, "dev-a");
  EXPECT_EQ(v().sync_config()->sync_kek_wrapped.size(), 72u);
  auto opened = v().sync_kek();
  ASSERT_TRUE(opened && *opened);
  EXPECT_TRUE(same_key(**opened, key));

  // Pairing again with the same repository keeps the epoch and the relay, but the device paired
  // from is replaced, here by nothing.
  ASSERT_TRUE(v().set_sync_config("repo-1", key, std::nullopt));
  reopen();
  EXPECT_EQ(v().sync_config()->sync_epoch, 5u);
  EXPECT_EQ(v().sync_config()->relay_url, "https://relay.example");
  EXPECT_FALSE(v().sync_config()->paired_from_device_id);

  // The key is the same as before, so the new repository name alone is what takes the epoch back
  // to 0.
  ASSERT_TRUE(v().set_sync_config("repo-2", key, std::nullopt));
  reopen();
  EXPECT_EQ(v().sync_config()->sync_epoch, 0u);
  EXPECT_EQ(v().sync_config()->relay_url, "https://relay.example");

  ASSERT_TRUE(v().set_relay_url(std::nullopt));
  ASSERT_TRUE(v().clear_sync_config());
  reopen();
  EXPECT_FALSE(v().sync_config());
}

TEST_F(SyncTest, FailedSavesOfTheConfigurationPutItBack) {
  const crypto::AeadKey key = crypto::AeadKey::generate();
  ASSERT_TRUE(v().set_sync_config("repo", key, std::nullopt));
  ASSERT_TRUE(v().set_sync_epoch(2));
  const SyncConfig before = *v().sync_config();
  break_saves();
  EXPECT_FALSE(v().set_sync_epoch(7));
  EXPECT_FALSE(v().set_relay_url(std::string("https://x")));
  EXPECT_FALSE(v().set_sync_config("other", key, std::nullopt));
  EXPECT_EQ(*v().sync_config(), before);
  EXPECT_FALSE(v().clear_sync_config());
  EXPECT_EQ(*v().sync_config(), before);
  // Nothing to write: no save, no failure.
  EXPECT_TRUE(v().set_sync_epoch(1));
  allow_saves();
}

}  // namespace
}  // namespace tresk::vault::testing
