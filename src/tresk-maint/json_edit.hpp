#pragma once
// Helpers for editing a user's JSON file in place: the strict reader finds
// the nodes, and the callers splice text at their offsets, so everything
// they do not touch stays byte for byte.

#include <expected>
#include <string>
#include <string_view>

#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"

namespace tresk::maint::json_edit {

namespace json = base::json;

inline std::string quoted(std::string_view s) {
  std::string out;
  json::Writer<std::string> w(out);
  w.string(s);
  return out;
}

inline bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The member `key` of `object`; null when there is none, an error when the
// key appears twice (which member a client reads is then anyone's guess).
inline std::expected<const json::Node*, std::string> member(const json::Document& doc, const json::Node& object,
                                                            std::string_view key) {
  const json::Node* found = nullptr;
  for (const auto& child : doc.children(object)) {
    if (child.key() != key) continue;
    if (found != nullptr) return std::unexpected("the key \"" + std::string(key) + "\" appears twice");
    found = &child;
  }
  return found;
}

inline std::expected<json::Document, std::string> parse_object(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::string(doc.error().to_string().view()));
  if (doc->root().type != json::Type::Object) return std::unexpected(std::string("the top level is not a JSON object"));
  return std::move(*doc);
}

// `text` with `item` added as the last child of the container `node`; an
// empty container is replaced by `open`, the item and `close`.
inline std::string append_child(std::string_view text, const json::Document& doc, const json::Node& node,
                                std::string_view item, std::string_view indent, std::string_view open,
                                std::string_view close) {
  std::string out(text);
  if (node.count == 0) {
    out.replace(node.start, node.end - node.start,
                std::string(open) + "\n" + std::string(indent) + std::string(item) + "\n" +
                    std::string(indent.substr(0, indent.size() >= 2 ? indent.size() - 2 : 0)) + std::string(close));
  } else {
    out.insert(doc.children(node).back().end, ",\n" + std::string(indent) + std::string(item));
  }
  return out;
}

}  // namespace tresk::maint::json_edit
