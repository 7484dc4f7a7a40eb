/*
 * Checks the inventory records and their patch as JSON, together with the keys that identify
 * usages and party links. The round-trip cases build a value, compare its exact text from to_json,
 * then read that text back with from_json and expect an equal value. The reading cases pin which
 * inputs are refused and, for several, the exact message. Presence carries meaning: an optional
 * holding an empty string counts as set, while a JSON null for an optional reads as not set.
 */
#include "tresk/proto/inventory.hpp"

#include <gtest/gtest.h>

#include "tresk/base/json.hpp"

namespace tresk::proto {
namespace {

using base::json::from_json;
using base::json::to_json;

// Emptiness asks whether a field is set, not whether its text is blank, and the writer follows the
// same rule: provider set to "" still produces its key.
TEST(SecretInventory, EmptinessIsPresenceOnly) {
  SecretInventory inv;
  EXPECT_TRUE(inv.is_empty());
  EXPECT_EQ(to_json(inv), "{}");
  inv.provider = "";
  EXPECT_FALSE(inv.is_empty());
  EXPECT_EQ(to_json(inv), R"({"provider":""})");
  SecretInventory ids;
  ids.project_ids = {"p"};
  EXPECT_FALSE(ids.is_empty());
}

// Fields are filled in a different order from the expected text, so the key order must come from
// the type and not from the assignments. The party link without linked_at writes no such key, yet
// primary is written even when false.
TEST(SecretInventory, WritesKeysInDeclarationOrder) {
  SecretInventory inv;
  inv.project_ids = {"p1"};
  inv.owner = "ops";
  inv.provider = "stripe";
  inv.links.push_back(NamedLink{"Logs", "https://logs"});
  inv.party_links.push_back(SecretPartyLink{"p-1", SecretPartyRole::Billing, false, std::nullopt});
  inv.usages.push_back(UsageRef{"vercel"});
  EXPECT_EQ(to_json(inv),
            R"({"provider":"stripe","owner":"ops","usages":[{"platform":"vercel"}],)"
            R"("links":[{"label":"Logs","url":"https://logs"}],)"
            R"("party_links":[{"party_id":"p-1","role":"billing","primary":false}],"project_ids":["p1"]})");
  auto back = from_json<SecretInventory>(to_json(inv));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, inv);
}

TEST(SecretInventory, Reading) {
  // null leaves both optionals unset, and the unknown key is skipped together with its array
  // value.
  auto nulls = from_json<SecretInventory>(R"({"provider":null,"owner":null,"extra":[1,2]})");
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(nulls->is_empty());
  // Lists differ from optionals: they may be missing, but null or an object in their place is an
  // error.
  EXPECT_FALSE(from_json<SecretInventory>(R"({"usages":null})"));
  EXPECT_FALSE(from_json<SecretInventory>(R"({"links":{}})"));
  // A repeated key is refused instead of letting the last value win.
  EXPECT_FALSE(from_json<SecretInventory>(R"({"owner":"a","owner":"b"})"));
  auto bad = from_json<SecretInventory>("null");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: null, expected struct SecretInventory");
  auto no_platform = from_json<SecretInventory>(R"({"usages":[{"project_id":"x"}]})");
  ASSERT_FALSE(no_platform);
  EXPECT_EQ(no_platform.error().message, "missing field `platform`");

  // The limits belong to the merge, not to the reader.
  std::string many = R"({"usages":[)";
  // The separator is empty before the first element and a comma afterwards, which keeps the array
  // valid JSON.
  for (int i = 0; i < 40; ++i) many += std::string(i ? "," : "") + R"({"platform":"p)" + std::to_string(i) + "\"}";
  many += "]}";
  auto forty = from_json<SecretInventory>(many);
  ASSERT_TRUE(forty) << forty.error().to_string();
  EXPECT_EQ(forty->usages.size(), 40u);
}

