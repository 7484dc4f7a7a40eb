/*
 * Reads a JSON value of any type by member or as text. flat() and plain() both go through
 * append_flat, which walks the tree by recursion and writes into the one buffer it is handed.
 */
#include "loose_json.hpp"

namespace tresk::import {

using base::json::Type;

std::optional<Loose> Loose::member(std::string_view key) const {
  if (type() != Type::Object) return std::nullopt;
  for (const base::json::Node& child : doc_->children(*node_)) {
    if (child.key() == key) return Loose(*doc_, child);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, Loose>> Loose::members() const {
  std::vector<std::pair<std::string_view, Loose>> out;
  if (type() != Type::Object && type() != Type::Array) return out;
  out.reserve(node_->count);
  for (const base::json::Node& child : doc_->children(*node_)) out.emplace_back(child.key(), Loose(*doc_, child));
  return out;
}

// One pass into one buffer: nested containers cost their size once, not once
// per level.
void Loose::append_flat(base::SecretString& out) const {
  switch (type()) {
    case Type::Null: return;
    case Type::Bool: out.append(node_->boolean() ? "true" : "false"); return;
    case Type::UInt:
    case Type::Int:
    // A number is copied from the source text, so 1.10 stays 1.10.
    case Type::Float: out.append(doc_->text().substr(node_->start, node_->end - node_->start)); return;
    case Type::String: out.append(node_->str()); return;
    case Type::Array:
    case Type::Object: break;
  }
  bool any = false;
  for (const base::json::Node& child : doc_->children(*node_)) {
    // mark lies before the separator and start after it. A child that adds no text is rolled back
    // to mark, separator included, so ["a", null, "b"] gives "a, b".
    const std::size_t mark = out.size();
    if (any) out.append(", ");
    const std::size_t start = out.size();
    Loose(*doc_, child).append_flat(out);
    if (out.size() == start) {
      out.resize(mark);
    } else {
      any = true;
    }
  }
}

base::SecretString Loose::flat() const {
  base::SecretString out;
  append_flat(out);
  return out;
}

std::string Loose::plain() const {
  const base::SecretString f = flat();
  return std::string(f.view());
}

}  // namespace tresk::import
