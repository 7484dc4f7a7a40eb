#pragma once
// The JSON writer: compact, or the pretty form that files use (two-space
// indent, "key": value, empty containers as [] and {}).
//
// `Out` is any string type with append(const char*, size_t) and push_back
// (std::string, or SecretString when the text carries secret values).

#include <bit>
#include <charconv>
#include <concepts>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tresk::base::json {

// Formats a finite double the way the wire expects: shortest round-trip
// digits; plain decimal for moderate exponents ("3.0", "0.0001"), otherwise
// scientific ("1e16", "1.5e-7").
std::string format_double(double v);

namespace detail {

// Whether any byte of the word needs an escape or a UTF-8 check (see
// needs_care).
[[gnu::always_inline]] inline std::uint64_t care_bits(std::uint64_t x) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Sets the high bit of some byte when any byte of x is below n (n <= 128).
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighs; };
  return below(x, 0x20) | below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1) | (x & kHighs);
}

[[gnu::always_inline]] inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

#if defined(__SSE2__)
// Bit i set when byte i of the sixteen at `p` needs care (see skip_plain).
[[gnu::always_inline]] inline unsigned care_mask16(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A signed compare: bytes of 0x80 and above are negative, so "below a
  // space" catches them together with the controls.
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The first byte in [p, end) that needs a closer look inside a JSON string
// (a control character, a quote, a backslash, or a byte of a multi-byte
// sequence, which must be checked for UTF-8), or `end` when there is none.
// Nearly all text we read and write (names, timestamps, paths, hex, base64)
// is plain ASCII, so it is passed sixteen or eight bytes at a time; a short
// end is covered by a last load that overlaps bytes already passed, never
// by a byte loop, once the run is eight bytes or more.
[[gnu::always_inline]] inline const char* skip_plain(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  if (end - p >= 16) {
    for (; end - p >= 16; p += 16) {
      if (const unsigned m = care_mask16(p); m != 0) return p + std::countr_zero(m);
    }
    if (p == end) return end;
    // Those before `p` are plain, so the first flagged byte is at `p` or later.
    const char* const last = end - 16;
    const unsigned m = care_mask16(last);
    return m != 0 ? last + std::countr_zero(m) : end;
  }
#endif
  if (end - p >= 8) {
    // The lowest flagged byte of a word is exact; flags above it may not be.
    for (; end - p >= 8; p += 8) {
      if (const std::uint64_t m = care_bits(load_word(p)); m != 0) return p + std::countr_zero(m) / 8;
    }
    if (p == end) return end;
    const char* const last = end - 8;
    const std::uint64_t m = care_bits(load_word(last));
    return m != 0 ? last + std::countr_zero(m) / 8 : end;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return p;
  }
  return end;
}

// True when some byte of `s` needs a closer look inside a JSON string (see
// skip_plain). A text of under eight bytes is looked at in one word.
[[gnu::always_inline]] inline bool needs_care(std::string_view s) noexcept {
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n >= 8) return skip_plain(p, p + n) != p + n;
  std::uint64_t acc = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    acc = care_bits(a | (std::uint64_t{b} << 32));
  } else if (n > 0) {
    // Three bytes cover any text of one to three; the rest never needs care.
    const auto at = [&](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])}; };
    acc = care_bits((0x0101010101010101ULL * 'a' & ~0xffffffULL) | at(0) | at(n / 2) << 8 | at(n - 1) << 16);
  }
  return acc != 0;
}

// Copies n bytes; runs of up to 128 without a library call (most fields of
// a line are a few bytes long, hex digests and paths a few dozen). The
// buffers never overlap.
[[gnu::always_inline]] inline void copy_short(char* dst, const char* src, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n > 16 && n <= 128) {
    // Sixteen at a time; the last sixteen end at n, overlapping bytes
    // already copied.
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(dst + i, src + i, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    // One to three bytes are the first, the middle and the last.
    if (n != 0) {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
  } else {
    std::memcpy(dst, src, n);
  }
}

// An output that hands out room at its end (tail(n) gives room for n bytes,
// commit(n) keeps n of them): short pieces are then stored without a call
// per byte.
template <class Out>
concept reserves_room = requires(Out& out, std::size_t n) {
  { out.tail(n) } -> std::same_as<char*>;
  out.commit(n);
};

// The high bit set in each byte of `w` that is a quote, a backslash or a
// control. Only the lowest one flagged is exact: a borrow can carry a flag
// into the bytes above it.
inline std::uint64_t string_stops(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh;
}

// True when none of the eight bytes at `p` is a control, '"', '\\' or
// non-ASCII: each may be written as it is.
inline bool plain_ascii8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return ((w & 0x8080808080808080u) | string_stops(w)) == 0;
}