// The key has the form platform:project:env in lower case. The project part is project_id when
// present, otherwise project_name, otherwise empty. In the first row "GitHub ", id "Org/Repo" and
// env "CI" give github:org/repo:ci and the name "Other" is ignored; without the id the key becomes
// github:other:ci. The url does not take part.
TEST(UsageRef, KeyTable) {
  struct Case {
    UsageRef usage;
    std::string_view key;
  };
  const Case cases[] = {
      {UsageRef{"GitHub ", "Other", "Org/Repo", std::nullopt, "CI"}, "github:org/repo:ci"},
      {UsageRef{"GitHub ", "Other", std::nullopt, std::nullopt, "CI"}, "github:other:ci"},
      {UsageRef{"github"}, "github::"},
      {UsageRef{"Vercel", " Web ", std::nullopt, "https://x", "Production"}, "vercel:web:production"},
      {UsageRef{"vercel", "WEB", std::nullopt, std::nullopt, "production"}, "vercel:web:production"},
      // A present project_id wins even when empty.
      {UsageRef{"x", "Name", "", std::nullopt, std::nullopt}, "x::"},
      // Separators inside parts are not escaped.
      {UsageRef{"a:b", "c", std::nullopt, std::nullopt, std::nullopt}, "a:b:c:"},
      // Unicode trimming and full lower-casing.
      {UsageRef{"\xe2\x80\x83Stra\xc3\x9f" "E\xc2\xa0", std::nullopt, "\xc4\xb0", std::nullopt, std::nullopt},
       "stra\xc3\x9f" "e:i\xcc\x87:"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.usage.key(), c.key);
}

TEST(UsageRef, Json) {
  EXPECT_EQ(to_json(UsageRef{"vercel"}), R"({"platform":"vercel"})");
  const UsageRef full{"vercel", "web", "p1", "https://x", "prod", "t1", "t2"};
  EXPECT_EQ(to_json(full),
            R"({"platform":"vercel","project_name":"web","project_id":"p1","url":"https://x","env":"prod",)"
            R"("first_seen":"t1","last_seen":"t2"})");
  auto nulls = from_json<UsageRef>(R"({"platform":"x","url":null,"env":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, UsageRef{"x"});
  EXPECT_FALSE(from_json<UsageRef>(R"({"project_name":"x"})"));
}

// Links share a key when role and normalized party id agree: "P-1 " and "p-1" match as owners
// although primary and linked_at differ. The JSON still writes the id as entered, trailing space
// included.
TEST(SecretPartyLink, KeyAndJson) {
  const SecretPartyLink a{"P-1 ", SecretPartyRole::Owner, true, "t"};
  const SecretPartyLink b{"p-1", SecretPartyRole::Owner, false, std::nullopt};
  const SecretPartyLink c{"p-1", SecretPartyRole::Billing, false, std::nullopt};
  EXPECT_EQ(a.key(), b.key());
  EXPECT_NE(b.key(), c.key());
  EXPECT_EQ(to_json(b), R"({"party_id":"p-1","role":"owner","primary":false})");
  EXPECT_EQ(to_json(a), R"({"party_id":"P-1 ","role":"owner","primary":true,"linked_at":"t"})");

  // A missing primary means false, but an explicit null for it is refused at the end of this test.
  auto no_primary = from_json<SecretPartyLink>(R"({"party_id":"p","role":"contact"})");
  ASSERT_TRUE(no_primary);
  EXPECT_FALSE(no_primary->primary);
  EXPECT_FALSE(no_primary->linked_at);
  auto owner = from_json<SecretPartyLink>(R"({"party_id":"p","role":"Owner"})");
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().message,
            "unknown variant `Owner`, expected one of `account`, `owner`, `billing`, `technical`, `security`, "
            "`contact`");
  EXPECT_FALSE(from_json<SecretPartyLink>(R"({"party_id":"p","role":"admin"})"));
  EXPECT_FALSE(from_json<SecretPartyLink>(R"({"party_id":"p","role":1})"));
  auto no_role = from_json<SecretPartyLink>(R"({"party_id":"p"})");
  ASSERT_FALSE(no_role);
  EXPECT_EQ(no_role.error().message, "missing field `role`");
  EXPECT_FALSE(from_json<SecretPartyLink>(R"({"party_id":"p","role":"owner","primary":null})"));
}

TEST(InventoryPatch, Json) {
  auto empty = from_json<InventoryPatch>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_noop());
  EXPECT_EQ(*empty, InventoryPatch{});

  // The seven clear flags are written even when false, while unset values and empty lists are left
  // out.
  InventoryPatch clear_owner;
  clear_owner.clear_owner = true;
  EXPECT_EQ(to_json(clear_owner),
            R"({"clear_provider":false,"clear_provider_account":false,"clear_client":false,"clear_project":false,)"
            R"("clear_dashboard_url":false,"clear_runbook_url":false,"clear_owner":true})");

  InventoryPatch full;
  full.provider = "p";
  full.owner = "o";
  full.add_usages.push_back(UsageRef{"x"});
  full.remove_usage_keys = {"x::"};
  full.add_links.push_back(NamedLink{"L", "https://l"});
  full.remove_link_labels = {"l"};
  full.add_party_links.push_back(SecretPartyLink{"p", SecretPartyRole::Security, true, std::nullopt});
  full.remove_party_link_ids = {"q"};
  full.add_project_ids = {"a"};
  full.remove_project_ids = {"b"};
  EXPECT_EQ(to_json(full),
            R"({"provider":"p","clear_provider":false,"clear_provider_account":false,"clear_client":false,)"
            R"("clear_project":false,"clear_dashboard_url":false,"clear_runbook_url":false,"owner":"o",)"
            R"("clear_owner":false,"add_usages":[{"platform":"x"}],"remove_usage_keys":["x::"],)"
            R"("add_links":[{"label":"L","url":"https://l"}],"remove_link_labels":["l"],)"
            R"("add_party_links":[{"party_id":"p","role":"security","primary":true}],)"
            R"("remove_party_link_ids":["q"],"add_project_ids":["a"],"remove_project_ids":["b"]})");
  auto back = from_json<InventoryPatch>(to_json(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);

  // List elements must be complete records themselves, so one usage without a platform or one
  // party link without a role fails the whole patch.
  EXPECT_FALSE(from_json<InventoryPatch>(R"({"add_usages":[{"url":"https://x"}]})"));
  EXPECT_FALSE(from_json<InventoryPatch>(R"({"add_party_links":[{"party_id":"p"}]})"));
  EXPECT_FALSE(from_json<InventoryPatch>(R"({"clear_owner":null})"));
  EXPECT_FALSE(from_json<InventoryPatch>(R"({"add_project_ids":null})"));
  auto nulls = from_json<InventoryPatch>(R"({"owner":null,"unknown":true})");
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(nulls->is_noop());
  auto wrong = from_json<InventoryPatch>("[1]");
  ASSERT_FALSE(wrong);
  auto str = from_json<InventoryPatch>(R"("x")");
  ASSERT_FALSE(str);
  EXPECT_EQ(str.error().message, "invalid type: string \"x\", expected struct InventoryPatch");
}

// Resetting p between checks leaves a single change in each, so a field that is_noop overlooked
// could not hide behind another.
TEST(InventoryPatch, IsNoop) {
  EXPECT_TRUE(InventoryPatch{}.is_noop());
  InventoryPatch p;
  p.clear_owner = true;
  EXPECT_FALSE(p.is_noop());
  p = {};
  // Setting an empty string is still a change, distinct from leaving provider unset.
  p.provider = "";
  EXPECT_FALSE(p.is_noop());
  p = {};
  p.remove_project_ids = {"x"};
  EXPECT_FALSE(p.is_noop());
  p = {};
  p.add_party_links.push_back(SecretPartyLink{"p"});
  EXPECT_FALSE(p.is_noop());
}

}  // namespace
}  // namespace tresk::proto
