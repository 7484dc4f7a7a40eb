/*
 * Exercises the inventory merge through InventoryPatch::merge_into and, in the last test, its
 * normalisers directly. Tests fill a patch, often inside a lambda, merge it into an empty or
 * prepared inventory at the fixed time kNow, and compare the resulting fields or the error text.
 * Errors are compared as whole strings, so rewording a message or moving a limit in the merge
 * shows up here. Several tests also pin the order of the steps: clear before value, removal before
 * addition, and entry checks before count checks.
 */
#include "tresk/proto/inventory_merge.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tresk::proto {
namespace {

constexpr std::string_view kNow = "2026-06-01T12:00:00Z";
constexpr std::string_view kLastYear = "2025-06-01T12:00:00Z";

// Takes a string and not a char, so that a multi-byte UTF-8 character can be repeated whole.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The default inventory is empty, so a test that passes only a patch sees nothing but what the
// patch put in. `p` is an lvalue here, which selects the const& overload and lets a test merge one
// patch several times.
std::expected<SecretInventory, std::string> merge(const InventoryPatch& p, SecretInventory inv = {}) {
  return p.merge_into(std::move(inv), kNow);
}

// An unexpected success comes back as `<merged>`, so it shows up as a plain string mismatch and
// error() is not read from a result that has none.
std::string merge_error(const InventoryPatch& p, SecretInventory inv = {}) {
  auto r = merge(p, std::move(inv));
  return r ? std::string("<merged>") : r.error();
}

// Turns the filling of a patch into an expression, so that it can stand in a table row or a call
// argument.
InventoryPatch patch(const std::function<void(InventoryPatch&)>& set) {
  InventoryPatch p;
  set(p);
  return p;
}

TEST(InventoryMerge, ScalarsAreTrimmedAndProviderLowerCased) {
  auto r = merge(patch([](InventoryPatch& p) {
    p.provider = " MyProvider ";
    p.provider_account = "  Team-42 ";
    // The literal is in two pieces to end the hex escape at `a0`; in one piece, the `A` and `c` of
    // `Acme` would be read as further hex digits.
    p.client = "\xc2\xa0" "Acme\t";  // no-break space and tab count as white space
    p.project = "Shop";
    p.owner = "Ops Team";
    // Only the outer spaces go; the capital in the host must survive, since URLs are not
    // lower-cased.
    p.dashboard_url = " https://Console.example/x ";
    p.runbook_url = "http://wiki/Rotate";
  }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->provider, "myprovider");
  EXPECT_EQ(r->provider_account, "Team-42");
  EXPECT_EQ(r->client, "Acme");
  EXPECT_EQ(r->project, "Shop");
  EXPECT_EQ(r->owner, "Ops Team");
  EXPECT_EQ(r->dashboard_url, "https://Console.example/x");
  EXPECT_EQ(r->runbook_url, "http://wiki/Rotate");
}

TEST(InventoryMerge, ClearWinsAndAbsentKeeps) {
  SecretInventory stored;
  stored.owner = "bob";
  stored.client = "acme";
  stored.provider = "aws";
  auto r = merge(patch([](InventoryPatch& p) {
                   // Either value would be refused without its flag, one as blank and the other as
                   // 121 characters against a limit of 120. The merge succeeds because a clear
                   // skips normalisation. Provider has neither value nor flag and so keeps `aws`.
                   p.owner = "   ";
                   p.clear_owner = true;
                   p.client = std::string(121, 'c');
                   p.clear_client = true;
                 }),
                 stored);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->owner);
  EXPECT_FALSE(r->client);
  EXPECT_EQ(r->provider, "aws");
}

TEST(InventoryMerge, ScalarFailures) {
  struct Case {
    const char* what;
    InventoryPatch p;
    std::string_view error;
  };
  const std::string two_byte_600 = repeat("\xc3\xa9", 300);
  const Case cases[] = {
      {"blank owner", patch([](InventoryPatch& p) { p.owner = "   "; }),
       "owner cannot be set to an empty value (use the clear flag instead)"},
      {"empty provider", patch([](InventoryPatch& p) { p.provider = ""; }),
       "provider cannot be set to an empty value (use the clear flag instead)"},
      {"long client", patch([](InventoryPatch& p) { p.client = std::string(121, 'c'); }),
       "client exceeds 120 characters"},
      {"long provider", patch([](InventoryPatch& p) { p.provider = std::string(121, 'p'); }),
       "provider exceeds 120 characters"},
      {"ftp url", patch([](InventoryPatch& p) { p.dashboard_url = "ftp://host"; }),
       "dashboard_url must be an http(s) URL"},
      {"upper scheme", patch([](InventoryPatch& p) { p.dashboard_url = "HTTPS://host"; }),
       "dashboard_url must be an http(s) URL"},
      {"blank url", patch([](InventoryPatch& p) { p.runbook_url = " "; }), "runbook_url cannot be empty"},
      {"600-byte url", patch([&](InventoryPatch& p) { p.dashboard_url = "https://" + two_byte_600; }),
       "dashboard_url exceeds 512 characters"},
      {"javascript url", patch([](InventoryPatch& p) { p.runbook_url = "javascript:alert(1)"; }),
       "runbook_url must be an http(s) URL"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_error(c.p), c.error) << c.what;
}

TEST(InventoryMerge, LimitsAreInclusive) {
  EXPECT_TRUE(merge(patch([](InventoryPatch& p) { p.provider = std::string(120, 'P'); })));
  // 120 characters of U+0130, whose lower-case form is two characters each.
  auto dotted = merge(patch([](InventoryPatch& p) { p.provider = repeat("\xc4\xb0", 120); }));
  // The limit applies before lower-casing. The stored result has 240 characters and would be
  // refused if it were measured afterwards.
  ASSERT_TRUE(dotted) << dotted.error();
  EXPECT_EQ(dotted->provider, repeat("i\xcc\x87", 120));
  // Characters, not bytes: 120 two-byte characters pass.
  EXPECT_TRUE(merge(patch([](InventoryPatch& p) { p.owner = repeat("\xc3\xa9", 120); })));
  EXPECT_TRUE(merge(patch([](InventoryPatch& p) { p.dashboard_url = "https://" + std::string(504, 'a'); })));
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.dashboard_url = "https://" + std::string(505, 'a'); })),
            "dashboard_url exceeds 512 characters");
  // Nothing after the scheme is required.
  EXPECT_TRUE(merge(patch([](InventoryPatch& p) { p.dashboard_url = "https://"; })));
}