// The length of the well-formed UTF-8 sequence at s[i] (a byte of 0x80 or
// above), or 0 with `bad` set to the length of its maximal ill-formed
// subpart, the unit that one U+FFFD replaces.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  std::size_t trail = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    trail = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    trail = 2;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    trail = 3;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= trail; ++k) {
    if (i + k >= s.size() || at(i + k) < lo || at(i + k) > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xbf;
  }
  return trail + 1;
}

}  // namespace detail

// The same digits in plain decimal without exponent, with ".0" for whole
// numbers: the form error texts use ("floating point `3.0`").
std::string format_double_plain(double v);

template <class Out>
class Writer {
 public:
  explicit Writer(Out& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  [[gnu::always_inline]] void begin_object() { open('{'); }
  [[gnu::always_inline]] void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member name inside an object; the next call writes its value.
  void key(std::string_view k) {
    if constexpr (detail::reserves_room<Out>) {
      if (!pretty_ && !detail::needs_care(k)) return compact_key(k);
    }
    key_slow(k);
  }
  // The same for a name known to need no escape (a record's declared field
  // names are checked when compiled).
  [[gnu::always_inline]] void plain_key(std::string_view k) {
    if constexpr (detail::reserves_room<Out>) {
      if (!pretty_) return compact_key(k);
    }
    key_slow(k);
  }

  // A declared name with its text value, `,"name":"text"`, stored in one go
  // when the text needs no escape: most members of a record are strings.
  [[gnu::always_inline]] void plain_key_string(std::string_view k, std::string_view s) {
    if constexpr (detail::reserves_room<Out>) {
      if (!pretty_ && !detail::needs_care(s)) return compact_key_string(k, s);
    }
    plain_key(k);
    string(s);
  }
  // The same for a text known to need no escape (a declared union name).
  [[gnu::always_inline]] void plain_key_plain_string(std::string_view k, std::string_view s) {
    if constexpr (detail::reserves_room<Out>) {
      if (!pretty_) return compact_key_string(k, s);
    }
    plain_key(k);
    string(s);
  }

  void null() {
    before_value();
    out_.append("null", 4);
  }
  void boolean(bool b) {
    before_value();
    if (b) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
  }
  [[gnu::always_inline]] void uint(std::uint64_t v) {
    before_value();
    if constexpr (detail::reserves_room<Out>) {
      char* p = out_.tail(20);
      out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p));
      return;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  void sint(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  // Non-finite numbers have no JSON form and are written as null.
  void number(double v) {
    before_value();
    if (!std::isfinite(v)) {
      out_.append("null", 4);
      return;
    }
    std::string s = format_double(v);
    out_.append(s.data(), s.size());
  }
  [[gnu::always_inline]] void string(std::string_view s) {
    if constexpr (detail::reserves_room<Out>) {
      if (!pretty_) return compact_string(s);
    }
    before_value();
    quoted(s);
  }
  // Already-serialised JSON, written as it is.
  void raw(std::string_view json) {
    before_value();
    out_.append(json.data(), json.size());
  }

  bool pretty() const { return pretty_; }
  // Whether some text so far needed the careful path: an escape, or bytes
  // of 0x80 and above. When none did, every text written was plain ASCII.
  bool wrote_careful_text() const { return careful_; }

 private:
  // Deeper than any document the reader accepts; more is a caller's bug.
  static constexpr int kMaxWriteDepth = 128;

  // Whether nothing has been written yet in the innermost container. Only
  // that one needs the flag: a container is opened after its parent has
  // had its separator, so the parent is never empty once it is back.
  [[gnu::always_inline]] bool first() const { return first_; }
  [[gnu::always_inline]] void set_first(bool f) { first_ = f; }

  // Stores `,"name":` (the comma only after a sibling) at `p`, which has
  // room for it; the count of bytes stored.
  [[gnu::always_inline]] std::size_t store_key(char* p, std::string_view k) const {
    std::size_t n = 0;
    if (!first()) p[n++] = ',';
    p[n++] = '"';
    detail::copy_short(p + n, k.data(), k.size());
    n += k.size();
    p[n++] = '"';
    p[n++] = ':';
    return n;
  }

  // The common compact key, `,"name":`, stored in one go.
  [[gnu::always_inline]] void compact_key(std::string_view k) {
    out_.commit(store_key(out_.tail(k.size() + 4), k));
    set_first(false);
    after_key_ = true;
  }

  [[gnu::always_inline]] void compact_key_string(std::string_view k, std::string_view s) {
    char* p = out_.tail(k.size() + s.size() + 6);
    std::size_t n = store_key(p, k);
    p[n++] = '"';
    detail::copy_short(p + n, s.data(), s.size());
    n += s.size();
    p[n++] = '"';
    out_.commit(n);
    set_first(false);
  }

  void key_slow(std::string_view k) {
    if (!first()) out_.push_back(',');
    set_first(false);
    if (pretty_) newline();
    quoted(k);
    if (pretty_) {
      out_.append(": ", 2);
    } else {
      out_.push_back(':');
    }
    after_key_ = true;
  }

  [[gnu::always_inline]] void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first()) out_.push_back(',');
    set_first(false);
    if (pretty_) newline();
  }

