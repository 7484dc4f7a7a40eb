#pragma once
// Finding and replacing every pattern in a text: a leftmost-longest
// Aho-Corasick automaton, built once and scanned many times.
//
// Semantics (the same for whole buffers and for streams):
//   - the scan goes from the start; of the matches it could take next, the
//     one that starts leftmost wins, and of those the longest;
//   - of patterns with identical bytes, the one listed first names the
//     match (callers list values in the order their names should win);
//   - matches never overlap: after one the scan resumes at its end;
//   - each match is replaced by "[REDACTED:" + the pattern's name + "]",
//     every other byte is copied as it is. Matching is bytewise and
//     case-sensitive; the text need not be UTF-8.
//
//   auto matcher = mask::Matcher::build(patterns);   // once
//   if (!matcher) ... fail closed: nothing may pass unmasked
//   std::string out = matcher->scrub(text);          // any number of times
//
// A Matcher holds what it learned of the patterns' bytes in zeroing
// buffers; it keeps only the names as plain text. It is immutable after
// build: scans may run on any threads at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/secret.hpp"
#include "tresk/mask/pattern.hpp"

namespace tresk::mask {

enum class MaskError {
  // "masking patterns exceed the matcher's capacity": more pattern bytes
  // than the automaton's state numbers can address.
  TooLarge,
};

std::string_view message(MaskError error);

// "[REDACTED:" + name + "]".
std::string marker(std::string_view name);

class Matcher {
 public:
  // The automaton over the patterns' bytes, in their order; empty patterns
  // are skipped. An empty list (or only empty patterns) gives a matcher that
  // copies text as it is. TooLarge beyond 2^31 pattern bytes. `scan_bytes`,
  // when known, is how much text the matcher will scan: a short text gets a
  // smaller table, cheaper to build. Matches are the same either way.
  static std::expected<Matcher, MaskError> build(std::span<const Pattern> patterns, std::size_t scan_bytes = 0);

  Matcher(Matcher&&) noexcept = default;
  Matcher& operator=(Matcher&&) noexcept = default;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher();

  // The masked copy of `text`.
  std::string scrub(std::string_view text) const;
  // The same, appended to `out`.
  void scrub_append(std::string_view text, std::string& out) const;

  // True when there is nothing to find.
  bool empty() const noexcept { return max_pattern_bytes_ == 0; }
  // The longest pattern: what a stream holds back at most.
  std::size_t max_pattern_bytes() const noexcept { return max_pattern_bytes_; }

  // Where one scan stands between two pieces of a stream (StreamScrubber).
  struct Cursor {
    std::uint32_t state = 0;
    std::size_t pos = 0;        // next byte to read, in the held text
    std::size_t emitted = 0;    // bytes of the held text already written out
    bool has_best = false;      // a match found whose extent may still grow
    std::size_t best_start = 0;
    std::size_t best_end = 0;
    std::uint32_t best_pattern = 0;
  };
  // Scans `text` from the cursor, appending what is decided to `out`. With
  // `final` the text ends here and everything is written; otherwise the
  // scan stops at the end of `text` with the undecided tail unwritten
  // (from cursor.emitted on). Used by StreamScrubber; scrub() is one final
  // call.
  void advance(std::string_view text, Cursor& cursor, bool final, std::string& out) const;
  // The first byte of `text` (scanned up to cursor.pos) that a later match
  // may still cover: everything before it can be written.
  std::size_t undecided_from(const Cursor& cursor) const noexcept;

 private:
  Matcher() = default;
  std::uint32_t next(std::uint32_t state, std::uint8_t byte) const noexcept;
  // The first position from `i` on that may start a pattern, or the first
  // of the last q - 1 positions, which cannot be judged.
  std::size_t skip(const std::uint8_t* p, std::size_t n, std::size_t i) const noexcept;
  void emit_match(std::string_view text, Cursor& cursor, std::string& out) const;

  template <class T>
  using Table = std::vector<T, base::ZeroingAllocator<T>>;

  std::size_t max_pattern_bytes_ = 0;
  std::uint32_t class_count_ = 1;
  std::uint32_t dense_count_ = 0;  // states [0, dense_count_) have full rows
  std::uint8_t classes_[256] = {};
  Table<std::uint32_t> dense_;     // dense_count_ * class_count_ next states
  Table<std::uint32_t> depth_;     // per state
  Table<std::uint32_t> match_;     // per state: pattern + 1 of its longest match, 0 for none
  Table<std::uint32_t> match_len_;
  Table<std::uint8_t> flags_;      // per state: what the scan must look at
  Table<std::uint32_t> fail_;      // per sparse state
  Table<std::uint32_t> sparse_begin_;  // per sparse state, into the edge arrays; one more at the end
  Table<std::uint8_t> edge_class_;
  Table<std::uint32_t> edge_next_;
  std::vector<std::string> markers_;   // per pattern
  std::uint32_t gram_ = 1;             // q: bytes the prefilter looks at
  unsigned gram_shift_ = 32;
  Table<std::uint64_t> gram_bits_;     // hashed first q bytes of every pattern
  std::uint32_t window_ = 0;           // 0: no window skip
  unsigned window_shift_ = 32;
  Table<std::uint8_t> window_skips_;   // by a window's last 4 bytes (hashed): how far no pattern can start
};

// Matcher::build then scrub: the masked copy of `text` with `patterns`.
std::expected<std::string, MaskError> scrub(std::string_view text, std::span<const Pattern> patterns);

}  // namespace tresk::mask
