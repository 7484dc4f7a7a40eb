#include "tresk/daemon/vault_steps.hpp"

#include <algorithm>

#include "test_support.hpp"
#include "tresk/crypto/testing.hpp"

namespace tresk::daemon {
namespace {

using testing::bytes;
using vault::Vault;

class VaultStepsTest : public testing::StateTest {
 protected:
  void SetUp() override { unlock_new_vault(); }

  template <class Op>
  auto step(Op op) {
    return run(state().with_vault_mut(op));
  }

  // Live and trashed names, for "nothing is left behind".
  std::vector<std::string> all_names() {
    return step([](Vault& v) {
             std::vector<std::string> out;
             for (const auto& m : v.list_metadata(false)) out.push_back(m.name);
             for (const auto& m : v.list_metadata(true)) out.push_back("trash:" + m.name);
             return out;
           })
        .value();
  }

  void pair() {
    ASSERT_TRUE(step([key = crypto::AeadKey::generate()](Vault& v) {
      return steps::store_pairing(v, "0b5e7a52-3c1d-4f6e-9a8b-7c6d5e4f3a2b", key);
    }));
  }

  std::optional<std::string> stored_relay() {
    return step([](Vault& v) { return steps::relay_url(v); }).value();
  }
};

// Fields whose value is their slug.
std::vector<steps::NewField> fields(std::initializer_list<std::pair<const char*, vault::FieldKind>> list) {
  std::vector<steps::NewField> out;
  for (const auto& [slug, kind] : list) out.push_back({slug, kind, std::nullopt, bytes(slug)});
  return out;
}

TEST_F(VaultStepsTest, AddWithFieldsStoresTheSecretWithEveryField) {
  ASSERT_TRUE(step([](Vault& v) {
    return steps::add_with_fields(v, "login", vault::SecretKind::Login, std::nullopt, "mail", bytes("pw"),
                                  fields({{"user", vault::FieldKind::Text}, {"url", vault::FieldKind::Url}}));
  }));
  auto meta = step([](Vault& v) { return v.describe("login"); });
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->fields.size(), 2u);
  EXPECT_EQ(meta->purpose, std::optional<std::string>("mail"));

