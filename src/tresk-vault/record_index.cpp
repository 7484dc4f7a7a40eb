/*
 * Remembers the name inside each sealed envelope and its text in the saved file, so that unchanged
 * records need not be opened or encoded again. RecordList changes its items first and then leaves
 * a note under the index's lock; sync turns the notes into fresh entries and must run before names
 * or texts are used. Once in step, a position is either in a by_name list or in unnamed, not both.
 * The array text grows at its end, and is rebuilt from the kept pieces once something inside it
 * has changed.
 */
#include "record_index.hpp"

#include <algorithm>
#include <utility>

#include "tresk/vault/vault.hpp"

namespace tresk::vault::detail {

namespace {

// More changed positions than this between two looks are handled as a move:
// one pass over every entry instead of an ever longer list.
constexpr std::size_t kMaxTouched = 64;

}  // namespace

// A body shorter than 24 bytes is copied whole into both edges and the rest stays zero. For 30
// bytes the edges overlap: head holds bytes 0 to 23, tail 6 to 29.
EnvelopeStamp::EnvelopeStamp(const VaultRecord& r)
    : id(r.id), wrapped_dek(r.wrapped_dek), body_size(r.sealed_body.size()) {
  const std::size_t n = std::min(body_size, kEdge);
  std::copy_n(r.sealed_body.begin(), n, head.begin());
  std::copy_n(r.sealed_body.end() - static_cast<std::ptrdiff_t>(n), n, tail.begin());
}

bool EnvelopeStamp::matches(const VaultRecord& r) const {
  const auto n = static_cast<std::ptrdiff_t>(std::min(body_size, kEdge));
  // The size is compared first, so the edge length taken from the stored size cannot reach outside
  // the other body.
  return r.sealed_body.size() == body_size && std::equal(r.sealed_body.end() - n, r.sealed_body.end(), tail.begin()) &&
         std::equal(r.sealed_body.begin(), r.sealed_body.begin() + n, head.begin()) && r.id == id &&
         r.wrapped_dek == wrapped_dek;
}

void RecordIndex::note_set(std::size_t i) {
  if (i >= clean) return;  // looked at anyway
  if (touched.size() >= kMaxTouched) {
    // With clean at 0 the next sync rebuilds everything, and until then further notes return early
    // at the check above.
    clean = 0;
    touched.clear();
    return;
  }
  touched.push_back(i);
}

// The lowest moved position wins. With five entries, a pop and a push give five items again, but
// clean is 4, so sync still sees that the last one may differ.
void RecordIndex::note_moved_from(std::size_t i) { clean = std::min(clean, i); }

// Must run while the entry still holds its old name, which is the key to its by_name list. Emptied
// lists are erased, so positions gives null rather than an empty list.
void RecordIndex::unname(std::size_t i) {
  Entry& e = at[i];
  if (!e.named) return;
  if (const auto it = by_name.find(e.name); it != by_name.end()) {
    std::erase(it->second, i);
    if (it->second.empty()) by_name.erase(it);
  }
  e.named = false;
  e.name.clear();
  unnamed.insert(i);
}

void RecordIndex::sync(std::span<const VaultRecord> items) {
  if (clean < at.size() || items.size() < at.size()) {
    rebuild(items);
    return;
  }
  for (const std::size_t i : touched) {
    if (i >= at.size() || at[i].matches(items[i])) continue;
    unname(i);
    // A text not yet in the array needs no rebuild; it is encoded when its turn to be appended
    // comes.
    if (at[i].has_text && i < text_held) text_rebuild = true;
    at[i] = Entry(items[i]);
  }
  touched.clear();
  for (std::size_t i = at.size(); i < items.size(); ++i) {
    at.emplace_back(items[i]);
    unnamed.insert(unnamed.end(), i);
  }
  clean = at.size();
}

// Positions moved: every entry is matched again, by position first and then
// by id, so that what stayed keeps its name and text.
void RecordIndex::rebuild(std::span<const VaultRecord> items) {
  std::vector<Entry> old;
  std::swap(old, at);
  by_name.clear();
  unnamed.clear();
  at.reserve(items.size());
  match_old_entries(items, std::span<Entry>(old), [&](std::size_t i, std::size_t j) {
    if (j < old.size()) {
      // The moved entry keeps its begin and end, which stay right because the array itself is not
      // touched here.
      at.push_back(std::move(old[j]));
    } else {
      at.emplace_back(items[i]);
    }
    if (at.back().named) {
      by_name[at.back().name].push_back(i);
    } else {
      unnamed.insert(unnamed.end(), i);
    }
  });
  // The texts kept still point into the old array; it is built again from
  // them at the next save.
  text_rebuild = true;
  touched.clear();
  clean = at.size();
}

void RecordIndex::name(std::size_t i, std::string n, bool live) {
  // Puts the position in unnamed whether or not it had a name, so a rename and a first naming go
  // on alike.
  unname(i);
  Entry& e = at[i];
  e.name = std::move(n);
  e.named = true;
  e.live = live;
  std::vector<std::size_t>& list = by_name[e.name];
  // Keeps the list ascending, which searches rely on to take the first hit: 3 added to {1, 4}
  // gives {1, 3, 4}.
  list.insert(std::lower_bound(list.begin(), list.end(), i), i);
  unnamed.erase(i);
}

void RecordIndex::forget_names() noexcept {
  by_name.clear();
  unnamed.clear();
  for (std::size_t i = 0; i < at.size(); ++i) {
    at[i].named = false;
    at[i].name.clear();
    unnamed.insert(unnamed.end(), i);
  }
}

// The pointer is good only until the names next change, since naming or unnaming may alter or
// erase the list.
const std::vector<std::size_t>* RecordIndex::positions(std::string_view n) const {
  const auto it = by_name.find(n);
  return it == by_name.end() ? nullptr : &it->second;
}

std::string_view RecordIndex::records_text(std::span<const VaultRecord> items) {
  const auto append = [&](std::size_t i, std::string_view text) {
    if (text_held == 0) {
      array.assign("[");
    } else {
      // Takes off the closing text, so that a second element B turns "[", A, close into "[", A,
      // comma, B, close.
      array.resize(array.size() - kArrayClose.size());
      array.push_back(',');
    }
    array.append(kElementBreak);
    Entry& e = at[i];
    e.begin = array.size();
    array.append(text);
    e.end = array.size();
    e.has_text = true;
    array.append(kArrayClose);
    ++text_held;
  };

  if (text_rebuild) {
    std::string old;
    std::swap(old, array);
    array.reserve(old.size());
    array.assign("[]");
    text_held = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Entry& e = at[i];
      // The view points into old or scratch, not into array, so it survives the growth of array.
      // The old range is read before append overwrites begin and end.
      append(i, e.has_text ? std::string_view(old).substr(e.begin, e.end - e.begin) : encode_element(scratch, items[i]));
    }
    text_rebuild = false;
  } else {
    for (std::size_t i = text_held; i < items.size(); ++i) append(i, encode_element(scratch, items[i]));
  }
  if (items.empty()) array.assign("[]");
  return array;
}

