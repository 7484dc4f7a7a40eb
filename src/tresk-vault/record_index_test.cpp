// The index of names and texts against a plain model: after any sequence of
// list changes, what it says about names and the text it gives must be what
// a fresh look at the envelopes gives.

#include "record_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tresk/vault/vault.hpp"

namespace tresk::vault::detail {
namespace {

// An envelope whose "name" is read from its bytes, as opening it would; a
// body too short to hold one stands for an envelope that does not open.
VaultRecord envelope(std::mt19937& rng, const std::string& id, std::size_t size) {
  VaultRecord r;
  r.id = id;
  r.wrapped_dek.resize(72);
  for (auto& b : r.wrapped_dek) b = static_cast<std::uint8_t>(rng());
  r.sealed_body.resize(size);
  for (auto& b : r.sealed_body) b = static_cast<std::uint8_t>(rng());
  return r;
}

std::optional<std::string> name_in(const VaultRecord& r) {
  if (r.sealed_body.size() < 40) return std::nullopt;
  // Few distinct names, so that positions share them.
  return "n" + std::to_string(r.sealed_body[30] % 7);
}

bool live_in(const VaultRecord& r) { return r.sealed_body[31] % 3 != 0; }

std::string fresh_array(const std::vector<VaultRecord>& items) {
  if (items.empty()) return "[]";
  std::string scratch;
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(kElementBreak);
    out.append(encode_element(scratch, items[i]));
  }
  out.append(kArrayClose);
  return out;
}

// What a name search over `items` finds when every envelope is opened in
// order; nullopt inside: an envelope that does not open came first.
std::optional<std::optional<std::size_t>> model_first(const std::vector<VaultRecord>& items, const std::string& name,
                                                      bool live_only) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto n = name_in(items[i]);
    if (!n) return std::nullopt;
    if (*n == name && (!live_only || live_in(items[i]))) return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>();
}

// The search a vault makes, over the index alone, opening what is unnamed.
std::optional<std::optional<std::size_t>> index_first(RecordIndex& ix, const std::vector<VaultRecord>& items,
                                                      const std::string& name, bool live_only) {
  std::lock_guard lock(ix.mu);
  ix.sync(items);
  for (;;) {
    std::optional<std::size_t> match;
    if (const auto* at = ix.positions(name)) {
      for (std::size_t i : *at) {
        EXPECT_EQ(ix.at[i].name, name);
        if (!live_only || ix.at[i].live) {
          match = i;
          break;
        }
      }
    }
    if (!ix.unnamed.empty() && (!match || *ix.unnamed.begin() < *match)) {
      const std::size_t i = *ix.unnamed.begin();
      const auto n = name_in(items[i]);
      if (!n) return std::nullopt;
      ix.name(i, *n, live_in(items[i]));
      continue;
    }
    return std::optional<std::optional<std::size_t>>(match);
  }
}

// Every named entry must carry the name of the envelope now at its place.
void expect_names_current(RecordIndex& ix, const std::vector<VaultRecord>& items) {
  std::lock_guard lock(ix.mu);
  ix.sync(items);
  ASSERT_EQ(ix.at.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& e = ix.at[i];
    EXPECT_EQ(e.named, ix.unnamed.count(i) == 0) << i;
    if (!e.named) continue;
    EXPECT_EQ(e.name, name_in(items[i]).value_or("?")) << i;
    EXPECT_EQ(e.live, live_in(items[i])) << i;
  }
}

TEST(RecordIndex, AnySequenceOfChangesAnswersAsAFreshLook) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    RecordList list;
    std::vector<VaultRecord> model;
    int next_id = 0;
    const auto fresh = [&](std::size_t max) {
      // Mostly openable; now and then short (does not open) or tiny.
      const std::size_t size = rng() % 10 == 0 ? rng() % 40 : 40 + rng() % max;
      return envelope(rng, "id-" + std::to_string(next_id++), size);
    };
    for (int step = 0; step < 300; ++step) {
      const unsigned op = rng() % 100;
      if (op < 35 || model.empty()) {
        VaultRecord r = fresh(200);
        model.push_back(r);
        list.push_back(std::move(r));
      } else if (op < 55) {
        const std::size_t i = rng() % model.size();
        // A re-seal under the same id, or (rarely) the very same envelope.
        VaultRecord r = rng() % 8 == 0 ? model[i] : envelope(rng, model[i].id, 40 + rng() % 200);
        model[i] = r;
        list.set(i, std::move(r));
      } else if (op < 65) {
        const std::size_t i = rng() % model.size();
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
        list.erase(i);
      } else if (op < 70) {
        model.pop_back();
        list.pop_back();
      } else if (op < 73) {
        // Reordered, some kept byte for byte (as a restore puts them back).
        std::vector<VaultRecord> all = model;
        std::shuffle(all.begin(), all.end(), rng);
        if (!all.empty() && rng() % 2 == 0) all.back() = fresh(200);
        model = all;
        list.assign(std::move(all));
      } else if (op < 75) {
        // Many changes with no look in between.
        for (int k = 0; k < 70 && !model.empty(); ++k) {
          const std::size_t i = rng() % model.size();
          VaultRecord r = envelope(rng, model[i].id, 40 + rng() % 200);
          model[i] = r;
          list.set(i, std::move(r));
        }
      } else if (op < 77) {
        std::lock_guard lock(list.index().mu);
        list.index().forget_names();
      } else if (op < 90) {
        const std::string name = "n" + std::to_string(rng() % 8);
        const bool live_only = rng() % 2 == 0;
        EXPECT_EQ(index_first(list.index(), list.items(), name, live_only), model_first(model, name, live_only))
            << "step " << step << " " << name;
      } else {
        RecordIndex& ix = list.index();
        std::lock_guard lock(ix.mu);
        ix.sync(list.items());
        ASSERT_EQ(std::string(ix.records_text(list.items())), fresh_array(model)) << "step " << step;
      }
      ASSERT_EQ(list.items(), model);
    }
    expect_names_current(list.index(), list.items());
  }
}

// Changes made before the index first looks (a vault just read) and a move
// of the list are all seen.
TEST(RecordIndex, AListReadBeforeItsIndexOrMovedIsSeenWhole) {
  std::mt19937 rng(7);
  RecordList list;
  std::vector<VaultRecord> model;
  for (int i = 0; i < 5; ++i) model.push_back(envelope(rng, "id-" + std::to_string(i), 60));
  list.assign(model);
  list.set(2, model[2]);
  list.erase(0);
  model.erase(model.begin());
  RecordList moved(std::move(list));
  for (const char* name : {"n0", "n1", "n2", "n3", "n4", "n5", "n6"}) {
    EXPECT_EQ(index_first(moved.index(), moved.items(), name, false), model_first(model, name, false)) << name;
  }
  RecordIndex& ix = moved.index();
  std::lock_guard lock(ix.mu);
  ix.sync(moved.items());
  EXPECT_EQ(std::string(ix.records_text(moved.items())), fresh_array(model));
}

}  // namespace
}  // namespace tresk::vault::detail
