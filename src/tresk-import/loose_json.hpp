#pragma once
// Two value types for reading other programs' JSON through the declared
// records, where a field's type is not ours to fix.
//
// Loose takes any JSON value: a scalar as its text (a number as written), an
// object or array with its members. Exports differ between versions in
// whether a field is a string, a number or an object; a Loose field reads
// all of them instead of failing the whole import. A Loose is a view of its
// node in the parsed document, so reading one costs nothing however large
// the value, and the document must outlive it. Texts built from it are
// zeroing buffers, since they are the export's values.
//
// NodeRef keeps a node of the parsed document, so that a list of items can
// be read one by one and each item's line be known.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tresk/base/json_record.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::import {

class Loose {
 public:
  Loose() = default;
  Loose(const base::json::Document& doc, const base::json::Node& node) : doc_(&doc), node_(&node) {}

  // Null also when the key was missing.
  base::json::Type type() const { return node_ ? node_->type : base::json::Type::Null; }
  bool present() const { return type() != base::json::Type::Null; }
  bool is_scalar() const {
    const auto t = type();
    return t != base::json::Type::Null && t != base::json::Type::Array && t != base::json::Type::Object;
  }
  // The member of an object by key (the first of that key), or absent.
  std::optional<Loose> member(std::string_view key) const;
  // Objects and arrays: the members in order, with their keys (empty for
  // array elements).
  std::vector<std::pair<std::string_view, Loose>> members() const;
  // Scalars as they are; containers as the flat texts of their non-empty
  // members joined by ", " (an address object gives "street, city, zip").
  base::SecretString flat() const;
  // The flat text as a name or label (not a value).
  std::string plain() const;

 private:
  void append_flat(base::SecretString& out) const;

  const base::json::Document* doc_ = nullptr;
  const base::json::Node* node_ = nullptr;
};

struct NodeRef {
  const base::json::Node* node = nullptr;
};

// Exports write null for an empty list as often as [].
template <class T>
using List = std::optional<std::vector<T>>;

// The list's elements; none when it was null or missing.
template <class T>
const std::vector<T>& elements(const List<T>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

// Reads a node as the record T, which must be written as an object: the
// record layer also reads records from arrays, element by element, which
// no export means.
template <class T>
std::expected<T, base::json::Error> read_object(const base::json::Document& doc, const base::json::Node& n) {
  if (n.type != base::json::Type::Object) {
    base::json::Reader r;
    r.doc = &doc;
    return std::unexpected(
        base::json::Error{base::json::invalid_type(r, n, "struct " + std::string(T::json_name)).message, doc.position(n.end)});
  }
  return base::json::from_node<T>(doc, n);
}

}  // namespace tresk::import

namespace tresk::base::json {

template <>
struct Codec<import::Loose> {
  static std::string expected() { return "any value"; }
  static ReadResult read(const Reader& r, const Node& n, import::Loose& out) {
    out = import::Loose(*r.doc, n);
    return {};
  }
};

template <>
struct Codec<import::NodeRef> {
  static std::string expected() { return "any value"; }
  static ReadResult read(const Reader&, const Node& n, import::NodeRef& out) {
    out.node = &n;
    return {};
  }
};

}  // namespace tresk::base::json
