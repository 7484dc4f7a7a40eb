#pragma once
// The secret envelopes' names and file texts, kept in step with the list
// they describe; private to the component.
//
// The list tells the index which positions changed (set), that envelopes
// were appended (push_back) or that positions moved (erase, pop_back,
// assign). Bringing the index in step looks only at those: a changed
// position whose envelope is not the one an entry was made from loses its
// name and text, and after a move every entry is matched again against its
// envelope, by position or by id. An entry answers for an envelope only
// while its id, wrapped key, body length and the body's first and last 24
// bytes (nonce and tag) are the ones it was made from; every seal and wrap
// draws a fresh key and nonce, so a changed envelope never keeps a stale
// name or text.
//
// Only metadata is kept: names, the trashed flag and the envelopes' file
// text (ciphertext and public fields, as in the file), never a value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tresk/vault/records.hpp"

namespace tresk::vault::detail {

// What tells one envelope from another without reading its whole body: its
// id, wrapped key, body length and the body's first and last bytes (the
// nonce and the tag, fresh for every seal and wrap).
struct EnvelopeStamp {
  static constexpr std::size_t kEdge = 24;  // the nonce; the last 16 are the tag
  std::string id;
  Bytes wrapped_dek;
  std::size_t body_size = 0;
  std::array<std::uint8_t, kEdge> head{};
  std::array<std::uint8_t, kEdge> tail{};

  explicit EnvelopeStamp(const VaultRecord& r);
  bool matches(const VaultRecord& r) const;
};

// Matches each of `items` with an entry of `old` made from the same
// envelope: the one at its position first, else the one of its id, never
// one already taken. Calls `use(i, j)` for every position `i` in order, `j`
// the old entry matched or old.size() when there is none; `use` may move
// old[j] away.
template <class Stamp, class Use>
void match_old_entries(std::span<const VaultRecord> items, std::span<Stamp> old, Use&& use) {
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(old.size());
  for (std::size_t j = 0; j < old.size(); ++j) by_id.emplace(old[j].id, j);
  std::vector<bool> taken(old.size());
  const auto reusable = [&](std::size_t j, const VaultRecord& r) {
    return j < old.size() && !taken[j] && old[j].matches(r);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const VaultRecord& r = items[i];
    std::size_t j = i;
    if (!reusable(j, r)) {
      const auto it = by_id.find(r.id);
      j = it == by_id.end() ? old.size() : it->second;
    }
    if (reusable(j, r)) {
      taken[j] = true;
    } else {
      j = old.size();
    }
    use(i, j);
  }
}

struct RecordIndex {
  struct Entry : EnvelopeStamp {
    using EnvelopeStamp::EnvelopeStamp;
    bool named = false;
    bool live = false;
    std::string name;
    // Where the envelope's text stands in `array`, when `has_text`.
    bool has_text = false;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::mutex mu;
  std::vector<Entry> at;  // by position, once in step
  // Positions [0, clean) are as the index last saw them but for `touched`;
  // anything at or after `clean` is new or moved.
  std::size_t clean = 0;
  std::vector<std::size_t> touched;
  // Ascending positions of each known name, and the positions whose name is
  // not known (never opened, or did not open).
  std::unordered_map<std::string, std::vector<std::size_t>, NameHash, std::equal_to<>> by_name;
  std::set<std::size_t> unnamed;
  // The records' array text as the pretty writer puts it in the file; its
  // first `text_held` entries stand in it in order. `text_rebuild`: some
  // entry before that changed, so the array is built again at the next save.
  std::string array = "[]";
  std::size_t text_held = 0;
  bool text_rebuild = false;
  std::string scratch;

  // The list's change notes (the list holds `mu` only for these).
  void note_set(std::size_t i);
  void note_moved_from(std::size_t i);

  // Brings the entries in step with `items`. The caller holds `mu`.
  void sync(std::span<const VaultRecord> items);
  // Remembers the name of position `i` (in step). The caller holds `mu`.
  void name(std::size_t i, std::string name, bool live);
  // Forgets every name; texts stay. The caller holds `mu`.
  void forget_names() noexcept;
  // The ascending positions whose known name is `name`; null when none.
  const std::vector<std::size_t>* positions(std::string_view name) const;
  // The records' array text for `items` (in step). The caller holds `mu`;
  // the text stays valid until the next call.
  std::string_view records_text(std::span<const VaultRecord> items);

 private:
  void unname(std::size_t i);
  void rebuild(std::span<const VaultRecord> items);
};

// A top-level array of envelopes as the pretty writer puts it in the file:
// "[]", or "[" then each element after kBreak, then kClose.
inline constexpr std::string_view kElementBreak = "\n    ";
inline constexpr std::string_view kArrayClose = "\n  ]";

// One envelope's text as the pretty writer puts it in a top-level array of
// the file, in `scratch` (vault.cpp).
std::string_view encode_element(std::string& scratch, const VaultRecord& r);

}  // namespace tresk::vault::detail
