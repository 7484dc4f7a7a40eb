// How a secret body's stored inventory reads back.

#include <gtest/gtest.h>

#include "tresk/vault/sealed.hpp"

namespace tresk::vault {
namespace {

// Builds a whole stored body around one optional inventory member, so a failing read can be put
// down to that member: the other fields stay the same in each test.
std::expected<VaultSecretBody, VaultError> read(std::string_view inventory_member) {
  std::string text = R"({"name":"s","kind":"api_key","scope":null,"created_at":"2026-01-01T00:00:00Z",)"
                     R"("last_used_at":null,"purpose":null,"notes":null,"env":null,"tier":null,)"
                     R"("rotation_interval_days":null,"rotation_last_rotated_at":null,"deleted_at":null,)"
                     R"("purge_after":null,"updated_at":null,"device_id":null)";
  // The comma comes with the member. With an empty argument neither is added, and the text stays
  // valid JSON with no inventory key at all.
  if (!inventory_member.empty()) text += std::string(",") + std::string(inventory_member);
  text += R"(,"value":[]})";
  return read_secret_body({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(StoredInventoryTest, MissingOrEmptyReadsAsTheEmptyInventory) {
  // An absent key and an empty object must read alike, because the writer leaves an empty
  // inventory out.
  for (std::string_view member : {"", R"("inventory":{})"}) {
    auto b = read(member);
    ASSERT_TRUE(b) << member << ": " << b.error().message();
    EXPECT_TRUE(b->inventory.is_empty());
  }
}

// Covers what the reader tolerates: an unknown key, a null provider, and nested records that leave
// out their optional members.
TEST(StoredInventoryTest, ReadsEveryNestedRecordWithItsDefaults) {
  auto b = read(R"("inventory":{"provider":null,"owner":"ops","x-unknown":1,)"
                R"("usages":[{"platform":"github"},{"platform":"github"}],)"
                R"("links":[{"label":"Docs","url":"https://d"}],)"
                R"("party_links":[{"party_id":"p1","role":"owner"},{"party_id":"p2","role":{"billing":null},)"
                R"("primary":true,"linked_at":"2026-01-01T00:00:00Z"}],"project_ids":[]})");
  ASSERT_TRUE(b) << b.error().message();
  const proto::SecretInventory& inv = b->inventory;
  EXPECT_FALSE(inv.provider);
  EXPECT_EQ(inv.owner, "ops");
  ASSERT_EQ(inv.usages.size(), 2u);  // duplicates kept as they come
  EXPECT_FALSE(inv.usages[0].project_name);
  EXPECT_FALSE(inv.usages[0].last_seen);
  EXPECT_EQ(inv.links[0].url, "https://d");
  ASSERT_EQ(inv.party_links.size(), 2u);
  EXPECT_FALSE(inv.party_links[0].primary);
  // A role may be stored as a plain string or as an object with a null payload; {"billing":null}
  // reads as Billing.
  EXPECT_EQ(inv.party_links[1].role, proto::SecretPartyRole::Billing);
  EXPECT_TRUE(inv.party_links[1].primary);
  EXPECT_TRUE(inv.project_ids.empty());
}

TEST(StoredInventoryTest, RefusesMalformedInventories) {
  struct Case {
    const char* member;
    // A piece of the expected message, enough to show that the read failed for the intended reason
    // without fixing the full wording.
    const char* part;
  };
  // An explicit null is refused for the inventory and for project_ids, although leaving the
  // inventory out is fine. Role names are case-sensitive, so "Owner" is an unknown variant.
  const Case cases[] = {
      {R"("inventory":null)", "invalid type"},
      {R"("inventory":{"usages":[{"env":"prod"}]})", "platform"},
      {R"("inventory":{"links":[{"label":"Docs"}]})", "url"},
      {R"("inventory":{"party_links":[{"party_id":"p","role":"Owner"}]})", "unknown variant"},
      {R"("inventory":{"project_ids":null})", "invalid type"},
  };
  for (const auto& c : cases) {
    auto b = read(c.member);
    ASSERT_FALSE(b) << c.member;
    EXPECT_EQ(b.error().kind(), VaultError::Kind::Serialization);
    EXPECT_NE(b.error().message().find(c.part), std::string::npos) << c.member << " -> " << b.error().message();
  }
}

TEST(StoredInventoryTest, WritesOnlyWhatIsThere) {
  VaultSecretBody b;
  b.name = "s";
  b.created_at = "2026-01-01T00:00:00Z";
  EXPECT_EQ(std::string(write_secret_body(b).view()).find("inventory"), std::string::npos);
  b.inventory.usages.push_back(proto::UsageRef{"github"});
  b.inventory.party_links.push_back(proto::SecretPartyLink{"p", proto::SecretPartyRole::Owner});
  const std::string text(write_secret_body(b).view());
  // Absent optionals and empty lists leave no key behind, while a false primary is still written
  // out.
  EXPECT_NE(text.find(R"("inventory":{"usages":[{"platform":"github"}],)"
                      R"("party_links":[{"party_id":"p","role":"owner","primary":false}]})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tresk::vault
