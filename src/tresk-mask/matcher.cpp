// The leftmost-longest Aho-Corasick automaton.
//
// States are trie nodes numbered in breadth-first order, so a state's
// failure target always has a smaller number. The shallow states (those
// that fit a memory budget) get a full row of next states per byte class;
// the deeper ones keep only their trie edges and a failure link, and a
// lookup follows failures until it reaches a full row. Text that cannot
// start a pattern is skipped while the automaton is at its root: a bitmap
// of the patterns' first q bytes (hashed) rules positions out without
// running the automaton.
//
// Leftmost-longest on top of the automaton: each state knows the longest
// pattern that ends there (the deepest terminal on its failure chain). The
// first such match found is the best so far; the scan goes on while a match
// starting at or before it may still complete (the state's depth says how
// far back the live prefixes reach), taking any match that starts earlier,
// or at the same place and ends later. Once no live prefix reaches back to
// the best's start, it is decided: written out, and the scan restarts at
// its end from the root.

#include "tresk/mask/matcher.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tresk::mask {
namespace {

constexpr std::size_t kMaxPatternBytes = std::size_t{1} << 31;
// Full rows for at most this many (state, class) entries: 1 MiB, the
// shallow states where a scan spends its time. A short-lived program pays
// for every row it builds.
constexpr std::size_t kDenseBudget = std::size_t{1} << 18;

template <class T>
using Table = std::vector<T, base::ZeroingAllocator<T>>;

// The trie while it is built: a node's kids form a list in insertion order
// (first kid, next sibling), all nodes in flat arrays, so building it costs a
// few growing arrays rather than one allocation per node.
struct Trie {
  Table<std::uint32_t> first_kid;  // 0: none (the root is nobody's kid)
  Table<std::uint32_t> last_kid;
  Table<std::uint32_t> next_sibling;
  Table<std::uint8_t> cls;         // the class on the edge into the node
  Table<std::uint32_t> pattern;    // index + 1 of the first pattern ending here
  Table<std::uint32_t> depth;

  explicit Trie(std::size_t capacity) {
    for (auto* t : {&first_kid, &last_kid, &next_sibling, &pattern, &depth}) t->reserve(capacity);
    cls.reserve(capacity);
    add(0, 0);
  }
  std::size_t size() const { return depth.size(); }
  std::uint32_t add(std::uint8_t c, std::uint32_t d) {
    first_kid.push_back(0);
    last_kid.push_back(0);
    next_sibling.push_back(0);
    cls.push_back(c);
    pattern.push_back(0);
    depth.push_back(d);
    return static_cast<std::uint32_t>(depth.size() - 1);
  }
  std::uint32_t find_kid(std::uint32_t node, std::uint8_t c) const {
    for (std::uint32_t k = first_kid[node]; k != 0; k = next_sibling[k]) {
      if (cls[k] == c) return k;
    }
    return 0;
  }
  std::uint32_t add_kid(std::uint32_t node, std::uint8_t c) {
    const std::uint32_t kid = add(c, depth[node] + 1);
    if (last_kid[node] == 0) {
      first_kid[node] = kid;
    } else {
      next_sibling[last_kid[node]] = kid;
    }
    last_kid[node] = kid;
    return kid;
  }
};

// Full rows for a scan of `scan_bytes`: a short text pays for every row it
// builds and reads few of them, so it gets a quarter of its size in entries.
std::size_t dense_budget(std::size_t scan_bytes) {
  if (scan_bytes == 0) return kDenseBudget;
  return std::clamp<std::size_t>(scan_bytes / 4, std::size_t{1} << 12, kDenseBudget);
}

std::uint32_t gram_hash(std::uint32_t gram, unsigned shift) { return (gram * 0x9E3779B1u) >> shift; }

// The window skip's shortest and longest window.
constexpr std::size_t kMinWindow = 12;
constexpr std::size_t kMaxWindow = 64;

constexpr std::uint8_t kMatchFlag = 1;    // some pattern ends here
constexpr std::uint8_t kShallowFlag = 2;  // no match, shallower than the prefilter's q

}  // namespace

std::string_view message(MaskError error) {
  switch (error) {
    case MaskError::TooLarge: return "masking patterns exceed the matcher's capacity";
  }
  return "masking failed";
}

std::string marker(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 11);
  out.append("[REDACTED:").append(name).append("]");
  return out;
}

Matcher::~Matcher() {
  base::secure_zero(classes_, sizeof classes_);
}

