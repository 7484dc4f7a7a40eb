#include "tresk/mcp/value.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tresk/base/json_writer.hpp"

namespace tresk::mcp {

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value from_node(const base::json::Document& doc, const base::json::Node& node) {
  using base::json::Type;
  switch (node.type) {
    case Type::Null: return Value();
    case Type::Bool: return Value(node.boolean());
    case Type::UInt: return Value(node.uint_value());
    case Type::Int: return Value(node.int_value());
    case Type::Float: return Value(node.float_value());
    case Type::String: return Value(std::string(node.str()));
    case Type::Array: {
      Array out;
      out.reserve(node.count);
      for (const auto& e : doc.children(node)) out.push_back(from_node(doc, e));
      return Value(std::move(out));
    }
    case Type::Object: {
      Object out;
      for (const auto& m : doc.children(node)) out.insert_or_assign(std::string(m.key()), from_node(doc, m));
      return Value(std::move(out));
    }
  }
  std::abort();
}

const base::json::Node* find_member(const base::json::Document& doc, const base::json::Node& object,
                                    std::string_view key) {
  if (object.type != base::json::Type::Object) return nullptr;
  const base::json::Node* found = nullptr;
  for (const auto& m : doc.children(object)) {
    if (m.key() == key) found = &m;
  }
  return found;
}

std::expected<Value, base::json::Error> parse(std::string_view text) {
  auto doc = base::json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return from_node(*doc, doc->root());
}

namespace {

template <class W>
void write(W& w, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.uint(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.sint(x);
        } else if constexpr (std::is_same_v<T, double>) {
          w.number(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string(x);
        } else if constexpr (std::is_same_v<T, Written>) {
          if (!w.pretty()) {
            w.raw(x.json);
          } else if (auto tree = parse(x.json)) {
            write(w, *tree);
          } else {
            std::abort();  // written by us, so it reads back
          }
        } else if constexpr (std::is_same_v<T, Array>) {
          w.begin_array();
          for (const auto& e : x) write(w, e);
          w.end_array();
        } else {
          w.begin_object();
          for (const auto& [k, e] : x) {
            w.key(k);
            write(w, e);
          }
          w.end_object();
        }
      },
      v.storage());
}

// The bytes of the written parts of `v`: most of a large answer.
// Those shorter than `below` only, when given.
std::size_t written_bytes(const Value& v, std::size_t below = SIZE_MAX) {
  if (const auto* w = std::get_if<Written>(&v.storage())) return w->json.size() < below ? w->json.size() : 0;
  std::size_t n = 0;
  if (const Array* a = v.as_array()) {
    for (const auto& e : *a) n += written_bytes(e, below);
  } else if (const Object* o = v.as_object()) {
    for (const auto& [k, e] : *o) n += written_bytes(e, below);
  }
  return n;
}

std::string render(const Value& v, bool pretty) {
  std::string out;
  // Room for the line feed the output adds, so the line is never copied.
  if (const std::size_t n = pretty ? 0 : written_bytes(v); n != 0) out.reserve(n + 4096);
  base::json::Writer<std::string> w(out, pretty);
  write(w, v);
  return out;
}

}  // namespace

std::string to_compact(const Value& v) { return render(v, false); }

namespace {

void write_chunks(base::json::Writer<std::string>& w, std::string& text, std::vector<std::string>& chunks, Value& v,
                  std::size_t own_from) {
  if (Written* written = v.as_written(); written != nullptr && written->json.size() >= own_from) {
    // The separator due before it ends the text so far.
    w.raw({});
    chunks.push_back(std::exchange(text, {}));
    chunks.push_back(std::move(written->json));
  } else if (Array* a = v.as_array()) {
    w.begin_array();
    for (auto& e : *a) write_chunks(w, text, chunks, e, own_from);
    w.end_array();
  } else if (Object* o = v.as_object()) {
    w.begin_object();
    for (auto& [k, e] : *o) {
      w.key(k);
      write_chunks(w, text, chunks, e, own_from);
    }
    w.end_object();
  } else {
    write(w, v);
  }
}

}  // namespace

std::vector<std::string> to_compact_chunks(Value&& v, std::size_t own_from) {
  std::vector<std::string> chunks;
  std::string text;
  // As in render: room for what is copied and the line feed.
  if (const std::size_t n = written_bytes(v, own_from); n != 0) text.reserve(n + 4096);
  {
    base::json::Writer<std::string> w(text);
    write_chunks(w, text, chunks, v, own_from);
  }
  chunks.push_back(std::move(text));
  return chunks;
}
std::string to_pretty(const Value& v) { return render(v, true); }

