/*
 * Parses a JSON text in one pass into a flat array of nodes, recursing for each nested container.
 * Document::parse prepares the document and runs a Parser on it; value() picks a reader by the
 * first byte, and finished children wait on a shared scratch stack until close() moves them side
 * by side into the document. Strings without escapes stay views into the text, while decoded
 * strings and some keys go to an arena that is wiped before release. The first fault ends the run
 * and becomes an Error with line and column.
 */
#include "tresk/base/json_document.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tresk/base/json_writer.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::base::json {

SecretString Error::to_string() const {
  SecretString out = message;
  out += " at line ";
  out += std::to_string(pos.line);
  out += " column ";
  out += std::to_string(pos.column);
  return out;
}

// Counts the newlines before offset; the column is the number of bytes, not characters, since the
// last one. Syntax faults are mostly reported just past the bad byte, which makes columns count
// from 1: with "[1," and a newline before an x, the x sits at 4, is reported as 5, and 5 - 4 gives
// column 1. An offset beyond the text is taken as its end.
Pos position_in(std::string_view text, std::uint32_t offset) {
  if (offset > text.size()) offset = static_cast<std::uint32_t>(text.size());
  Pos p;
  std::size_t line_start = 0;
  const char* base = text.data();
  const char* cur = base;
  const char* stop = base + offset;
  while (cur < stop) {
    const void* nl = std::memchr(cur, '\n', static_cast<std::size_t>(stop - cur));
    if (nl == nullptr) break;
    ++p.line;
    cur = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(cur - base);
  }
  p.column = static_cast<std::uint32_t>(offset - line_start);
  return p;
}

Pos Document::position(std::uint32_t offset) const { return position_in(text_, offset); }

// Offset just past the key's closing quote, or 0 for a node without a key. A plain key lies in the
// text, so its place gives the answer: 3 bytes starting at 2 end at 2 + 3 + 1 = 6. A record key
// has lost that place and reads back the offset that key_record stored.
std::uint32_t Document::key_end(const Node& member) const {
  switch (member.key_form_) {
    case Node::KeyForm::None: return 0;
    case Node::KeyForm::Plain:
      return static_cast<std::uint32_t>(member.key_ - text_.data()) + member.key_len_ + 1;
    case Node::KeyForm::Record: break;
  }
  std::uint32_t end = 0;
  // The offset is the second 32-bit field, behind the length. It is read with memcpy because
  // records follow other arena bytes without any alignment.
  std::memcpy(&end, member.key_ + sizeof end, sizeof end);
  return end;
}

Document::~Document() = default;

// Wipes its own blocks before taking the other's, since replacing the vector alone would free them
// with their contents. Only the list of blocks moves, so pointers into the blocks stay good.
Document::Arena& Document::Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    wipe();
    blocks = std::move(other.blocks);
    other.blocks.clear();
  }
  return *this;
}

Document::Arena::~Arena() { wipe(); }

void Document::Arena::wipe() noexcept {
  // Clears the full size and not just the used part: a decode that failed has written bytes it
  // never committed.
  for (ArenaBlock& b : blocks) secure_zero(b.data.get(), b.size);
  blocks.clear();
}

// Finds room for n bytes at the end of the last block but does not claim it: until a commit, the
// next reserve may hand out the same bytes. Old blocks are never moved or grown, so earlier views
// hold. With a hint of 256 the blocks run 256, 512, 1024 and so on, or n where that is larger.
char* Document::Arena::reserve(std::size_t n, std::size_t hint) {
  if (blocks.empty() || blocks.back().size - blocks.back().used < n) {
    std::size_t size = blocks.empty() ? hint : blocks.back().size * 2;
    if (size < n) size = n;
    blocks.push_back(ArenaBlock{std::make_unique_for_overwrite<char[]>(size), size, 0});
  }
  ArenaBlock& b = blocks.back();
  return b.data.get() + b.used;
}