  [[gnu::always_inline]] void open(char c) {
    before_value();
    out_.push_back(c);
    if (++depth_ >= static_cast<unsigned>(kMaxWriteDepth)) std::abort();
    set_first(true);
  }

  [[gnu::always_inline]] void close(char c) {
    const bool empty = first();
    --depth_;
    first_ = false;
    if (pretty_ && !empty) newline();
    out_.push_back(c);
  }

  void newline() {
    out_.push_back('\n');
    for (unsigned i = 0; i < depth_; ++i) out_.append("  ", 2);
  }

  // A compact string value: after a key or a separator, and written at once
  // when it needs no escape.
  [[gnu::always_inline]] void compact_string(std::string_view s) {
    const bool comma = !after_key_ && depth_ != 0 && !first();
    if (!after_key_ && depth_ != 0) set_first(false);
    after_key_ = false;
    if (detail::needs_care(s)) {
      if (comma) out_.push_back(',');
      return quoted_escaped(s);
    }
    char* p = out_.tail(s.size() + 3);
    std::size_t n = 0;
    if (comma) p[n++] = ',';
    p[n++] = '"';
    detail::copy_short(p + n, s.data(), s.size());
    n += s.size();
    p[n++] = '"';
    out_.commit(n);
  }

  void quoted(std::string_view s) {
    if (!detail::needs_care(s)) {
      if constexpr (detail::reserves_room<Out>) {
        char* p = out_.tail(s.size() + 2);
        p[0] = '"';
        detail::copy_short(p + 1, s.data(), s.size());
        p[s.size() + 1] = '"';
        out_.commit(s.size() + 2);
        return;
      }
      out_.push_back('"');
      out_.append(s.data(), s.size());
      out_.push_back('"');
      return;
    }
    quoted_escaped(s);
  }

  // Text that is not UTF-8 never leaves as such: each ill-formed piece is
  // written as U+FFFD, so whatever we write our own reader accepts. Callers
  // that store text refuse such input before they get here.
  void quoted_escaped(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    careful_ = true;
    out_.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Most text has long runs that need no care.
      i = static_cast<std::size_t>(detail::skip_plain(s.data() + i, s.data() + s.size()) - s.data());
      if (i >= s.size()) break;
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        std::size_t bad = 0;
        if (std::size_t len = detail::utf8_sequence(s, i, bad); len != 0) {
          i += len - 1;
          continue;
        }
        out_.append(s.data() + run, i - run);
        out_.append("\xef\xbf\xbd", 3);
        i += bad - 1;
        run = i + 1;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_.append("\\\"", 2); break;
        case '\\': out_.append("\\\\", 2); break;
        case '\n': out_.append("\\n", 2); break;
        case '\r': out_.append("\\r", 2); break;
        case '\t': out_.append("\\t", 2); break;
        case '\b': out_.append("\\b", 2); break;
        case '\f': out_.append("\\f", 2); break;
        default: {
          char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out_.append(esc, 6);
        }
      }
    }
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
  }

  Out& out_;
  bool pretty_;
  bool after_key_ = false;
  unsigned depth_ = 0;
  bool first_ = false;
  bool careful_ = false;
};

}  // namespace tresk::base::json
