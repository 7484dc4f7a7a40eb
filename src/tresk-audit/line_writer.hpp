#pragma once
// A compact JSON writer for the append path: the same interface and the same
// bytes as the JSON layer's compact Writer, so AuditEntry's declared codec
// drives it unchanged. It writes into a buffer kept between appends, keeps
// its nesting in a word instead of a vector and copies text that needs no
// escape (timestamps, names, paths, hex digests: nearly all of an audit line)
// in one piece. Every audited action is serialised on the daemon's request
// path, right after a system call has left the caches cold.
//
// The tests hold its output byte for byte to the layer's writer.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tresk/proto/json_writer.hpp"

namespace tresk::audit::detail {

// True when some byte of `s` must be escaped inside a JSON string: a control
// character, a quote or a backslash. Works on 8-byte words with few branches:
// this runs right after a system call, when the branch predictors are cold.
inline bool needs_escape(std::string_view s) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Sets the high bit of some byte when any byte of x is below n (n <= 128).
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  auto bad = [&](std::uint64_t x) {
    return below(x, 0x20) | below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1);
  };
  const std::size_t n = s.size();
  if (n < 8) {
    // Overlapping loads from both ends cover every byte without a copy
    // through memory; spare bytes hold padding that never needs an escape.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::uint64_t x = kOnes * 'a';
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      x = lo | (std::uint64_t{hi} << 32);
    } else if (n >= 2) {
      std::uint16_t lo, hi;
      std::memcpy(&lo, p, 2);
      std::memcpy(&hi, p + n - 2, 2);
      x = (x & ~0xFFFFFFFFULL) | lo | (std::uint64_t{hi} << 16);
    } else if (n == 1) {
      x = (x & ~0xFFULL) | p[0];
    }
    return bad(x) != 0;
  }
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    acc |= bad(x);
  }
  std::uint64_t last;  // the final, overlapping word
  std::memcpy(&last, s.data() + n - 8, 8);
  return (acc | bad(last)) != 0;
}

// Copies n bytes; short runs without a library call (most pieces of a line
// are a few bytes long).
inline void copy_bytes(char* dst, const char* src, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, n);
  }
}

// The bytes of one line, grown as needed and kept between appends.
class LineBuffer {
 public:
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }

  // Room for n more bytes at the end, and one spare byte past them so that a
  // writer may store a separator it then does not commit; commit() says how
  // many were used.
  char* tail(std::size_t n) {
    if (size_ + n + 1 > capacity_) grow(size_ + n + 1);
    return data_.get() + size_;
  }
  void commit(std::size_t n) noexcept { size_ += n; }

  void append(std::string_view s) {
    copy_bytes(tail(s.size()), s.data(), s.size());
    commit(s.size());
  }
  void push_back(char c) {
    *tail(1) = c;
    commit(1);
  }

 private:
  void grow(std::size_t need) {
    std::size_t cap = capacity_ == 0 ? 1024 : capacity_;
    while (cap < need) cap *= 2;
    auto bigger = std::make_unique<char[]>(cap);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class LineWriter {
 public:
  explicit LineWriter(LineBuffer& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    const bool comma = !first();
    set_first(false);
    quoted(comma, k, ':');
    after_key_ = true;
  }

  void null() { append_value("null"); }
  void boolean(bool b) { append_value(b ? std::string_view("true") : std::string_view("false")); }
  void uint(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    append_value(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }
  void sint(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    append_value(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }
  void number(double v) {
    if (!std::isfinite(v)) {
      append_value("null");
      return;
    }
    append_value(proto::json::format_double(v));
  }
  void string(std::string_view s) { quoted(comma_before_value(), s, 0); }
  void raw(std::string_view json) { append_value(json); }

  bool pretty() const { return false; }

 private:
  static constexpr int kMaxDepth = 64;

  bool first() const { return (first_bits_ >> depth_) & 1U; }
  void set_first(bool f) {
    const std::uint64_t bit = std::uint64_t{1} << depth_;
    first_bits_ = f ? (first_bits_ | bit) : (first_bits_ & ~bit);
  }

  // Whether the value about to be written needs a comma before it.
  bool comma_before_value() {
    if (after_key_) {
      after_key_ = false;
      return false;
    }
    if (depth_ == 0) return false;
    const bool comma = !first();
    set_first(false);
    return comma;
  }

  // [","] text
  void put(bool comma, std::string_view text) {
    const std::size_t c = comma ? 1 : 0;
    char* p = out_.tail(c + text.size());
    p[0] = ',';
    copy_bytes(p + c, text.data(), text.size());
    out_.commit(c + text.size());
  }

  void append_value(std::string_view text) { put(comma_before_value(), text); }

  void open(char c) {
    put(comma_before_value(), std::string_view(&c, 1));
    if (++depth_ >= kMaxDepth) std::abort();
    set_first(true);
  }

  void close(char c) {
    --depth_;
    out_.push_back(c);
  }

  // [","] "s" [after]
  void quoted(bool comma, std::string_view s, char after) {
    const std::size_t c = comma ? 1 : 0;
    const std::size_t a = after != 0 ? 1 : 0;
    if (!needs_escape(s)) {
      char* p = out_.tail(c + s.size() + 2 + a);
      p[0] = ',';
      p[c] = '"';
      copy_bytes(p + c + 1, s.data(), s.size());
      p[c + 1 + s.size()] = '"';
      p[c + 2 + s.size()] = after;
      out_.commit(c + s.size() + 2 + a);
      return;
    }
    quoted_escaped(comma, s, after);
  }

  // Rare: the layer's own escaping, for identical bytes. Kept out of line so
  // that the common path stays small.
  [[gnu::noinline, gnu::cold]] void quoted_escaped(bool comma, std::string_view s, char after) {
    std::string escaped;
    proto::json::Writer<std::string> w(escaped);
    w.string(s);
    put(comma, escaped);
    if (after != 0) out_.push_back(after);
  }

  LineBuffer& out_;
  std::uint64_t first_bits_ = 0;  // bit d: nothing written yet at depth d
  int depth_ = 0;
  bool after_key_ = false;
};

}  // namespace tresk::audit::detail