namespace {

// Length of a valid UTF-8 sequence starting at p (0 when invalid).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  // The caller guarantees p < end; further bytes are read only after avail shows they exist. Lead
  // bytes 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up lie beyond Unicode, so
  // they reach the final 0 together with stray continuation bytes.
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t avail = static_cast<std::size_t>(end - p);
  if (c >= 0xC2 && c <= 0xDF) {
    return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;   // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;   // above U+10FFFF
    return 4;
  }
  return 0;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends cp as one to four bytes and moves out along. Nothing is checked here: the caller has
// reserved the room and kept lone surrogates out. U+00E9 becomes 0xC3 0xA9.
inline void push_utf8(char*& out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Failure {
  const char* message;
  std::size_t offset;
};

}  // namespace

// Recursive-descent reader with the error texts and positions of a strict
// streaming JSON reader: a fault at a byte is reported as if that byte had
// been read; a fault at the end of input at the end.
class Parser {
 public:
  // Takes the text's address and length once, so doc.text_ must be set before and stay unchanged
  // during the run.
  Parser(Document& doc, Limits limits)
      : doc_(doc), s_(doc.text_.data()), n_(doc.text_.size()), values_left_(limits.max_values) {}

  bool run() {
    Node root;
    if (!value(root, 0)) return false;
    skip_ws();
    if (i_ < n_) return fail_peek("trailing characters");
    // The root goes in last, after everything below it. For [1,[2]] the nodes are 2, 1, the inner
    // list, the root: the inner list has first = 0, the outer one first = 1 and count = 2, and
    // root_ is 3.
    doc_.nodes_.push_back(root);
    doc_.root_ = static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
    return true;
  }

  Failure failure() const { return failure_; }

 private:
  // Returns false so that a reader can report and leave in one statement. Callers pass the false
  // straight up, so no later fault replaces the first.
  bool fail_at(const char* msg, std::size_t offset) {
    failure_ = {msg, offset};
    return false;
  }
  // The byte at i_ broke the syntax.
  bool fail_peek(const char* msg) { return fail_at(msg, i_ < n_ ? i_ + 1 : n_); }
  // Reported after the bytes read so far.
  bool fail_here(const char* msg) { return fail_at(msg, i_); }

  void skip_ws() {
    while (i_ < n_) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  // Reads one value and leaves i_ just past it; depth is the number of containers around it. After
  // a false return, out is only partly filled.
  bool value(Node& out, int depth) {
    skip_ws();
    if (i_ >= n_) return fail_peek("EOF while parsing a value");
    // The root and containers count as values, keys do not: with a limit of 2, [1,2] fails at the
    // 2.
    if (values_left_ == 0) return fail_peek("too many values");
    --values_left_;
    out.start = static_cast<std::uint32_t>(i_);
    char c = s_[i_];
    switch (c) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out.type = Type::Null;
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out.type = Type::Bool;
        out.v_.uint_value = 1;
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out.type = Type::Bool;
        out.v_.uint_value = 0;
        break;
      case '"': {
        ++i_;
        std::string_view str;
        if (!string(str)) return false;
        out.type = Type::String;
        out.v_.str = str.data();
        out.count = static_cast<std::uint32_t>(str.size());
        break;
      }
      case '[':
        // Tested before recursing, which bounds the stack. Scalars add no depth, so one inside
        // kMaxDepth containers is still read.
        if (depth + 1 > kMaxDepth) return fail_peek("recursion limit exceeded");
        ++i_;
        if (!array(out, depth + 1)) return false;
        break;
      case '{':
        if (depth + 1 > kMaxDepth) return fail_peek("recursion limit exceeded");
        ++i_;
        if (!object(out, depth + 1)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number(out)) return false;
        } else {
          return fail_peek("expected value");
        }
    }
    out.end = static_cast<std::uint32_t>(i_);
    return true;
  }