// Made here rather than on first use: const searches of one vault may run
// side by side, and only a moved-from list makes its index late.
RecordList::RecordList() : index_(new RecordIndex) {}
RecordList::RecordList(RecordList&&) noexcept = default;
RecordList& RecordList::operator=(RecordList&&) noexcept = default;
RecordList::~RecordList() = default;

void RecordIndexDeleter::operator()(RecordIndex* index) const noexcept { delete index; }

RecordIndex& RecordList::index() const {
  // A late index needs no notes from the past: it starts with no entries, so its first sync takes
  // every item as new.
  if (!index_) index_.reset(new RecordIndex);
  return *index_;
}

// No note is needed, as sync finds appended items by the list being longer than the entries.
void RecordList::push_back(VaultRecord record) { items_.push_back(std::move(record)); }

void RecordList::pop_back() {
  items_.pop_back();
  if (!index_) return;
  std::lock_guard lock(index_->mu);
  index_->note_moved_from(items_.size());
}

void RecordList::set(std::size_t i, VaultRecord record) {
  items_[i] = std::move(record);
  if (!index_) return;
  std::lock_guard lock(index_->mu);
  index_->note_set(i);
}

void RecordList::erase(std::size_t i) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!index_) return;
  std::lock_guard lock(index_->mu);
  index_->note_moved_from(i);
}

void RecordList::assign(std::vector<VaultRecord> records) {
  items_ = std::move(records);
  if (!index_) return;
  std::lock_guard lock(index_->mu);
  index_->note_moved_from(0);
}

}  // namespace tresk::vault::detail