std::expected<Matcher, MaskError> Matcher::build(std::span<const Pattern> patterns, std::size_t scan_bytes) {
  Matcher m;
  std::size_t total = 0;
  std::size_t min_len = std::numeric_limits<std::size_t>::max();
  for (const auto& p : patterns) {
    total += p.bytes.size();
    if (total >= kMaxPatternBytes) return std::unexpected(MaskError::TooLarge);
    if (!p.bytes.empty()) min_len = std::min(min_len, p.bytes.size());
  }
  // Bytes that occur in no pattern share class 0, which leads to the root
  // from every state.
  std::uint32_t classes = 1;
  for (const auto& p : patterns) {
    for (const std::uint8_t b : p.bytes) {
      if (m.classes_[b] == 0) m.classes_[b] = static_cast<std::uint8_t>(classes++);
    }
  }
  m.class_count_ = classes;

  // The trie, in insertion order.
  Trie trie(std::min<std::size_t>(total + 1, std::size_t{1} << 20));
  m.markers_.reserve(patterns.size());
  for (const auto& p : patterns) {
    if (p.bytes.empty()) continue;
    const auto index = static_cast<std::uint32_t>(m.markers_.size());
    m.markers_.push_back(marker(p.name));
    m.max_pattern_bytes_ = std::max(m.max_pattern_bytes_, p.bytes.size());
    std::uint32_t node = 0;
    for (const std::uint8_t b : p.bytes) {
      const std::uint8_t cls = m.classes_[b];
      std::uint32_t kid = trie.find_kid(node, cls);
      if (kid == 0) kid = trie.add_kid(node, cls);
      node = kid;
    }
    // Identical bytes: the first pattern keeps the node.
    if (trie.pattern[node] == 0) trie.pattern[node] = index + 1;
  }

  // Breadth-first numbering.
  const std::size_t count = trie.size();
  Table<std::uint32_t> order;  // new number -> trie node
  Table<std::uint32_t> number(count, 0);
  order.reserve(count);
  order.push_back(0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    for (std::uint32_t kid = trie.first_kid[order[k]]; kid != 0; kid = trie.next_sibling[kid]) {
      number[kid] = static_cast<std::uint32_t>(order.size());
      order.push_back(kid);
    }
  }

  const std::size_t dense = std::clamp<std::size_t>(dense_budget(scan_bytes) / classes, 1, count);
  m.dense_count_ = static_cast<std::uint32_t>(dense);
  m.depth_.assign(count, 0);
  m.match_.assign(count, 0);
  m.match_len_.assign(count, 0);
  Table<std::uint32_t> fail(count, 0);
  m.dense_.assign(dense * classes, 0);

  // The full transition of state s (new number) on class c; the rows of
  // states before s and every failure link up to s are known.
  const auto goto_of = [&](std::uint32_t s, std::uint8_t c) -> std::uint32_t {
    const std::uint32_t kid = trie.find_kid(order[s], c);
    return kid == 0 ? 0 : number[kid];
  };
  const auto full_next = [&](std::uint32_t s, std::uint8_t c) -> std::uint32_t {
    for (;;) {
      if (s < dense) return m.dense_[s * classes + c];
      if (const std::uint32_t t = goto_of(s, c)) return t;
      s = fail[s];
    }
  };

  for (std::uint32_t s = 0; s < count; ++s) {
    const std::uint32_t node = order[s];
    m.depth_[s] = trie.depth[node];
    // Its kids' failure links: where the kid's label minus its first byte
    // leads from the root.
    for (std::uint32_t kid = trie.first_kid[node]; kid != 0; kid = trie.next_sibling[kid]) {
      const std::uint32_t t = number[kid];
      fail[t] = s == 0 ? 0 : full_next(fail[s], trie.cls[kid]);
    }
    if (trie.pattern[node] != 0) {
      m.match_[s] = trie.pattern[node];
      m.match_len_[s] = trie.depth[node];
    } else if (s != 0) {
      m.match_[s] = m.match_[fail[s]];
      m.match_len_[s] = m.match_len_[fail[s]];
    }
    if (s < dense) {
      // The failure state's row, then the state's own edges over it.
      std::uint32_t* row = m.dense_.data() + std::size_t{s} * classes;
      if (s != 0) std::memcpy(row, m.dense_.data() + std::size_t{fail[s]} * classes, classes * sizeof *row);
      for (std::uint32_t kid = trie.first_kid[node]; kid != 0; kid = trie.next_sibling[kid])
        row[trie.cls[kid]] = number[kid];
    }
  }
  // A failure link points to a smaller number, so every dense state's
  // failure is dense too: its row above could read it.

  const std::size_t sparse = count - dense;
  m.fail_.assign(sparse, 0);
  m.sparse_begin_.assign(sparse + 1, 0);
  // Every state but the root is one edge.
  m.edge_class_.reserve(count);
  m.edge_next_.reserve(count);
  for (std::size_t s = dense; s < count; ++s) {
    m.fail_[s - dense] = fail[s];
    m.sparse_begin_[s - dense] = static_cast<std::uint32_t>(m.edge_class_.size());
    for (std::uint32_t kid = trie.first_kid[order[s]]; kid != 0; kid = trie.next_sibling[kid]) {
      m.edge_class_.push_back(trie.cls[kid]);
      m.edge_next_.push_back(number[kid]);
    }
  }
  m.sparse_begin_[sparse] = static_cast<std::uint32_t>(m.edge_class_.size());

  // The prefilter over each pattern's first q bytes.
  if (!m.markers_.empty()) {
    m.gram_ = static_cast<std::uint32_t>(std::min<std::size_t>(min_len, 4));
    unsigned bits = 12;
    while (bits < 20 && (std::size_t{1} << bits) < m.markers_.size() * 32) ++bits;
    m.gram_shift_ = 32 - bits;
    m.gram_bits_.assign((std::size_t{1} << bits) / 64, 0);
    for (const auto& p : patterns) {
      if (p.bytes.empty()) continue;
      std::uint32_t gram = 0;
      for (std::uint32_t k = 0; k < m.gram_; ++k) gram |= std::uint32_t{p.bytes[k]} << (8 * k);
      const std::uint32_t h = gram_hash(gram, m.gram_shift_);
      m.gram_bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
    }
    // The window skip: worth it once every pattern is long.
    if (min_len >= kMinWindow) {
      const std::size_t window = std::min(min_len, kMaxWindow);
      unsigned wbits = 12;
      while (wbits < 20 && (std::size_t{1} << wbits) < m.markers_.size() * (window - 3) * 4) ++wbits;
      m.window_ = static_cast<std::uint32_t>(window);
      m.window_shift_ = 32 - wbits;
      m.window_skips_.assign(std::size_t{1} << wbits, static_cast<std::uint8_t>(window - 3));
      for (const auto& p : patterns) {
        if (p.bytes.empty()) continue;
        for (std::size_t j = 0; j + 4 <= window; ++j) {
          std::uint32_t gram;
          std::memcpy(&gram, p.bytes.data() + j, 4);
          auto& slot = m.window_skips_[gram_hash(gram, m.window_shift_)];
          slot = std::min(slot, static_cast<std::uint8_t>(window - (j + 4)));
        }
      }
    }
  }
  m.flags_.assign(count, 0);
  for (std::size_t st = 1; st < count; ++st) {
    if (m.match_[st] != 0) {
      m.flags_[st] = kMatchFlag;
    } else if (m.depth_[st] < m.gram_) {
      m.flags_[st] = kShallowFlag;
    }
  }
  return m;
}