  bool ident(const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
      if (i_ >= n_) return fail_here("EOF while parsing a value");
      if (s_[i_] != *p) {
        // The wrong byte counts as read, so a text "nux" reports offset 3, just past the x.
        ++i_;
        return fail_here("expected ident");
      }
      ++i_;
    }
    return true;
  }

  // Checks the grammar by hand and sums the integer part on the way, so from_chars only sees
  // well-formed text. Without fraction or exponent the result is UInt, or Int after a minus;
  // integers too large for these become Float.
  bool number(Node& out) {
    std::size_t begin = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= n_) return fail_here("EOF while parsing a value");
    char c = s_[i_];
    bool overflow = false;
    std::uint64_t mag = 0;
    std::size_t int_digits = 0;
    if (c == '0') {
      ++i_;
      // A zero may not lead other digits: 01 is refused, while 0, 0.5 and 0e1 go on.
      if (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') {
        unsigned d = static_cast<unsigned>(s_[i_] - '0');
        if (!overflow) {
          // True when mag * 10 + d would pass 64 bits: 18446744073709551615 still fits,
          // 18446744073709551616 does not and is read as Float. The remaining digits are still
          // consumed and counted.
          if (mag > (UINT64_MAX - d) / 10) {
            overflow = true;
          } else {
            mag = mag * 10 + d;
          }
        }
        ++int_digits;
        ++i_;
      }
    } else {
      ++i_;
      return fail_here("invalid number");
    }
    bool is_float = overflow;
    long exponent = 0;
    bool frac_nonzero = false;
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      std::size_t digits = 0;
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') {
        if (s_[i_] != '0') frac_nonzero = true;
        ++digits;
        ++i_;
      }
      if (digits == 0) {
        if (i_ >= n_) return fail_here("EOF while parsing a value");
        return fail_peek("invalid number");
      }
      is_float = true;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      bool exp_negative = false;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) {
        exp_negative = s_[i_] == '-';
        ++i_;
      }
      if (i_ >= n_) return fail_here("EOF while parsing a value");
      if (s_[i_] < '0' || s_[i_] > '9') {
        ++i_;
        return fail_here("invalid number");
      }
      while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') {
        // Growth stops once 100000 is reached, so the value is at most 999999 and cannot overflow.
        // It serves only the range decision below; from_chars reads the exponent for itself.
        if (exponent < 100000) exponent = exponent * 10 + (s_[i_] - '0');
        ++i_;
      }
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    if (!is_float) {
      if (!negative) {
        out.type = Type::UInt;
        out.v_.uint_value = mag;
        return true;
      }
      // The extra one admits 9223372036854775808, the magnitude of INT64_MIN, which cannot be
      // negated from a positive int64 and is therefore named outright. Larger magnitudes fall
      // through to Float.
      if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out.type = Type::Int;
        // "-0" is the integer zero.
        out.v_.int_value = mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                            : -static_cast<std::int64_t>(mag);
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(s_ + begin, s_ + i_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Distinguish overflow from underflow by the decimal magnitude.
      bool mantissa_zero = (mag == 0 && !overflow && !frac_nonzero);
      // 1e400 gives 1 + 400 = 401 and is refused; 1e-400 gives 1 - 400 = -399 and reads as zero.
      long magnitude = static_cast<long>(int_digits) + exponent;
      if (mantissa_zero || magnitude <= 0) {
        d = negative ? -0.0 : 0.0;
      } else {
        return fail_here("number out of range");
      }
    } else if (r.ec != std::errc()) {
      return fail_here("invalid number");
    }
    out.type = Type::Float;
    out.v_.float_value = d;
    return true;
  }

  // Reads a string body after its opening quote. Strings without escapes
  // point into the text; escaped ones are decoded into the arena.
  bool string(std::string_view& out) {
    std::size_t begin = i_;
    // Eight bytes at a time up to the first quote, backslash or control;
    // the bytes passed over are or-ed together to tell whether any of them
    // needs the UTF-8 check.
    std::uint64_t high = 0;
    // Set once i_ rests on a quote, backslash or control; the narrower scans further down are then
    // skipped.
    bool stopped = false;
#if defined(__SSE2__)
    // Sixteen at a time where the text has room: a key or a short value is
    // then one load and one compare.
    unsigned high16 = 0;
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i control = _mm_set1_epi8(0x1F);
      while (i_ + 16 <= n_) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i_));
        // A control is a byte whose unsigned minimum with 0x1F is itself.
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
        const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
        const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (stops != 0) {
          const int at = std::countr_zero(stops);
          // Only the bytes before the stop belong to this run. With at = 3 the mask is 7 and keeps
          // bits 0 to 2, so a non-ASCII byte after the closing quote does not force a check.
          high16 |= highs & ((1u << at) - 1);
          i_ += static_cast<std::size_t>(at);
          stopped = true;
          break;
        }
        high16 |= highs;
        i_ += 16;
      }
    }
    // One high bit is enough, since the test below only asks whether any is set.
    if (high16 != 0) high = 0x80;
