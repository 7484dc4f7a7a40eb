/*
 * Runs two paired vaults against one in-memory relay and checks what sync rounds pull, push, keep
 * and reject. The fixture creates both vaults in a fresh temporary directory and gives them the
 * same repository id and key. Data passes between them through the relay's object map, so the
 * order of the round calls matters: a change on A reaches B once A's round has written it and B's
 * round runs afterwards. Some tests edit that map between rounds to play a relay that damages or
 * swaps objects.
 */
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tresk/base/codec.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/sync/engine.hpp"

namespace tresk::sync {
namespace {

// Borrows the characters without copying, so the string must outlive the span; string literals do.
std::span<const std::uint8_t> pw(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
base::SecretBytes value(std::string_view s) { return base::to_secret_bytes(s); }

// A relay in memory, with a log of the requests.
class MemoryRelay : public Transport {
 public:
  std::map<std::string, std::vector<std::uint8_t>> objects;
  std::vector<std::string> log;
  // Slept on the calling thread by put, get, remove and list; zero skips the sleep.
  std::chrono::milliseconds delay{0};

  std::expected<void, SyncError> put(std::string_view path, std::span<const std::uint8_t> data) override {
    wait();
    log.push_back(fmt::format("PUT {}", path));
    objects[std::string(path)] = {data.begin(), data.end()};
    return {};
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, SyncError> get(std::string_view path) override {
    wait();
    log.push_back(fmt::format("GET {}", path));
    auto it = objects.find(std::string(path));
    // A missing object is a successful, empty result, distinct from a SyncError.
    if (it == objects.end()) return std::optional<std::vector<std::uint8_t>>();
    return std::optional<std::vector<std::uint8_t>>(it->second);
  }
  std::expected<void, SyncError> remove(std::string_view path) override {
    wait();
    log.push_back(fmt::format("DELETE {}", path));
    objects.erase(std::string(path));
    return {};
  }
  std::expected<std::vector<std::string>, SyncError> list(std::string_view collection) override {
    wait();
    log.push_back(fmt::format("PROPFIND {}", collection));
    std::vector<std::string> names;
    // The slash keeps a collection from matching a longer sibling: "repos/x/" does not match
    // "repos/xy/m". It is cut off with the prefix, so callers get bare object names.
    const std::string prefix = std::string(collection) + "/";
    for (const auto& [k, v] : objects) {
      if (k.starts_with(prefix)) names.push_back(k.substr(prefix.size()));
    }
    return names;
  }
  // Collections exist just as key prefixes in the map, so there is nothing to create.
  std::expected<void, SyncError> ensure_collection(std::string_view) override { return {}; }

  // Returns full keys, unlike list, so a result can index objects directly.
  std::vector<std::string> names_with(std::string_view suffix) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : objects) {
      if (k.ends_with(suffix)) out.push_back(k);
    }
    return out;
  }

 private:
  void wait() const {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
};

class SyncRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/tresk-sync-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (auto* slot : {&a_, &b_}) {
      auto v = vault::Vault::init(dir_ / (slot == &a_ ? "a.vault" : "b.vault"), pw("pass"));
      // A fatal failure in SetUp also skips the test body, so a() and b() are not dereferenced
      // while empty.
      ASSERT_TRUE(v) << v.error().message();
      slot->emplace(std::move(*v));
    }
    // One key for both vaults: object names and seals derive from it, so with two keys neither
    // could open the other's objects.
    const crypto::AeadKey key = crypto::AeadKey::generate();
    ASSERT_TRUE(a().set_sync_config(kRepo, key, std::nullopt));
    ASSERT_TRUE(b().set_sync_config(kRepo, key, std::nullopt));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  vault::Vault& a() { return *a_; }
  vault::Vault& b() { return *b_; }

  // A failed round is recorded as a test failure and yields zero counts, letting the test go on.
  // ASSERT_TRUE would not compile here, since it needs a void function.
  RoundCounts round(vault::Vault& v) {
    auto r = run_round(v, relay_, {});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : RoundCounts{};
  }
  static void add(vault::Vault& v, std::string_view name, std::string_view val) {
    auto r = v.add(name, vault::SecretKind::ApiKey, std::nullopt, std::nullopt, value(val));
    ASSERT_TRUE(r) << r.error().message();
  }
  // On failure the error text comes back in angle brackets, so a mismatch shows the reason for it.
  static std::string value_of(vault::Vault& v, std::string_view name) {
    auto got = v.get_value(name);
    return got ? std::string(base::as_view(*got)) : "<" + got.error().message() + ">";
  }

  // Has to be a UUID: run_round leaves that check to its caller.
  static constexpr std::string_view kRepo = "4f1c2a3b-5d6e-4f70-8a9b-0c1d2e3f4a5b";
  // Constructed before SetUp calls Vault::init and, being declared ahead of the vaults, destroyed
  // after them.
  crypto::testing::ScopedCheapKdf cheap_;
  std::filesystem::path dir_;
  std::optional<vault::Vault> a_, b_;
  MemoryRelay relay_;
};

TEST_F(SyncRoundTest, AddPropagatesOnceAndRelaySeesNoPlaintext) {
  add(a(), "stripe-key", "sk_live_secret_value");
  // Fields left out are zero and the comparison covers all four counts, so this also asserts that
  // nothing was pulled, kept or rejected.
  EXPECT_EQ(round(a()), (RoundCounts{.pushed = 1}));
  EXPECT_EQ(round(b()), (RoundCounts{.pulled = 1}));
  EXPECT_EQ(value_of(b(), "stripe-key"), "sk_live_secret_value");
  EXPECT_EQ(round(b()), RoundCounts{});
  EXPECT_EQ(round(a()), RoundCounts{});

  for (const auto& [name, bytes] : relay_.objects) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::string_view needle : {"sk_live_secret_value", "stripe-key", a().device_id().c_str()}) {
      EXPECT_EQ(text.find(needle), std::string_view::npos) << name;
      EXPECT_EQ(name.find(needle), std::string::npos) << name;
    }
  }
  // B publishes nothing of its own: the record is A's.
  EXPECT_EQ(relay_.names_with(".manifest").size(), 2u);
  EXPECT_EQ(relay_.names_with(".record").size(), 1u);
}