TEST(InventoryMerge, UsagesAreNormalisedAndStamped) {
  auto r = merge(patch([](InventoryPatch& p) {
    // The blank project_id and url must come out absent and not as empty strings, and both 1999
    // times must give way to kNow.
    p.add_usages.push_back(UsageRef{" Vercel ", " Web ", "  ", "   ", " Production ", "1999-01-01T00:00:00Z",
                                    "1999-01-01T00:00:00Z"});
  }));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->usages.size(), 1u);
  const UsageRef& u = r->usages[0];
  EXPECT_EQ(u.platform, "vercel");
  EXPECT_EQ(u.project_name, "Web");
  EXPECT_FALSE(u.project_id);
  EXPECT_FALSE(u.url);
  EXPECT_EQ(u.env, "production");
  EXPECT_EQ(u.first_seen, kNow);
  EXPECT_EQ(u.last_seen, kNow);
}

TEST(InventoryMerge, UsageFailures) {
  struct Case {
    UsageRef usage;
    std::string_view error;
  };
  // The optional fields have rows for length or scheme but none for blank input, because a blank
  // one counts as absent and does not fail. The platform is required, so blank is an error there.
  const Case cases[] = {
      {UsageRef{"  "}, "platform cannot be set to an empty value (use the clear flag instead)"},
      {UsageRef{std::string(121, 'p')}, "platform exceeds 120 characters"},
      {UsageRef{"p", std::string(121, 'n')}, "project_name exceeds 120 characters"},
      {UsageRef{"p", std::nullopt, std::string(121, 'i')}, "project_id exceeds 120 characters"},
      {UsageRef{"p", std::nullopt, std::nullopt, std::nullopt, std::string(121, 'e')}, "env exceeds 120 characters"},
      {UsageRef{"p", std::nullopt, std::nullopt, "ftp://x"}, "usage url must be an http(s) URL"},
      {UsageRef{"p", std::nullopt, std::nullopt, "https://" + std::string(600, 'u')},
       "usage url exceeds 512 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_error(patch([&](InventoryPatch& p) { p.add_usages.push_back(c.usage); })), c.error);
  }
}

TEST(InventoryMerge, SameUsageTwiceInOnePatchLeavesOne) {
  // Both entries have the key `github:repo:`, so the second finds the one just pushed and updates
  // it. Its spelling `repo` and its url replace what the first one gave.
  auto r = merge(patch([](InventoryPatch& p) {
    p.add_usages.push_back(UsageRef{"github", "Repo"});
    p.add_usages.push_back(UsageRef{"GitHub", "repo", std::nullopt, "https://gh"});
  }));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->usages.size(), 1u);
  EXPECT_EQ(r->usages[0].project_name, "repo");
  EXPECT_EQ(r->usages[0].url, "https://gh");
  EXPECT_EQ(r->usages[0].first_seen, kNow);
  EXPECT_EQ(r->usages[0].last_seen, kNow);
}