#endif
    while (!stopped && i_ + 8 <= n_) {
      std::uint64_t w;
      std::memcpy(&w, s_ + i_, sizeof w);
      if (const std::uint64_t stop = detail::string_stops(w); stop != 0) {
        // The first byte of the text is the lowest byte of w on a little-endian load, so the
        // lowest set bit marks the first stop. A stop in the third byte gives at = 2, and the mask
        // 0xFFFF keeps the two bytes before it.
        const int at = std::countr_zero(stop) / 8;
        high |= w & ((std::uint64_t{1} << (8 * at)) - 1);
        i_ += static_cast<std::size_t>(at);
        stopped = true;
        break;
      }
      high |= w;
      i_ += 8;
    }
    if (!stopped) {
      while (i_ < n_) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c;
        ++i_;
      }
    }
    const bool ascii = (high & 0x8080808080808080ULL) == 0;
    // This order decides which fault is named: a missing end or a control comes first, and bad
    // UTF-8 is reported only once the closing quote has been found.
    if (i_ >= n_) return fail_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      std::string_view raw(s_ + begin, i_ - begin);
      ++i_;
      if (!ascii && !valid_utf8(raw)) return fail_here("invalid unicode code point");
      out = raw;
      return true;
    }
    if (c < 0x20) {
      ++i_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // An escape: decode from here on.
    return escaped_string(begin, ascii, out);
  }

  bool valid_utf8(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* e = p + s.size();
    while (p < e) {
      std::size_t len = utf8_sequence(p, e);
      if (len == 0) return false;
      p += len;
    }
    return true;
  }

  // The arena's first block; later blocks double, so a document costs at
  // most about twice the arena bytes it uses.
  std::size_t arena_hint() const { return std::clamp<std::size_t>(n_ / 4, 256, std::size_t{1} << 16); }

  // Decoded text is never longer than its escaped form: the raw length up to
  // the closing quote (or the end of the text) bounds it.
  std::size_t raw_string_length(std::size_t begin) const {
    // The first quote after an even run of backslashes (escapes pair from
    // the run's start: no other escape ends in a backslash).
    std::size_t p = begin;
    // In a\"b" the quote at 2 follows one backslash and is passed over; the quote at 4 follows
    // none, so the length is 4, and the decoded text needs 3.
    while (p < n_) {
      const void* q = std::memchr(s_ + p, '"', n_ - p);
      if (q == nullptr) return n_ - begin;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(q) - s_);
      std::size_t run = 0;
      while (at - run > begin && s_[at - run - 1] == '\\') ++run;
      if (run % 2 == 0) return at - begin;
      p = at + 1;
    }
    return n_ - begin;
  }

  // A member's key, copied into the arena behind its length and end offset.
  const char* key_record(std::string_view key, std::uint32_t key_end) {
    // The layout is a 4-byte length, a 4-byte end offset, then the key's bytes, so a key of 3
    // bytes takes 11. key_end() depends on this order. The key may itself lie in the arena, which
    // is fine because reserving never moves existing blocks.
    const auto len = static_cast<std::uint32_t>(key.size());
    char* rec = doc_.arena_.reserve(2 * sizeof len + key.size(), arena_hint());
    std::memcpy(rec, &len, sizeof len);
    std::memcpy(rec + sizeof len, &key_end, sizeof key_end);
    if (!key.empty()) std::memcpy(rec + 2 * sizeof len, key.data(), key.size());
    doc_.arena_.commit(2 * sizeof len + key.size());
    return rec;
  }

  // Continues a string at its first escape; `ascii` says whether the plain
  // bytes before it were all ASCII.
  bool escaped_string(std::size_t begin, bool ascii, std::string_view& out) {
    char* dst_begin = doc_.arena_.reserve(raw_string_length(begin), arena_hint());
    char* dst = dst_begin;
    std::memcpy(dst, s_ + begin, i_ - begin);
    dst += i_ - begin;
    while (true) {
      if (i_ >= n_) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        std::string_view decoded(dst_begin, static_cast<std::size_t>(dst - dst_begin));
        // Escapes leave `ascii` alone because push_utf8 writes only well-formed sequences here;
        // raw bytes of 0x80 and up are what call for the check.
        if (!ascii && !valid_utf8(decoded)) return fail_here("invalid unicode code point");
        // Claims the decoded length only, so the next string can use the rest of the reservation.
        // For a key this must happen before its value is read, or the value's own decoding could
        // overwrite it.
        doc_.arena_.commit(decoded.size());
        out = decoded;
        return true;
      }
      if (c < 0x20) {
        ++i_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        // The whole run of plain bytes up to the next quote, escape or
        // control at once: long texts escape only their line ends.
        std::size_t j = i_;
        while (j + 8 <= n_ && detail::plain_ascii8(s_ + j)) j += 8;
        unsigned high = 0;
        while (j < n_) {
          const auto b = static_cast<unsigned char>(s_[j]);
          if (b == '"' || b == '\\' || b < 0x20) break;
          high |= b;
          ++j;
        }
        if (high >= 0x80) ascii = false;
        std::memcpy(dst, s_ + i_, j - i_);
        dst += j - i_;
        i_ = j;
        continue;
      }
      ++i_;
      if (i_ >= n_) return fail_here("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': *dst++ = '"'; break;
        case '\\': *dst++ = '\\'; break;
        case '/': *dst++ = '/'; break;
        case 'b': *dst++ = '\b'; break;
        case 'f': *dst++ = '\f'; break;
        case 'n': *dst++ = '\n'; break;
        case 'r': *dst++ = '\r'; break;
        case 't': *dst++ = '\t'; break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i_ >= n_) return fail_here("EOF while parsing a string");
            if (s_[i_] != '\\') {
              ++i_;
              return fail_here("unexpected end of hex escape");
            }
            ++i_;
            if (i_ >= n_) return fail_here("EOF while parsing a string");
            if (s_[i_] != 'u') {
              ++i_;
              return fail_here("unexpected end of hex escape");
            }
            ++i_;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            unit = (((unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
          }
          push_utf8(dst, unit);
          break;
        }
        default:
          return fail_here("invalid escape");
      }
    }
  }

  bool hex4(std::uint32_t& out) {
    // i_ never passes n_, so the subtraction cannot wrap. With fewer than four bytes left the
    // fault is the end of input, even if one of them is no hex digit.
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail_here("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(s_[i_++]);
      if (h < 0) return fail_here("invalid escape");
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    out = v;
    return true;
  }

  bool array(Node& out, int depth) {
    out.type = Type::Array;
    // This array's children occupy scratch_ from base up, above those of the containers around it.
    // A nested container has removed its own children by the time its node is pushed.
    std::size_t base = scratch_.size();
    skip_ws();
    if (i_ >= n_) return fail_peek("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return close(out, base);
    }
    while (true) {
      Node child;
      if (!value(child, depth)) return false;
      scratch_.push_back(child);
      skip_ws();
      if (i_ >= n_) return fail_peek("EOF while parsing a list");
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        return close(out, base);
      }
      if (c != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (i_ >= n_) return fail_peek("EOF while parsing a value");
      if (s_[i_] == ']') return fail_peek("trailing comma");
    }
  }

  bool object(Node& out, int depth) {
    out.type = Type::Object;
    std::size_t base = scratch_.size();
    skip_ws();
    if (i_ >= n_) return fail_peek("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return close(out, base);
    }
    while (true) {
      // i_ is in range both on the first pass and after a comma, as each path has already ruled
      // out the end of input.
      if (s_[i_] != '"') return fail_peek("key must be a string");
      ++i_;
      std::string_view key;
      if (!string(key)) return false;
      // Taken right after the closing quote, because a decoded key no longer shows where it stood
      // in the text.
      std::uint32_t key_end = static_cast<std::uint32_t>(i_);
      skip_ws();
      if (i_ >= n_) return fail_peek("EOF while parsing an object");
      if (s_[i_] != ':') return fail_peek("expected `:`");
      ++i_;
      Node child;
      if (!value(child, depth)) return false;
      // A key stays plain when its bytes lie in the text and its length fits 16 bits. Decoded keys
      // and those over 65535 bytes get a record instead.
      if (key.data() >= s_ && key.data() < s_ + n_ && key.size() <= UINT16_MAX) {
        child.key_form_ = Node::KeyForm::Plain;
        child.key_ = key.data();
        child.key_len_ = static_cast<std::uint16_t>(key.size());
      } else {
        child.key_form_ = Node::KeyForm::Record;
        child.key_ = key_record(key, key_end);
      }
      // Repeated keys are not looked for: each member is kept, in text order.
      scratch_.push_back(child);
      skip_ws();
      if (i_ >= n_) return fail_peek("EOF while parsing an object");
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        return close(out, base);
      }
      if (c != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ >= n_) return fail_peek("EOF while parsing a value");
      if (s_[i_] == '}') return fail_peek("trailing comma");
    }
  }

  // Moves the finished children of a container into the document, where
  // siblings lie next to each other.
  bool close(Node& out, std::size_t base) {
    auto& nodes = doc_.nodes_;
    // Read before the insert, so it is the index the first child will get. Nodes are only ever
    // appended, so indexes held by containers closed earlier stay right even when the vector
    // reallocates. An empty container has count 0, and its first names no child.
    out.v_.first = static_cast<std::uint32_t>(nodes.size());
    out.count = static_cast<std::uint32_t>(scratch_.size() - base);
    nodes.insert(nodes.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(base), scratch_.end());
    scratch_.resize(base);
    return true;
  }

  Document& doc_;
  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::uint32_t values_left_;
  // Children of the containers still open, wiped like the nodes.
  std::vector<Node, ZeroingAllocator<Node>> scratch_;
  Failure failure_{};
};

std::expected<Document, Error> Document::parse(std::string_view text, Limits limits) {
  Document doc;
  // Offsets and node indexes are 32 bits wide. Below this size every offset fits, the end
  // included, and so does every index, since a value takes at least one byte.
  if (text.size() >= UINT32_MAX) return std::unexpected(Error{"document too large", Pos{}});
  doc.text_ = text;
  // A first guess of one node per 16 bytes, capped by the value limit: 1600 bytes reserve up to
  // 104 nodes. A denser text just grows the vector.
  doc.nodes_.reserve(std::min<std::size_t>(text.size() / 16 + 4, limits.max_values));
  Parser parser(doc, limits);
  if (!parser.run()) {
    // Line and column are worked out only here, so a text that parses never pays for counting its
    // lines.
    Failure f = parser.failure();
    return std::unexpected(Error{f.message, position_in(text, static_cast<std::uint32_t>(f.offset))});
  }
  return doc;
}

}  // namespace tresk::base::json