std::uint32_t Matcher::next(std::uint32_t s, std::uint8_t byte) const noexcept {
  const std::uint8_t cls = classes_[byte];
  while (s >= dense_count_) {
    const std::uint32_t k = s - dense_count_;
    for (std::uint32_t e = sparse_begin_[k]; e < sparse_begin_[k + 1]; ++e) {
      if (edge_class_[e] == cls) return edge_next_[e];
    }
    s = fail_[k];
  }
  return dense_[std::size_t{s} * class_count_ + cls];
}

std::size_t Matcher::skip(const std::uint8_t* p, std::size_t n, std::size_t i) const noexcept {
  // A position is a candidate when its first q bytes hash into the bitmap;
  // the last q - 1 positions cannot be judged and are returned as they are.
  const std::uint32_t mask = gram_ >= 4 ? 0xFFFFFFFFu : (1u << (8 * gram_)) - 1;
  const std::uint64_t* bits = gram_bits_.data();
  const unsigned shift = gram_shift_;
  const auto hit = [&](std::uint32_t gram) -> std::uint32_t {
    const std::uint32_t h = gram_hash(gram & mask, shift);
    return static_cast<std::uint32_t>((bits[h >> 6] >> (h & 63)) & 1);
  };
  // Long patterns: look at the last four bytes of a window as long as the
  // shortest pattern. Where they occur nowhere in a pattern's first
  // `window` bytes, no pattern starts within the window's first positions,
  // and the scan moves on by as many.
  if (window_ != 0) {
    const std::uint8_t* skips = window_skips_.data();
    while (i + window_ <= n) {
      std::uint32_t gram;
      std::memcpy(&gram, p + i + window_ - 4, 4);
      const std::uint8_t by = skips[gram_hash(gram, window_shift_)];
      if (by != 0) {
        i += by;
        continue;
      }
      std::memcpy(&gram, p + i, 4);
      if (hit(gram)) return i;
      ++i;
    }
  }
  // Four positions from one load, tested independently of each other.
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint32_t hits = hit(static_cast<std::uint32_t>(w)) | hit(static_cast<std::uint32_t>(w >> 8)) << 1 |
                               hit(static_cast<std::uint32_t>(w >> 16)) << 2 |
                               hit(static_cast<std::uint32_t>(w >> 24)) << 3;
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
    i += 4;
  }
  while (i + gram_ <= n) {
    std::uint32_t gram = 0;
    for (std::uint32_t k = 0; k < gram_; ++k) gram |= std::uint32_t{p[i + k]} << (8 * k);
    if (hit(gram)) return i;
    ++i;
  }
  return i;
}