TEST(InventoryMerge, RefreshedUsageKeepsPlatformAndFirstSeen) {
  SecretInventory stored;
  // An unrelated usage in front makes sure that the refreshed one is found by key and not by
  // position.
  stored.usages.push_back(UsageRef{"other"});
  stored.usages.push_back(UsageRef{"vercel", "Web", "p1", "https://old", std::nullopt, std::string(kLastYear),
                                   std::string(kLastYear)});
  // The stored key is `vercel:p1:`, built from the id although a name is present. The patch gives
  // `Vercel` and `P1`, which fold to the same key, so the two match without a project_name in the
  // patch.
  auto r = merge(patch([](InventoryPatch& p) { p.add_usages.push_back(UsageRef{"Vercel", std::nullopt, "P1"}); }),
                 stored);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->usages.size(), 2u);
  const UsageRef& u = r->usages[1];
  EXPECT_EQ(u.platform, "vercel");
  // The patch's fields replace the stored ones as a whole: the id takes its new spelling, and the
  // name and url that the patch leaves out are gone.
  EXPECT_EQ(u.project_id, "P1");
  EXPECT_FALSE(u.project_name);
  EXPECT_FALSE(u.url);
  EXPECT_EQ(u.first_seen, kLastYear);
  EXPECT_EQ(u.last_seen, kNow);

  // A stored usage without first_seen gets one on refresh.
  SecretInventory bare;
  bare.usages.push_back(UsageRef{"x"});
  auto b = merge(patch([](InventoryPatch& p) { p.add_usages.push_back(UsageRef{"X"}); }), bare);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->usages[0].platform, "x");
  EXPECT_EQ(b->usages[0].first_seen, kNow);
}

TEST(InventoryMerge, UsageRemovalByKey) {
  SecretInventory stored;
  stored.usages.push_back(UsageRef{"vercel", "web", std::nullopt, std::nullopt, "prod", std::string(kLastYear)});
  stored.usages.push_back(UsageRef{"github"});
  // The removal entry is trimmed and lower-cased as one string and becomes `vercel:web:prod`, the
  // key of the first stored usage.
  auto removed = merge(patch([](InventoryPatch& p) { p.remove_usage_keys = {"  VERCEL:WEB:PROD "}; }), stored);
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->usages.size(), 1u);
  EXPECT_EQ(removed->usages[0].platform, "github");

  // Since removal runs first, the re-added usage counts as new: it lands behind github, and its
  // first_seen is kNow and not the stored time from last year.
  auto readded = merge(patch([](InventoryPatch& p) {
                         p.remove_usage_keys = {"vercel:web:prod"};
                         p.add_usages.push_back(UsageRef{"vercel", "web", std::nullopt, std::nullopt, "prod"});
                       }),
                       stored);
  ASSERT_TRUE(readded);
  ASSERT_EQ(readded->usages.size(), 2u);
  EXPECT_EQ(readded->usages[0].platform, "github");
  EXPECT_EQ(readded->usages[1].first_seen, kNow);
}

TEST(InventoryMerge, Links) {
  auto r = merge(patch([](InventoryPatch& p) {
    p.add_links.push_back(NamedLink{"Logs", "https://a"});
    p.add_links.push_back(NamedLink{" logs ", "https://b"});
  }));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->links.size(), 1u);
  // One link remains because the labels differ only in case and outer spaces, and both its label
  // and its url come from the later addition.
  EXPECT_EQ(r->links[0], (NamedLink{"logs", "https://b"}));

  SecretInventory stored;
  // Stored labels are normalised for the comparison too, so `DOCS` matches this one despite its
  // spaces.
  stored.links.push_back(NamedLink{" Docs ", "https://d"});
  stored.links.push_back(NamedLink{"Keep", "https://k"});
  auto removed = merge(patch([](InventoryPatch& p) { p.remove_link_labels = {"DOCS"}; }), stored);
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->links.size(), 1u);
  EXPECT_EQ(removed->links[0].label, "Keep");

  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_links.push_back(NamedLink{"L", "  "}); })),
            "link url cannot be empty");
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_links.push_back(NamedLink{" ", "https://x"}); })),
            "link label cannot be set to an empty value (use the clear flag instead)");
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_links.push_back(NamedLink{std::string(121, 'l'), "https://x"}); })),
            "link label exceeds 120 characters");
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_links.push_back(NamedLink{"L", "mailto:x"}); })),
            "link url must be an http(s) URL");
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) {
              p.add_links.push_back(NamedLink{"L", "https://" + std::string(505, 'x')});
            })),
            "link url exceeds 512 characters");
}

