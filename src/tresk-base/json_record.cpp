/*
 * Turns doubles, names and parsed nodes into text, and builds the errors the JSON record reader
 * returns. Two double formatters share one digit split: one switches to an exponent for very large
 * or small values, the other never does and serves error texts. The error builders join a fixed
 * phrase, the refused value and what was expected, and attach a text offset. The enum readers at
 * the end match names against a list and hand back an index or one of those errors.
 */
#include "tresk/base/json_record.hpp"

#include <charconv>

namespace tresk::base::json {

namespace {

// Shortest round-trip digits of |v| and the decimal exponent of the first.
struct Digits {
  // Significant digits without the point and never empty: 1.5e-7 gives "15" with exponent -7.
  std::string digits;
  int exponent = 0;  // value = 0.d1d2d3... * 10^(exponent+1)
  bool negative = false;
};

// Splits the scientific form that to_chars writes, so v must be finite: the parsing relies on an
// 'e' being there. 123456.0 prints as 1.23456e+05 and yields "123456" with exponent 5.
Digits shortest(double v) {
  Digits d;
  d.negative = std::signbit(v);
  if (d.negative) v = -v;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  // from_chars accepts a minus but not a plus, so a plus is stepped over first.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

}  // namespace

std::string format_double(double v) {
  // Negative zero compares equal to 0, so only signbit can keep its sign.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Digits d = shortest(v);
  int len = static_cast<int>(d.digits.size());
  int kk = d.exponent + 1;  // position of the decimal point
  // Zeros needed between the last digit and the point; negative when some digits belong after the
  // point.
  int k = kk - len;
  std::string out = d.negative ? "-" : "";
  if (k >= 0 && kk <= 16) {
    // Whole number of at most 16 integer digits. 3.0 has digits "3", kk 1 and k 0, giving "3.0".
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions down to kk = -4 stay positional: 0.0001 has kk -3, so three zeros precede
    // the "1". 1e-6 has kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (len > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    // No plus sign and no padding: 1e16 has kk 17 and ends in "e16".
    out += std::to_string(kk - 1);
  }
  return out;
}

// Spells out all positions however long the result. NaN and infinities return before shortest,
// which cannot split them.
std::string format_double_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Digits d = shortest(v);
  int len = static_cast<int>(d.digits.size());
  int kk = d.exponent + 1;
  std::string out = d.negative ? "-" : "";
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else if (kk >= len) {
    out += d.digits;
    // Pads up to the point: 18446744073709551616 has 17 shortest digits and kk 20, so three zeros
    // follow and it reads 18446744073709552000.0.
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

namespace {

// A template so that the same escaping can write straight into a SecretString or a std::string.
// Bytes from 0x80 up pass through unchanged, which leaves UTF-8 readable.
template <class Out>
void append_debug_quoted(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Error texts are built in wiped memory from the start: every temporary of
// an ordinary string would leave the echoed value behind in the heap.
SecretString joined(std::initializer_list<std::string_view> parts) {
  SecretString out;
  // Sizing first lets the appends fill one reserved buffer. The parts are only views, so
  // temporaries passed in must live until the call returns.
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  out.reserve(size);
  for (std::string_view p : parts) out.append(p.data(), p.size());
  return out;
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out;
  append_debug_quoted(out, s);
  return out;
}

namespace detail {
std::string int_text(const Node& n) {
  return "integer `" + (n.type == Type::UInt ? std::to_string(n.uint_value()) : std::to_string(n.int_value())) + "`";
}
}  // namespace detail

SecretString describe(const Reader& r, const Node& n) {
  switch (n.type) {
    // The wording for null comes from the reader, not from a constant here.
    case Type::Null: return SecretString(r.null_text);
    case Type::Bool: return n.boolean() ? "boolean `true`" : "boolean `false`";
    case Type::UInt:
    case Type::Int: return SecretString(detail::int_text(n));
    case Type::Float: return joined({"floating point `", format_double_plain(n.float_value()), "`"});
    case Type::String: {
      // Quotes directly into the secret string; going through debug_quote would put the value in
      // an ordinary one.
      SecretString out = "string ";
      append_debug_quoted(out, n.str());
      return out;
    }
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

ReadError invalid_type(const Reader& r, const Node& n, std::string_view expected) {
  // Points at the end of the refused value: in {"name":null} the error stands at column 12, the
  // last letter of null.
  return ReadError{joined({"invalid type: ", describe(r, n), ", expected ", expected}), n.end};
}

ReadError invalid_value(std::string_view found, std::string_view expected, std::uint32_t offset) {
  return ReadError{joined({"invalid value: ", found, ", expected ", expected}), offset};
}

ReadError missing_field(std::string_view name, std::uint32_t offset) {
  return ReadError{joined({"missing field `", name, "`"}), offset};
}

ReadError duplicate_field(std::string_view name, std::uint32_t offset) {
  return ReadError{joined({"duplicate field `", name, "`"}), offset};
}

ReadError unknown_variant(std::string_view found, std::span<const std::string_view> names, std::uint32_t offset) {
  // The common start ends in a comma and space; the branches below finish the sentence according
  // to how many names there are.
  SecretString msg = joined({"unknown variant `", found, "`, "});
  if (names.empty()) {
    msg += "there are no variants";
  } else if (names.size() == 1) {
    msg += joined({"expected `", names[0], "`"});
  } else if (names.size() == 2) {
    msg += joined({"expected `", names[0], "` or `", names[1], "`"});
  } else {
    msg += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) msg += ", ";
      msg += "`";
      msg.append(names[i].data(), names[i].size());
      msg += "`";
    }
  }
  return ReadError{std::move(msg), offset};
}

ReadError invalid_length(std::size_t n, std::string_view expected, std::uint32_t offset) {
  return ReadError{joined({"invalid length ", std::to_string(n), ", expected ", expected}), offset};
}

// Only exactly 1 takes the singular, so 0 reads "0 elements".
std::string with_elements(std::string_view desc, std::size_t n) {
  return std::string(desc) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// Drops underscores and capitalises the ASCII letter after each, and the first: "ab_cd" becomes
// "AbCd". A digit there uses up the capital, so "a_1b" becomes "A1b".
std::string camel_name(std::string_view snake) {
  std::string out;
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

namespace detail {

// Linear search for an exact, case-sensitive match; the first one wins. out is written only on a
// match.
static bool find_name(std::span<const std::string_view> names, std::string_view s, std::size_t& out) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      out = i;
      return true;
    }
  }
  return false;
}

// Accepts "cli" or {"cli":null}. The index is the name's position in names. out counts only on
// success, as it may already be set when the object's value is then refused.
ReadResult read_enum_index(const Reader& r, const Node& n, std::span<const std::string_view> names,
                           std::size_t& out) {
  if (n.type == Type::String) {
    if (!find_name(names, n.str(), out)) return std::unexpected(unknown_variant(n.str(), names, n.end));
    return {};
  }
  if (n.type == Type::Object) {
    // Refuses an empty object too, which makes taking the first child below valid.
    if (n.count != 1) return std::unexpected(ReadError{"invalid value: map, expected map with a single key", n.end});
    const Node& m = r.children(n)[0];
    // The name is checked before its value, so an unknown key is reported first, at the end of the
    // key.
    if (!find_name(names, m.key(), out)) return std::unexpected(unknown_variant(m.key(), names, r.doc->key_end(m)));
    // Buffered content may also give {} as the unit value; read directly, {"hook":{}} is refused
    // as a map.
    bool unit = m.type == Type::Null || (r.buffered && m.type == Type::Object && m.count == 0);
    if (!unit) return std::unexpected(invalid_type(r, m, "unit"));
    return {};
  }
  return std::unexpected(invalid_type(r, n, "string or map"));
}

ReadResult read_variant_name(const Reader& r, const Node& n, std::span<const std::string_view> names,
                             std::size_t& out) {
  // Unlike read_enum_index, there is no one-key object form here.
  if (n.type != Type::String) return std::unexpected(invalid_type(r, n, "variant identifier"));
  if (!find_name(names, n.str(), out)) return std::unexpected(unknown_variant(n.str(), names, n.end));
  return {};
}

// Reads uint_value without checking the node's type, so n must already be known to be a UInt.
ReadResult read_variant_index(const Node& n, std::size_t count, std::size_t& out) {
  if (n.uint_value() >= count)
    return std::unexpected(invalid_value(int_text(n), "variant index 0 <= i < " + std::to_string(count), n.end));
  // Narrowed only after the range check, so a huge number cannot wrap into a valid index. With
  // count 3, index 2 passes and 3 is refused.
  out = static_cast<std::size_t>(n.uint_value());
  return {};
}

}  // namespace detail

}  // namespace tresk::base::json
