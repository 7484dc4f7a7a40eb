/*
 * Takes a new value out of a command's output and hands it to the daemon for storage. Extraction
 * either trims the whole text or parses it as JSON and follows a dotted path, one segment at a
 * time, from the root to a scalar. The result is held in a secret string. Sending wraps the value
 * in a request, passes it to a call supplied by the caller, and turns the reply into a byte count
 * or an error.
 */
#include "tresk/exec/capture.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tresk/base/codec.hpp"
#include "tresk/base/json_document.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::exec {
namespace {

namespace json = base::json;

struct Segment {
  std::string_view key;
  // Empty when the segment has no bracket or its bracket part is not a usable number.
  std::optional<std::size_t> index;
};

// Lenient by design of its checks: "b[+1]]" loses the trailing brackets and the plus sign and
// becomes key "b", index 1. For "b[1][2]" the text left is "1][2", which is no number, so the
// index is dropped and only the key counts.
Segment parse_segment(std::string_view s) {
  const std::size_t bracket = s.find('[');
  if (bracket == std::string_view::npos) return {s, std::nullopt};
  Segment out{s.substr(0, bracket), std::nullopt};
  std::string_view index = s.substr(bracket + 1);
  while (index.ends_with(']')) index.remove_suffix(1);
  if (index.starts_with('+')) index.remove_prefix(1);
  if (index.empty()) return out;
  for (const char c : index) {
    if (c < '0' || c > '9') return out;
  }
  std::size_t value = 0;
  // A number too large for size_t makes from_chars report an error, and the segment then has no
  // index.
  const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), value);
  if (ec == std::errc() && end == index.data() + index.size()) out.index = value;
  return out;
}

// Returns null for a node that is no object as well as for an absent key. With duplicate keys the
// first child found wins.
const json::Node* member(const json::Document& doc, const json::Node& node, std::string_view key) {
  if (node.type != json::Type::Object) return nullptr;
  for (const auto& child : doc.children(node)) {
    if (child.key() == key) return &child;
  }
  return nullptr;
}

const json::Node* element(const json::Document& doc, const json::Node& node, std::size_t index) {
  if (node.type != json::Type::Array || index >= node.count) return nullptr;
  return &doc.children(node)[index];
}

}  // namespace

// For "a.b[1]" the first round takes "a" and leaves "b[1]"; the second takes member b, then its
// element 1. Since dots and brackets are syntax, a key that contains one cannot be addressed. No
// result means invalid UTF-8, blank plain output, bad JSON, a path that leads nowhere, or an end
// on null, an array or an object.
std::optional<base::SecretString> extract_captured(std::string_view output, const std::optional<std::string>& json_path) {
  if (!base::unicode::is_valid_utf8(output)) return std::nullopt;
  const std::string_view trimmed = base::unicode::trim(output);
  if (!json_path) {
    if (trimmed.empty()) return std::nullopt;
    return base::SecretString(trimmed);
  }
  auto doc = json::Document::parse(trimmed);
  if (!doc) return std::nullopt;
  const json::Node* at = &doc->root();
  std::string_view path = *json_path;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view raw = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    // Empty segments are skipped, so "a..b" and ".a.b." both mean "a.b", and an empty path stays
    // at the root.
    if (raw.empty()) continue;
    const Segment seg = parse_segment(raw);
    // A segment such as "[0]" has no key and indexes the current node directly.
    if (!seg.key.empty()) {
      at = member(*doc, *at, seg.key);
      if (at == nullptr) return std::nullopt;
    }
    if (seg.index) {
      at = element(*doc, *at, *seg.index);
      if (at == nullptr) return std::nullopt;
    }
  }
  switch (at->type) {
    // An empty JSON string counts as a value, unlike blank plain output.
    case json::Type::String: return base::SecretString(at->str());
    case json::Type::UInt: return base::SecretString(std::to_string(at->uint_value()));
    case json::Type::Int: return base::SecretString(std::to_string(at->int_value()));
    // The number is formatted anew, so 1.50 in the output is captured as "1.5".
    case json::Type::Float: return base::SecretString(json::format_double(at->float_value()));
    case json::Type::Bool: return base::SecretString(std::string_view(at->boolean() ? "true" : "false"));
    case json::Type::Null:
    case json::Type::Array:
    case json::Type::Object: return std::nullopt;
  }
  return std::nullopt;
}

std::expected<std::uint64_t, base::Error> capture_to_daemon(const std::string& name, std::string_view value,
                                                            const std::optional<std::string>& session,
                                                            const std::string& socket_path, const DaemonCall& call) {
  proto::ipc::method::Capture request;
  request.name = name;
  // Encoding works on the raw bytes, and the encoded copy is a secret too.
  request.value_b64 = base::base64_encode_secret(
      std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  request.session_id = session;
  request.role = proto::ipc::CallerRole::Exec;
  auto reply = call(std::move(request));
  if (!reply) {
    base::Error e = base::Error::from(reply.error().error);
    // Only a failure while connecting names the socket path; a refusal by a daemon that was
    // reached keeps its own message.
    if (reply.error().connecting) return std::unexpected(std::move(e).context(fmt::format("connect {}", socket_path)));
    return std::unexpected(std::move(e));
  }
  // The reply is a variant, so a successful answer of another kind must be turned into an error
  // here.
  const auto* captured = std::get_if<proto::ipc::result::Captured>(&*reply);
  if (captured == nullptr) return std::unexpected(base::Error("unexpected daemon response for capture"));
  return captured->bytes;
}

}  // namespace tresk::exec
