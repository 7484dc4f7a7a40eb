#pragma once
// A JSON value whose objects are maps ordered by key: everything the server
// writes (responses, tool results, schemas) comes out with its members in
// ascending byte order of their names, whatever order it was built in. An
// incoming line is read into one of these too, so a member given twice
// counts once, with its last value.

#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tresk/base/cursor_buffer.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"

namespace tresk::mcp {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// A value already written as compact JSON with its keys sorted (by the
// sorted record writer, or a string literal made from such text): large
// answers are written once and copied, never rebuilt as a tree. Opaque to
// `find` and the `as_…` accessors; tests read its text back with `parse`.
struct Written {
  std::string json;
  friend bool operator==(const Written&, const Written&) = default;
};

class Value {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object, Written>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {
    if (i >= 0) v_ = static_cast<std::uint64_t>(i);
  }
  Value(std::uint64_t u) : v_(u) {}
  Value(std::uint32_t u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Written w) : v_(std::move(w)) {}

  static Value object(std::initializer_list<std::pair<const std::string, Value>> members) {
    return Value(Object(members));
  }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }

  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  Written* as_written() { return std::get_if<Written>(&v_); }

  // The member `key` of an object, or null when absent or not an object.
  const Value* find(std::string_view key) const;

  const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// Reads one node of a parsed document (the last of duplicate members wins).
Value from_node(const base::json::Document& doc, const base::json::Node& node);

// The member `key` of an object node (the last one when it is given twice),
// or null when absent or `object` is no object. For reading a message
// without copying its strings out of the document.
const base::json::Node* find_member(const base::json::Document& doc, const base::json::Node& object,
                                    std::string_view key);

// Parses a whole text; anything but white space after the value fails.
std::expected<Value, base::json::Error> parse(std::string_view text);

// Compact text: no white space between tokens, text other than ASCII
// written as UTF-8.
std::string to_compact(const Value& v);

// The compact text of `v` as chunks that, joined, give to_compact(v): each
// written value of `own_from` bytes or more is moved out of `v` as a chunk of
// its own, and the text around such values goes into the chunks between them.
std::vector<std::string> to_compact_chunks(Value&& v, std::size_t own_from);

// Two spaces of indentation per level, one member or element per line.
std::string to_pretty(const Value& v);

// The JSON string literal, quotes included, whose text is the pretty form
// of `compact`: exactly what writing to_pretty(parse(compact)) as a string
// gives, in one pass. `compact` must be compact JSON our writer made (no
// white space between tokens, every string valid UTF-8 and escaped).
// `depth` is the level the value sits at inside a larger pretty text.
std::string pretty_string_literal(std::string_view compact, std::size_t depth = 0);

// Where the JSON writer puts a large answer. Answers hold no values.
using TextBuffer = base::CursorBuffer<std::string>;

// The JSON string literal, quotes included, of the pretty form of what is
// written through it: the text pretty_string_literal makes from the compact
// form, written straight from records (base::json::write_sorted) without
// that form. Only for what holds no secret: an escaped string passes
// through a plain temporary.
class PrettyLiteralWriter {
 public:
  explicit PrettyLiteralWriter(TextBuffer& out) : out_(out) { out_.push_back('"'); }
  // Closes the literal; nothing may be written after it.
  void finish() { out_.push_back('"'); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k) { member(k, base::json::detail::needs_care(k)); }
  void plain_key(std::string_view k) { member(k, false); }
  void null() { word("null"); }
  void boolean(bool b) { word(b ? std::string_view("true") : std::string_view("false")); }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void number(double v);
  void string(std::string_view s) {
    before_value();
    if (base::json::detail::needs_care(s)) return escaped(s);
    char* p = out_.tail(s.size() + 4);
    p[0] = '\\';
    p[1] = '"';
    base::json::detail::copy_short(p + 2, s.data(), s.size());
    p[s.size() + 2] = '\\';
    p[s.size() + 3] = '"';
    out_.commit(s.size() + 4);
  }

 private:
  void open(char c) {
    before_value();
    out_.push_back(c);
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    const bool empty = first_;
    --depth_;
    first_ = false;
    if (!empty) separate(false);
    out_.push_back(c);
  }
  // A line feed (written "\n") and the indentation, after a comma when
  // one is due.
  void separate(bool comma) {
    const std::size_t indent = 2 * depth_;
    char* p = out_.tail(indent + 11);
    std::size_t n = 0;
    if (comma) p[n++] = ',';
    p[n++] = '\\';
    p[n++] = 'n';
    spaces(p + n, indent);
    out_.commit(n + indent);
  }
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    separate(!first_);
    first_ = false;
  }
  void word(std::string_view w) {
    before_value();
    out_.append(w.data(), w.size());
  }
  // `,\n    \"name\": ` in one store when the name needs no escape.
  void member(std::string_view k, bool care) {
    const bool comma = !first_;
    first_ = false;
    after_key_ = true;
    if (care) {
      separate(comma);
      escaped(k);
      out_.append(": ", 2);
      return;
    }
    const std::size_t indent = 2 * depth_;
    char* p = out_.tail(k.size() + indent + 17);
    std::size_t n = 0;
    if (comma) p[n++] = ',';
    p[n++] = '\\';
    p[n++] = 'n';
    spaces(p + n, indent);
    n += indent;
    p[n++] = '\\';
    p[n++] = '"';
    base::json::detail::copy_short(p + n, k.data(), k.size());
    n += k.size();
    p[n++] = '\\';
    p[n++] = '"';
    p[n++] = ':';
    p[n++] = ' ';
    out_.commit(n);
  }
  // `n` spaces, eight at a time: the caller has room for up to seven more.
  [[gnu::always_inline]] static void spaces(char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) std::memcpy(p + i, "        ", 8);
  }
  // A text that needs escapes: its JSON string, escaped once more.
  void escaped(std::string_view s);

  TextBuffer& out_;
  unsigned depth_ = 0;
  bool first_ = false;
  bool after_key_ = false;
};

// The compact JSON of a declared record with its keys sorted, as a value:
// the same text as to_compact(to_value(record)), without the tree. Only for
// records that hold no secret (metadata): the text is a plain string.
template <class T>
Value to_written(const T& record);

// The JSON form of a declared record, as a value (so its keys come out
// sorted wherever it is written).
template <class T>
Value to_value(const T& record);

}  // namespace tresk::mcp

#include "tresk/base/json_record.hpp"
#include "tresk/base/json_sorted.hpp"

namespace tresk::mcp {

template <class T>
Value to_value(const T& record) {
  auto text = base::json::to_json_secret(record);
  auto parsed = parse(text.view());
  // Our own writer's output always reads back.
  if (!parsed) std::abort();
  return std::move(*parsed);
}

template <class T>
Value to_written(const T& record) {
  return Value(Written{base::json::to_json_sorted(record)});
}

}  // namespace tresk::mcp

namespace tresk::base::json {

// Any JSON value, for record fields that are passed on unread (a tool
// call's `arguments`).
template <>
struct Codec<mcp::Value> {
  static std::string expected() { return "any valid JSON value"; }
  static ReadResult read(const Reader& r, const Node& n, mcp::Value& out) {
    out = mcp::from_node(*r.doc, n);
    return {};
  }
  template <class W>
  static void write(W& w, const mcp::Value& v) {
    w.raw(mcp::to_compact(v));
  }
};

}  // namespace tresk::base::json
