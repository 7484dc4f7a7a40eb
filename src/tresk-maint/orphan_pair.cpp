/*
 * Finds live secrets that hold only an identity and the live secret each belongs with, by
 * comparing the stems of their names. Candidate pairings from all rows are collected first, and a
 * pairing is kept when both its members occur in no other candidate. Results name secrets by their
 * index in the input span.
 */
#include "tresk/maint/detectors/orphan_pair.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ascii.hpp"

namespace tresk::maint::completeness {
namespace {

struct PairRow {
  std::array<std::string_view, 4> identity;
  std::array<std::string_view, 6> secret;
  std::string_view field;
};

constexpr std::array<PairRow, 4> kRows{{
    {{"USERNAME", "USER", "LOGIN", "EMAIL"}, {"PASSWORD", "PASS", "PASSWD", "PWD", "API_TOKEN", "TOKEN"}, "username"},
    {{"ACCESS_KEY_ID"}, {"SECRET_ACCESS_KEY", "SECRET_KEY"}, "access_key_id"},
    {{"CLIENT_ID"}, {"CLIENT_SECRET"}, "client_id"},
    {{"APP_ID"}, {"APP_SECRET"}, "app_id"},
}};

// The stem of `key` when it ends in "_" + one of `suffixes`.
template <std::size_t N>
std::optional<std::string_view> stem_of(std::string_view key, const std::array<std::string_view, N>& suffixes) {
  // The first suffix that fits wins, so order in the table matters: API_TOKEN stands before TOKEN,
  // and "APP_API_TOKEN" gives the stem "APP", not "APP_API".
  for (auto suffix : suffixes) {
    if (suffix.empty() || key.size() < suffix.size() + 2) continue;
    const auto cut = key.size() - suffix.size();
    if (key.substr(cut) == suffix && key[cut - 1] == '_') return key.substr(0, cut - 1);
  }
  return std::nullopt;
}

bool has_field(const proto::SecretMeta& meta, std::string_view slug) {
  for (const auto& f : meta.fields) {
    if (f.name == slug) return true;
  }
  return false;
}

}  // namespace

std::vector<OrphanPair> find_orphan_pairs(std::span<const proto::SecretMeta> secrets) {
  std::vector<std::string> keys;
  keys.reserve(secrets.size());
  // keys[i] belongs to secrets[i]. The stems below are views into these strings, so keys must not
  // change while they are in use.
  for (const auto& s : secrets) keys.push_back(ascii::name_key(s.name));
  const auto live = [&](std::size_t i) { return !secrets[i].deleted_at.has_value(); };

  struct Candidate {
    std::size_t orphan;
    std::size_t target;
    std::size_t row;
  };
  std::vector<Candidate> candidates;
  for (std::size_t row = 0; row < kRows.size(); ++row) {
    for (std::size_t i = 0; i < secrets.size(); ++i) {
      if (!live(i)) continue;
      const auto stem = stem_of(keys[i], kRows[row].identity);
      if (!stem) continue;
      for (std::size_t j = 0; j < secrets.size(); ++j) {
        if (j == i || !live(j)) continue;
        if (auto other = stem_of(keys[j], kRows[row].secret); other && *other == *stem) {
          candidates.push_back({i, j, row});
        }
      }
    }
  }
  // A secret in more than one pairing is ambiguous; so is one that is the
  // secret half of one pairing and the identity half of another.
  const auto uses = [&](std::size_t index) {
    std::size_t n = 0;
    for (const auto& c : candidates) n += (c.orphan == index) + (c.target == index);
    return n;
  };
  std::vector<OrphanPair> pairs;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    for (const auto& c : candidates) {
      if (c.orphan != i) continue;
      // DB_USER and DB_EMAIL beside one DB_PASSWORD make two candidates with the same target, so
      // its count is 2 and both are dropped.
      if (uses(c.orphan) != 1 || uses(c.target) != 1) continue;
      const auto field = kRows[c.row].field;
      // This test comes after the counting, so a pairing refused here still makes its members
      // ambiguous for others.
      if (!secrets[c.orphan].fields.empty() || has_field(secrets[c.target], field)) continue;
      pairs.push_back({c.orphan, c.target, std::string(field), proto::FieldKind::Text});
    }
  }
  return pairs;
}

}  // namespace tresk::maint::completeness
