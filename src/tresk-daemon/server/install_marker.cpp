/*
 * Carries a JSON file through memory in three stages: the text is parsed and copied into a tree of
 * `Value`, a few members of the top object are edited, and the tree is written out again over the
 * old file. The copy exists because the edit must leave the members it does not know as they were,
 * at every depth. `from_node` and `write_value` mirror each other, so a kind of value added to one
 * needs its counterpart in the other.
 */
#include "server/install_marker.hpp"

#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tresk/base/fs.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

// A JSON value as the marker holds it. Objects are ordered maps, so every
// level is written in byte order of its keys; numbers keep their text.
struct Value;
using Object = std::map<std::string, Value, std::less<>>;
using Array = std::vector<Value>;
// Holds the digits as they stood in the source, since a trip through a double would turn 1.50 into
// 1.5 and could round a long integer.
struct Number {
  std::string text;
};
struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v;
};

// Recursively copies a node and everything below it. The result owns its strings, so it outlives
// the document and the text, which are both locals of `starting_value`.
Value from_node(const base::json::Document& doc, const base::json::Node& node) {
  using base::json::Type;
  switch (node.type) {
    case Type::Null: return Value{nullptr};
    case Type::Bool: return Value{node.boolean()};
    case Type::UInt:
    case Type::Int:
    case Type::Float: return Value{Number{std::string(doc.text().substr(node.start, node.end - node.start))}};
    case Type::String: return Value{std::string(node.str())};
    case Type::Array: {
      Array items;
      for (const auto& child : doc.children(node)) items.push_back(from_node(doc, child));
      return Value{std::move(items)};
    }
    case Type::Object: {
      Object members;
      // A repeated key keeps its last value.
      for (const auto& child : doc.children(node))
        members.insert_or_assign(std::string(child.key()), from_node(doc, child));
      return Value{std::move(members)};
    }
  }
  // Reached only when the type matches none of the cases above, which have no default.
  return Value{nullptr};
}

// Picks the branch by the held type at compile time. The last `else` stands for `Object`, so a new
// alternative in the variant would land there unless it gets a branch of its own.
void write_value(base::json::Writer<std::string>& w, const Value& value) {
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(x);
        } else if constexpr (std::is_same_v<T, Number>) {
          // Written without quotes or reformatting, which gives valid JSON because the text was
          // cut from a number the parser had accepted.
          w.raw(x.text);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.string(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          w.begin_array();
          for (const auto& item : x) write_value(w, item);
          w.end_array();
        } else {
          w.begin_object();
          for (const auto& [key, item] : x) {
            w.key(key);
            write_value(w, item);
          }
          w.end_object();
        }
      },
      value.v);
}

// What the file held, or an empty object when it cannot be read or parsed.
Value starting_value(const std::filesystem::path& path) {
  // A missing file and one that fails to read look the same from here on: neither is reported, and
  // the caller goes on to write a new object.
  auto text = base::fs::read_file(path);
  if (!text) return Value{Object{}};
  auto doc = base::json::Document::parse(*text);
  if (!doc) return Value{Object{}};
  return from_node(*doc, doc->root());
}

}  // namespace

std::expected<void, std::string> write_install_marker(const std::filesystem::path& dir, std::string_view unlock_mode,
                                                      bool biometric) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("creating {}: {}", dir.string(), ec.message()));

  const auto path = dir / "install.json";
  Value value = starting_value(path);
  // For an array or a scalar `get_if` gives null, the edit is skipped and the call still succeeds.
  if (auto* members = std::get_if<Object>(&value.v)) {
    auto now = base::now_utc();
    // A clock value outside the formattable range becomes the epoch, so the member still holds a
    // timestamp.
    std::string installed_at = base::is_formattable(now) ? base::format_ts(now) : "1970-01-01T00:00:00Z";
    members->insert_or_assign("installed_at", Value{std::move(installed_at)});
    members->insert_or_assign("installer_version", Value{std::string(kInstallerVersion)});
    members->insert_or_assign("unlock_mode", Value{std::string(unlock_mode)});
    members->insert_or_assign("biometric", Value{biometric});
    // A home that is not UTF-8 has no faithful JSON text; leave both out
    // rather than write a path that names another directory.
    const std::string home = base::fs::home_dir().value_or("/").string();
    if (base::unicode::is_valid_utf8(home)) {
      // Unlike the assignments above, `try_emplace` leaves an existing member alone: a marker with
      // "/elsewhere" as its home keeps it whatever the current home is.
      members->try_emplace("home", Value{home});
      members->try_emplace("install_dir", Value{(std::filesystem::path(home) / ".tresk" / "bin").string()});
    }
  }

  std::string out;
  base::json::Writer<std::string> writer(out, true);
  write_value(writer, value);
  auto written = base::fs::write_file_atomic(path, out, base::fs::WriteOptions{.mode = 0644, .durable = true});
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace tresk::daemon::server