TEST_F(SyncRoundTest, EditsOnEachSideAndDeletesPropagate) {
  add(a(), "one", "1");
  add(b(), "two", "2");
  EXPECT_EQ(round(a()), (RoundCounts{.pushed = 1}));
  EXPECT_EQ(round(b()), (RoundCounts{.pulled = 1, .pushed = 1}));
  EXPECT_EQ(round(a()), (RoundCounts{.pulled = 1}));

  ASSERT_TRUE(a().update("one", value("1b")));
  ASSERT_TRUE(b().update("two", value("2b")));
  EXPECT_EQ(round(a()), (RoundCounts{.pushed = 1}));
  EXPECT_EQ(round(b()), (RoundCounts{.pulled = 1, .pushed = 1}));
  EXPECT_EQ(round(a()), (RoundCounts{.pulled = 1}));
  EXPECT_EQ(value_of(a(), "two"), "2b");
  EXPECT_EQ(value_of(b(), "one"), "1b");

  ASSERT_TRUE(a().soft_delete("two", 30));
  // B's manifest still offers the older live version, which loses.
  EXPECT_EQ(round(a()), (RoundCounts{.pushed = 1, .kept_local = 1}));
  EXPECT_EQ(round(b()), (RoundCounts{.pulled = 1}));
  EXPECT_FALSE(b().get_value("two"));
  // The old versions are gone from the relay: one object per record.
  round(a());
  round(b());
  // Two records, two objects: the trashed "two" still has one, because a delete travels as a newer
  // version. A wrote that version, so A publishes it and B's older object is gone.
  EXPECT_EQ(relay_.names_with(".record").size(), 2u);
}

TEST_F(SyncRoundTest, ConcurrentEditsKeepTheNewerVersion) {
  add(a(), "shared", "base");
  round(a());
  round(b());
  ASSERT_TRUE(a().update("shared", value("from-a")));
  ASSERT_TRUE(b().update("shared", value("from-b")));  // later: wins
  EXPECT_EQ(round(a()), (RoundCounts{.pushed = 1}));
  // A's round ran before B had published its edit, so the conflict first shows here: "from-a"
  // loses to the local version, and B pushes its own.
  EXPECT_EQ(round(b()), (RoundCounts{.pushed = 1, .kept_local = 1}));
  EXPECT_EQ(value_of(b(), "shared"), "from-b");
  EXPECT_EQ(round(a()), (RoundCounts{.pulled = 1}));
  EXPECT_EQ(value_of(a(), "shared"), "from-b");
  EXPECT_EQ(round(b()), RoundCounts{});
}