TEST(InventoryMerge, PartyLinks) {
  const std::string last_week = "2026-05-25T00:00:00Z";
  SecretInventory stored;
  stored.party_links.push_back(SecretPartyLink{"p-1", SecretPartyRole::Owner, false, last_week});

  auto updated = merge(patch([](InventoryPatch& p) {
                         // Id and role both match the stored link, so only `primary` changes; the
                         // patch's spelling ` P-1 ` and its linked_at `x` are ignored.
                         p.add_party_links.push_back(SecretPartyLink{" P-1 ", SecretPartyRole::Owner, true, "x"});
                       }),
                       stored);
  ASSERT_TRUE(updated);
  ASSERT_EQ(updated->party_links.size(), 1u);
  EXPECT_EQ(updated->party_links[0], (SecretPartyLink{"p-1", SecretPartyRole::Owner, true, last_week}));

  // The role is part of the key, so Billing for the same party becomes a second link beside Owner.
  // The new link keeps the capital in `P-1`, and without a linked_at it is stamped with kNow.
  auto added = merge(patch([](InventoryPatch& p) {
                       p.add_party_links.push_back(SecretPartyLink{" P-1 ", SecretPartyRole::Billing});
                       p.add_party_links.push_back(SecretPartyLink{"P-2", SecretPartyRole::Contact, false, "given"});
                     }),
                     stored);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->party_links.size(), 3u);
  EXPECT_EQ(added->party_links[1], (SecretPartyLink{"P-1", SecretPartyRole::Billing, false, std::string(kNow)}));
  // The text is not checked as a time but passed through as given.
  EXPECT_EQ(added->party_links[2].linked_at, "given");

  // Starts from the three links above. One id removes both the Owner link stored as `p-1` and the
  // Billing link stored as `P-1`.
  auto removed = merge(patch([](InventoryPatch& p) { p.remove_party_link_ids = {"P-1"}; }), *added);
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->party_links.size(), 1u);
  EXPECT_EQ(removed->party_links[0].party_id, "P-2");

  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_party_links.push_back(SecretPartyLink{" "}); })),
            "party link requires a party_id");
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) {
              p.add_party_links.push_back(SecretPartyLink{std::string(201, 'p')});
            })),
            "party_id exceeds 200 characters");
  // Exactly 200 characters still pass; ids have a higher limit than the 120 of the text fields.
  EXPECT_TRUE(merge(patch([](InventoryPatch& p) { p.add_party_links.push_back(SecretPartyLink{std::string(200, 'p')}); })));
}

TEST(InventoryMerge, ProjectIds) {
  auto r = merge(patch([](InventoryPatch& p) { p.add_project_ids = {" ABC ", "abc", "Def"}; }));
  ASSERT_TRUE(r);
  // `abc` folds to the same id as the trimmed `ABC` before it and is skipped, so the first
  // spelling stays.
  EXPECT_EQ(r->project_ids, (std::vector<std::string>{"ABC", "Def"}));
  auto removed = merge(patch([](InventoryPatch& p) { p.remove_project_ids = {" def"}; }), *r);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->project_ids, (std::vector<std::string>{"ABC"}));
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_project_ids = {"\t"}; })),
            "project link requires a project id");
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.add_project_ids = {std::string(201, 'x')}; })),
            "project id exceeds 200 characters");
}

TEST(InventoryMerge, CountLimitsFailTheWholeMerge) {
  struct Case {
    const char* what;
    // Adds an entry made unique by its index. Equal entries would be merged into one and the list
    // would not grow with each call.
    std::function<void(InventoryPatch&, int)> add;
    int allowed;
    std::string_view error;
  };
  const Case cases[] = {
      {"usages", [](InventoryPatch& p, int i) { p.add_usages.push_back(UsageRef{"p" + std::to_string(i)}); }, 32,
       "too many usages (max 32)"},
      {"links",
       [](InventoryPatch& p, int i) { p.add_links.push_back(NamedLink{"l" + std::to_string(i), "https://x"}); }, 16,
       "too many links (max 16)"},
      {"party links",
       [](InventoryPatch& p, int i) { p.add_party_links.push_back(SecretPartyLink{"p" + std::to_string(i)}); }, 24,
       "too many party links (max 24)"},
      {"project ids", [](InventoryPatch& p, int i) { p.add_project_ids.push_back("p" + std::to_string(i)); }, 16,
       "too many project links (max 16)"},
  };
  for (const Case& c : cases) {
    InventoryPatch p;
    // A valid change travels with the lists, yet once the count is exceeded the merge returns only
    // the error, so this change is not applied on its own.
    p.owner = "changed";
    for (int i = 0; i < c.allowed; ++i) c.add(p, i);
    EXPECT_TRUE(merge(p)) << c.what;
    // The index c.allowed has not been used yet, so this entry is distinct and takes the list one
    // over its limit.
    c.add(p, c.allowed);
    EXPECT_EQ(merge_error(p), c.error) << c.what;
  }
}

