#include "tresk/mcp/value.hpp"

#include <cstdlib>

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

std::string render(const Value& v, bool pretty) {
  std::string out;
  base::json::Writer<std::string> w(out, pretty);
  write(w, v);
  return out;
}

}  // namespace

std::string to_compact(const Value& v) { return render(v, false); }
std::string to_pretty(const Value& v) { return render(v, true); }

}  // namespace tresk::mcp