  ASSERT_TRUE(step([](Vault& v) {
    return steps::add_with_fields(v, "plain", vault::SecretKind::ApiKey, std::nullopt, std::nullopt, bytes("k"), {});
  }));
  EXPECT_EQ(step([](Vault& v) { return v.get_value("plain"); }).value(), bytes("k"));
}

TEST_F(VaultStepsTest, AddWithFieldsLeavesNothingWhenAFieldFails) {
  auto r = step([](Vault& v) {
    return steps::add_with_fields(v, "login", vault::SecretKind::Login, std::nullopt, std::nullopt, bytes("pw"),
                                  fields({{"user", vault::FieldKind::Text},
                                          {"Bad Name", vault::FieldKind::Text},
                                          {"url", vault::FieldKind::Url}}));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: field name must match [a-z][a-z0-9_]*");
  EXPECT_TRUE(all_names().empty());
}

TEST_F(VaultStepsTest, AddWithFieldsOnATakenNameLeavesTheExistingSecret) {
  add_secret("login", "old");
  auto r = step([](Vault& v) {
    return steps::add_with_fields(v, "login", vault::SecretKind::Login, std::nullopt, std::nullopt, bytes("new"),
                                  fields({{"user", vault::FieldKind::Text}}));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "secret already exists: login");
  EXPECT_EQ(step([](Vault& v) { return v.get_value("login"); }).value(), bytes("old"));
  EXPECT_TRUE(step([](Vault& v) { return v.describe("login"); })->fields.empty());
}

TEST_F(VaultStepsTest, InventoryTakesTheLinkedProjectsName) {
  add_secret("db");
  auto project = step([](Vault& v) { return v.create_project(proto::ProjectDraft{.name = "Apollo"}); });
  ASSERT_TRUE(project) << project.error().message();

  auto link = [&](std::string project_id, std::optional<std::string> text) {
    return step([project_id, text](Vault& v) {
      proto::InventoryPatch patch;
      patch.add_project_ids = {project_id};
      patch.project = text;
      return steps::set_inventory(v, "db", std::move(patch));
    });
  };
  auto linked = link(project->id, "something else");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->inventory.project, std::optional<std::string>("Apollo"));
  auto stored = step([](Vault& v) { return v.describe("db"); });
  EXPECT_EQ(stored->inventory.project, std::optional<std::string>("Apollo"));

  // Without project ids the patch alone decides the text.
  add_secret("api");
  auto plain = step([](Vault& v) {
    proto::InventoryPatch patch;
    patch.project = "free text";
    return steps::set_inventory(v, "api", std::move(patch));
  });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->inventory.project, std::optional<std::string>("free text"));
}

TEST_F(VaultStepsTest, AnUnknownLinkedProjectIsPassedOver) {
  add_secret("db");
  auto r = step([](Vault& v) {
    proto::InventoryPatch patch;
    patch.add_project_ids = {"00000000-0000-4000-8000-000000000000"};
    patch.project = "kept";
    return steps::set_inventory(v, "db", std::move(patch));
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->inventory.project, std::optional<std::string>("kept"));
}

TEST_F(VaultStepsTest, MetadataThenExpiryAndPinnedOnlyWhenAsked) {
  add_secret("db");
  auto tags_only = step([](Vault& v) {
    return steps::update_metadata(v, "db", steps::MetadataChange{.add_tags = {"prod"}});
  });
  ASSERT_TRUE(tags_only);
  EXPECT_EQ(tags_only->tags, std::vector<std::string>{"prod"});
  EXPECT_FALSE(tags_only->pinned);

  auto pinned = step([](Vault& v) {
    return steps::update_metadata(v, "db", steps::MetadataChange{.pinned = true});
  });
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->pinned);

  auto expiry = step([](Vault& v) {
    return steps::update_metadata(v, "db", steps::MetadataChange{.expires_at = vault::set_to(std::string("2030-01-02"))});
  });
  ASSERT_TRUE(expiry);
  EXPECT_EQ(expiry->expires_at, std::optional<std::string>("2030-01-02T00:00:00Z"));
  EXPECT_TRUE(expiry->pinned);

  // A refused expiry is returned; the first step's change stays saved.
  auto bad = step([](Vault& v) {
    return steps::update_metadata(v, "db", steps::MetadataChange{.add_tags = {"later"},
                                                                  .expires_at = vault::set_to(std::string("soon"))});
  });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid input: ")) << bad.error().message();
  auto tags = step([](Vault& v) { return v.describe("db"); })->tags;
  EXPECT_NE(std::ranges::find(tags, "later"), tags.end());
}

TEST_F(VaultStepsTest, RelayAddressRules) {
  auto configure = [&](std::optional<std::string> url, bool clear) {
    return step([url, clear](Vault& v) { return steps::configure_relay(v, url, clear); });
  };
  EXPECT_EQ(configure("https://relay.example", false).error().message(), "vault is not paired");
  EXPECT_EQ(configure(std::nullopt, false).error().message(), "vault is not paired");

  pair();
  struct Case {
    std::optional<std::string> url;
    bool clear;
    std::optional<std::string> error;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"  https://relay.example \t", false, std::nullopt, "https://relay.example"},
      {std::nullopt, false, std::nullopt, "https://relay.example"},  // nothing asked, nothing changes
      {"   ", false, "relay_url must not be empty", "https://relay.example"},
      {"HTTP://relay.example", false, "relay_url must start with http:// or https://", "https://relay.example"},
      {"ftp://relay.example", false, "relay_url must start with http:// or https://", "https://relay.example"},
      {"http://relay.example", false, "relay_url must use https:// (http:// only for a loopback address)",
       "https://relay.example"},
      {"http://", false, "relay_url must use https:// (http:// only for a loopback address)", "https://relay.example"},
      {"http://127.0.0.1:8080/dav", false, std::nullopt, "http://127.0.0.1:8080/dav"},
      {"https://ignored.example", true, std::nullopt, std::nullopt},  // clearing wins
  };
  for (const Case& c : cases) {
    auto r = configure(c.url, c.clear);
    EXPECT_EQ(r ? std::nullopt : std::optional<std::string>(r.error().message()), c.error) << c.url.value_or("-");
    EXPECT_EQ(stored_relay(), c.stored) << c.url.value_or("-");
  }
}

TEST_F(VaultStepsTest, SyncReadersOnUnpairedAndPairedVaults) {
  auto status = step([](Vault& v) { return steps::sync_status(v); }).value();
  EXPECT_FALSE(status.paired);
  EXPECT_FALSE(status.device_id.empty());
  EXPECT_EQ(status.repo_id, std::nullopt);
  EXPECT_EQ(status.paired_at, std::nullopt);
  EXPECT_EQ(status.relay_url, std::nullopt);
  EXPECT_FALSE(step([](Vault& v) { return steps::is_paired(v); }).value());
  EXPECT_TRUE(step([](Vault& v) { return v.clear_sync_config(); }));  // no-op when unpaired

  pair();
  status = step([](Vault& v) { return steps::sync_status(v); }).value();
  EXPECT_TRUE(status.paired);
  EXPECT_EQ(status.repo_id, std::optional<std::string>("0b5e7a52-3c1d-4f6e-9a8b-7c6d5e4f3a2b"));
  EXPECT_TRUE(status.paired_at.has_value());
  EXPECT_EQ(stored_relay(), std::nullopt);
}

TEST_F(VaultStepsTest, APairingFinishAfterALockStoresNothingAndWipesTheKey) {
  run(state().lock());
  int released = 0;
  bool wiped = false;
  {
    crypto::testing::ScopedKeyReleaseObserver observer([&](std::span<const std::uint8_t> key) {
      ++released;
      wiped = std::ranges::all_of(key, [](std::uint8_t b) { return b == 0; });
    });
    auto r = step([key = crypto::AeadKey::generate()](Vault& v) {
      return steps::store_pairing(v, "0b5e7a52-3c1d-4f6e-9a8b-7c6d5e4f3a2b", key);
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_locked());
  }
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(wiped);
}

TEST_F(VaultStepsTest, SpaceListingCarriesSpacesAndLiveSecretsAsWireRows) {
  add_secret("db");
  add_secret("gone");
  ASSERT_TRUE(step([](Vault& v) { return v.soft_delete("gone", 30); }));
  ASSERT_TRUE(step([](Vault& v) { return v.create_space(proto::SpaceDraft{.name = "Work"}); }));
  auto listing = step([](Vault& v) { return steps::space_list(v); }).value();
  ASSERT_EQ(listing.spaces.size(), 1u);
  EXPECT_EQ(listing.spaces[0].name, "Work");
  ASSERT_EQ(listing.secrets.size(), 1u);
  EXPECT_EQ(listing.secrets[0].name, "db");
}

}  // namespace
}  // namespace tresk::daemon