TEST(InventoryMerge, OverfullStoredListFailsEveryPatchUntilShrunk) {
  SecretInventory stored;
  // 20 links are four more than a merge accepts, a state that only a stored inventory can bring
  // in.
  for (int i = 0; i < 20; ++i) stored.links.push_back(NamedLink{"l" + std::to_string(i), "https://x"});
  EXPECT_EQ(merge_error(patch([](InventoryPatch& p) { p.owner = "x"; }), stored), "too many links (max 16)");
  // Even a patch without any change runs the count checks.
  EXPECT_EQ(merge_error(InventoryPatch{}, stored), "too many links (max 16)");
  // The count is taken after the removals, so dropping four of 20 leaves exactly 16; `L3` matches
  // the stored `l3`.
  auto shrunk = merge(patch([](InventoryPatch& p) { p.remove_link_labels = {"l0", "l1", "l2", "L3"}; }), stored);
  ASSERT_TRUE(shrunk) << shrunk.error();
  EXPECT_EQ(shrunk->links.size(), 16u);
}

TEST(InventoryMerge, StoredEntriesAreNotRechecked) {
  SecretInventory stored;
  // In a patch, an owner of 500 characters would be refused and the two equal usages would become
  // one. Stored, they survive, because the merge normalises only what the patch brings.
  stored.owner = std::string(500, 'o');
  stored.usages.push_back(UsageRef{"dup"});
  stored.usages.push_back(UsageRef{"dup"});
  auto r = merge(patch([](InventoryPatch& p) { p.provider = "aws"; }), stored);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->owner, stored.owner);
  EXPECT_EQ(r->usages.size(), 2u);
}

TEST(InventoryMerge, FirstFaultInAlgorithmOrderIsReported) {
  // The patch carries three faults at once: a provider that is too long, a blank platform and an
  // ftp link. Taking them away one by one reveals the next, which pins the order scalars, usages,
  // links.
  InventoryPatch p;
  for (int i = 0; i < 4; ++i) p.add_usages.push_back(UsageRef{"ok" + std::to_string(i)});
  p.add_usages.push_back(UsageRef{" "});
  p.provider = std::string(121, 'p');
  p.add_links.push_back(NamedLink{"x", "ftp://x"});
  EXPECT_EQ(merge_error(p), "provider exceeds 120 characters");
  p.provider.reset();
  EXPECT_EQ(merge_error(p), "platform cannot be set to an empty value (use the clear flag instead)");
  // The blank platform was the last usage added, so this leaves the four good ones.
  p.add_usages.pop_back();
  EXPECT_EQ(merge_error(p), "link url must be an http(s) URL");

  // Normalisation of every added entry comes before the count check.
  InventoryPatch q;
  // 33 usages already exceed the limit of 32, yet the blank one behind them is reported, because
  // the count is checked only after the loop over the additions.
  for (int i = 0; i < 33; ++i) q.add_usages.push_back(UsageRef{"u" + std::to_string(i)});
  q.add_usages.push_back(UsageRef{""});
  EXPECT_EQ(merge_error(q), "platform cannot be set to an empty value (use the clear flag instead)");
}

TEST(InventoryMerge, NormalisersDirectly) {
  using namespace inventory_merge;
  EXPECT_EQ(norm_set("  A b ", "f", true), "a b");
  EXPECT_EQ(norm_set("  A b ", "f", false), "A b");
  // The outer value says that the call succeeded and the inner optional that no text was given,
  // hence the two separate checks.
  auto absent = norm_opt(std::string("  "), "f", false);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(norm_url(" http://x ", "u"), "http://x");
  EXPECT_EQ(norm_url("http:/x", "u").error(), "u must be an http(s) URL");
  std::optional<std::string> target = "old";
  ASSERT_TRUE(apply_scalar(target, std::nullopt, false, "f", false));
  EXPECT_EQ(target, "old");
  // With the clear flag set the text is not examined, so even something that is no URL gives
  // success and an empty target.
  ASSERT_TRUE(apply_url(target, std::string("not a url"), true, "u"));
  EXPECT_FALSE(target);
}

}  // namespace
}  // namespace tresk::proto