TEST_F(SyncRoundTest, TamperedObjectsAreRejectedNotApplied) {
  add(a(), "one", "1");
  round(a());
  auto records = relay_.names_with(".record");
  ASSERT_EQ(records.size(), 1u);
  // Flips one bit. A seal adds 40 bytes (108 for a 68-byte payload, by pairing.hpp), so index 40
  // exists for any non-empty record.
  relay_.objects[records[0]][40] ^= 0x01;
  EXPECT_EQ(round(b()), (RoundCounts{.rejected_remote = 1}));
  EXPECT_FALSE(b().get_value("one"));

}

TEST_F(SyncRoundTest, DamagedOrMovedManifestsAreRejected) {
  add(a(), "one", "1");
  round(a());
  auto manifests = relay_.names_with(".manifest");
  ASSERT_EQ(manifests.size(), 1u);
  // A copy, taken before the damage so that the intact bytes can be put back below.
  const auto original = relay_.objects[manifests[0]];

  relay_.objects[manifests[0]].back() ^= 0x80;
  EXPECT_EQ(round(b()), (RoundCounts{.rejected_remote = 1}));
  EXPECT_FALSE(b().get_value("one"));

  // A's manifest put in place of B's: bound to its own name, it opens for nobody.
  manifests = relay_.names_with(".manifest");
  // The second manifest is B's own, written by its round above even though that round rejected
  // A's.
  ASSERT_EQ(manifests.size(), 2u);
  // Restores A's manifest under its own name, which gives the one pull, and overwrites B's with
  // the same bytes, which gives the one rejection.
  for (const auto& name : manifests) relay_.objects[name] = original;
  const auto counts = round(b());
  EXPECT_EQ(counts.rejected_remote, 1u);
  EXPECT_EQ(counts.pulled, 1u);
}

TEST_F(SyncRoundTest, RecordsOfAnotherRepositoryOrKeyAreRejected) {
  add(a(), "one", "1");
  round(a());
  // B paired with the same repository but another key: nothing opens.
  ASSERT_TRUE(b().set_sync_config(kRepo, crypto::AeadKey::generate(), std::nullopt));
  // The count is one, not two: with the manifest unopened, B never learns of the record it names.
  const auto counts = round(b());
  EXPECT_EQ(counts.rejected_remote, 1u);
  EXPECT_EQ(counts.pulled, 0u);
}

TEST_F(SyncRoundTest, ANameTakenLocallyIsKeptNotDuplicated) {
  add(a(), "dup", "from-a");
  add(b(), "dup", "from-b");
  round(a());
  // The two "dup" secrets were added separately, so this is a clash of names and not two versions
  // of one record; B still publishes its own.
  EXPECT_EQ(round(b()), (RoundCounts{.pushed = 1, .kept_local = 1}));
  EXPECT_EQ(value_of(b(), "dup"), "from-b");
}

TEST_F(SyncRoundTest, ManyRecordsArriveInOneRound) {
  for (int i = 0; i < 200; ++i) add(a(), fmt::format("secret-{}", i), fmt::format("value-{}", i));
  EXPECT_EQ(round(a()), (RoundCounts{.pushed = 200}));
  EXPECT_EQ(round(b()), (RoundCounts{.pulled = 200}));
  EXPECT_EQ(value_of(b(), "secret-0"), "value-0");
  EXPECT_EQ(value_of(b(), "secret-199"), "value-199");
  EXPECT_EQ(round(b()), RoundCounts{});
}

TEST_F(SyncRoundTest, EpochWatermarkRises) {
  add(a(), "one", "1");
  round(a());
  const auto after_a = a().sync_config()->sync_epoch;
  EXPECT_GE(after_a, 1u);
  round(b());
  // Checks that the epoch does not fall behind A's, without fixing its exact value.
  EXPECT_GE(b().sync_config()->sync_epoch, after_a);
}

TEST_F(SyncRoundTest, RoundStopsAtItsBound) {
  add(a(), "one", "1");
  add(a(), "two", "2");
  // Longer than the whole bound below, so a single request is enough to pass the deadline, however
  // many the round would make.
  relay_.delay = std::chrono::milliseconds(1100);
  auto r = run_round(a(), relay_, {.bound = std::chrono::seconds(1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), SyncError::Kind::Deadline);
  EXPECT_EQ(r.error().message(), "sync round took longer than 1 s; stopped");
}

TEST_F(SyncRoundTest, UnpairedVaultIsRefused) {
  // SetUp has already paired the vault, so the pairing must be cleared first.
  ASSERT_TRUE(a().clear_sync_config());
  auto r = run_round(a(), relay_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vault is not paired");
}

}  // namespace
}  // namespace tresk::sync
