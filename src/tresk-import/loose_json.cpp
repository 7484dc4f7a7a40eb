#include "loose_json.hpp"

namespace tresk::base::json {

ReadResult Codec<import::Loose>::read(const Reader& r, const Node& n, import::Loose& out) {
  out.type = n.type;
  out.text.clear();
  out.members.clear();
  switch (n.type) {
    case Type::Null: break;
    case Type::Bool: out.text = SecretString(n.boolean() ? "true" : "false"); break;
    case Type::UInt:
    case Type::Int:
    case Type::Float: out.text = SecretString(r.doc->text().substr(n.start, n.end - n.start)); break;
    case Type::String: out.text.assign(n.str().data(), n.str().size()); break;
    case Type::Array:
    case Type::Object:
      out.members.reserve(n.count);
      for (const Node& child : r.children(n)) {
        import::LooseMember m;
        m.key = std::string(child.key());
        if (auto res = read(r, child, m.value); !res) return res;
        out.members.push_back(std::move(m));
      }
      break;
  }
  return {};
}

}  // namespace tresk::base::json

namespace tresk::import {

const Loose* Loose::member(std::string_view key) const {
  if (type != base::json::Type::Object) return nullptr;
  for (const LooseMember& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

base::SecretString Loose::flat() const {
  if (type != base::json::Type::Array && type != base::json::Type::Object) return text;
  base::SecretString out;
  for (const LooseMember& m : members) {
    base::SecretString part = m.value.flat();
    if (part.empty()) continue;
    if (!out.empty()) out.append(", ");
    out.append(part);
  }
  return out;
}

std::string Loose::plain() const {
  const base::SecretString f = flat();
  return std::string(f.view());
}

}  // namespace tresk::import