namespace {

// The length of the plain run at the start of [s, stop): bytes before the
// first quote or backslash, eight at a time.
inline std::size_t plain_run(const char* s, const char* stop) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* q = s;
  while (stop - q >= 8) {
    std::uint64_t x;
    std::memcpy(&x, q, 8);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    const std::uint64_t hit =
        ((quote - kOnes) & ~quote & kHighs) | ((backslash - kOnes) & ~backslash & kHighs);
    // The lowest flagged byte is exact; flags above it may be spurious.
    if (hit != 0) return static_cast<std::size_t>(q - s) + static_cast<std::size_t>(std::countr_zero(hit) / 8);
    q += 8;
  }
  while (q < stop && *q != '"' && *q != '\\') ++q;
  return static_cast<std::size_t>(q - s);
}

// Makes room for `n` more bytes at `p` in `buf` (which ends at `end`);
// returns the new write position and end. Kept out of line: it runs only
// when an estimate fell short.
struct Cursor {
  char* p;
  char* end;
};
// Sizes a buffer that is written before it is read: filling a megabyte
// with zeros first would cost as much as writing it.
void resize_for_overwrite(std::string& buf, std::size_t n) {
  buf.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

[[gnu::noinline]] Cursor grow(std::string& buf, char* p, std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(p - buf.data());
  resize_for_overwrite(buf, std::max(buf.size() * 2, used + n));
  return {buf.data() + used, buf.data() + buf.size()};
}

}  // namespace

void PrettyLiteralWriter::uint(std::uint64_t v) {
  before_value();
  char* p = out_.tail(20);
  out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p));
}

void PrettyLiteralWriter::sint(std::int64_t v) {
  before_value();
  char* p = out_.tail(20);
  out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p));
}

void PrettyLiteralWriter::number(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null", 4);
    return;
  }
  const std::string s = base::json::format_double(v);
  out_.append(s.data(), s.size());
}

void PrettyLiteralWriter::escaped(std::string_view s) {
  // The string writer's own escapes and replacements, then a backslash
  // before each quote and backslash of that text.
  std::string once;
  base::json::Writer<std::string> w(once);
  w.string(s);
  char* p = out_.tail(2 * once.size());
  std::size_t n = 0;
  for (const char c : once) {
    if (c == '"' || c == '\\') p[n++] = '\\';
    p[n++] = c;
  }
  out_.commit(n);
}

std::string pretty_string_literal(std::string_view compact, std::size_t depth) {
  // Inside the literal a line feed is "\n", a quote "\"" and a backslash
  // "\\"; the indentation is spaces, and text other than ASCII stays as it
  // is, as the string writer leaves valid UTF-8. The buffer is sized for a
  // listing's usual growth; the write position lives in locals, never
  // behind a pointer the byte stores could alias.
  std::string buf;
  resize_for_overwrite(buf, compact.size() * 2 + 256);
  char* p = buf.data();
  char* end = p + buf.size();
  auto room = [&](std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) {
      const Cursor c = grow(buf, p, n);
      p = c.p;
      end = c.end;
    }
  };
  auto newline = [&] {
    room(2 * depth + 3);
    *p++ = '\\';
    *p++ = 'n';
    for (std::size_t i = 0; i < 2 * depth; ++i) p[i] = ' ';
    p += 2 * depth;
  };
  const char* s = compact.data();
  const char* const stop = s + compact.size();
  room(1);
  *p++ = '"';
  while (s < stop) {
    const char c = *s++;
    switch (c) {
      case '{':
      case '[':
        room(2);
        *p++ = c;
        if (s < stop && *s == (c == '{' ? '}' : ']')) {
          *p++ = *s++;  // an empty container stays on its line
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        newline();
        room(1);
        *p++ = c;
        break;
      case ',':
        room(1);
        *p++ = ',';
        newline();
        break;
      case ':':
        room(2);
        *p++ = ':';
        *p++ = ' ';
        break;
      case '"':
        // A string token: its own quotes and escapes are escaped once more.
        room(2);
        *p++ = '\\';
        *p++ = '"';
        for (;;) {
          const std::size_t run = plain_run(s, stop);
          room(std::max<std::size_t>(run, 16) + 4);
          if (run <= 16 && stop - s >= 16) {
            std::memcpy(p, s, 16);  // a fixed size copies inline
          } else {
            std::memcpy(p, s, run);
          }
          p += run;
          s += run;
          if (s >= stop) break;
          if (*s++ == '"') {
            *p++ = '\\';
            *p++ = '"';
            break;
          }
          // A backslash and the character it escapes.
          *p++ = '\\';
          *p++ = '\\';
          if (s < stop) {
            if (*s == '"' || *s == '\\') *p++ = '\\';
            *p++ = *s++;
          }
        }
        break;
      default:
        room(1);
        *p++ = c;
    }
  }
  room(1);
  *p++ = '"';
  buf.resize(static_cast<std::size_t>(p - buf.data()));
  return buf;
}

}  // namespace tresk::mcp