void Matcher::emit_match(std::string_view text, Cursor& c, std::string& out) const {
  out.append(text.substr(c.emitted, c.best_start - c.emitted));
  out.append(markers_[c.best_pattern]);
  c.emitted = c.best_end;
}

std::size_t Matcher::undecided_from(const Cursor& c) const noexcept {
  // A live prefix may start before the best match and still win.
  const std::size_t live = c.pos - depth_[c.state];
  return c.has_best ? std::min(c.best_start, live) : live;
}

void Matcher::advance(std::string_view text, Cursor& c, bool final, std::string& out) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  if (markers_.empty()) {
    c.pos = n;
    out.append(text.substr(c.emitted));
    c.emitted = n;
    return;
  }
  std::uint32_t s = c.state;
  std::size_t i = c.pos;
  // Where the prefilter last handed over: a shallow state may hand back
  // once the candidate found there is dead.
  std::size_t entered = i;
  for (;;) {
    while (i < n) {
      if (!c.has_best) {
        if (s == 0) {
          i = skip(p, n, i);
          entered = i;
          // Too close to the end for the prefilter. At the end no pattern
          // fits there; before it, the automaton judges these last bytes
          // one at a time, so that a piece's tail is held back only while
          // it may begin a pattern (a prompt must not wait for more output).
          if (i + gram_ > n && final) {
            i = n;
            break;
          }
          if (i >= n) break;
        }
        s = s < dense_count_ ? dense_[std::size_t{s} * class_count_ + classes_[p[i]]] : next(s, p[i]);
        ++i;
        const std::uint8_t flags = flags_[s];
        if (flags == 0) continue;
        if (flags & kMatchFlag) {
          c.has_best = true;
          c.best_start = i - match_len_[s];
          c.best_end = i;
          c.best_pattern = match_[s] - 1;
        } else if (i - depth_[s] > entered) {
          // Only prefixes shorter than q are alive: the prefilter judges
          // their starts again, faster than the automaton.
          i -= depth_[s];
          s = 0;
        }
      } else {
        s = s < dense_count_ ? dense_[std::size_t{s} * class_count_ + classes_[p[i]]] : next(s, p[i]);
        ++i;
        if (i - depth_[s] > c.best_start) {
          // Nothing alive reaches back to the best: it is decided.
          emit_match(text, c, out);
          c.has_best = false;
          s = 0;
          i = c.best_end;
          continue;
        }
        if (match_[s] != 0 && i - match_len_[s] <= c.best_start) {
          c.best_start = i - match_len_[s];
          c.best_end = i;
          c.best_pattern = match_[s] - 1;
        }
      }
    }
    if (!final || !c.has_best) break;
    emit_match(text, c, out);
    c.has_best = false;
    s = 0;
    i = c.best_end;
  }
  c.state = s;
  c.pos = i;
  if (final) {
    out.append(text.substr(c.emitted));
    c.emitted = n;
    return;
  }
  const std::size_t decided = undecided_from(c);
  if (decided > c.emitted) {
    out.append(text.substr(c.emitted, decided - c.emitted));
    c.emitted = decided;
  }
}

void Matcher::scrub_append(std::string_view text, std::string& out) const {
  out.reserve(out.size() + text.size());
  Cursor cursor;
  advance(text, cursor, true, out);
}

std::string Matcher::scrub(std::string_view text) const {
  std::string out;
  scrub_append(text, out);
  return out;
}

std::expected<std::string, MaskError> scrub(std::string_view text, std::span<const Pattern> patterns) {
  auto matcher = Matcher::build(patterns, text.size());
  if (!matcher) return std::unexpected(matcher.error());
  return matcher->scrub(text);
}

}  // namespace tresk::mask
