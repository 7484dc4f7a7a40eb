#include "tresk/proto/wire/request.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>

namespace tresk::proto::ipc {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A fault in a method's parameters surfaces once the method object has been
// read; when that object closes the request, the request's closing bracket
// has been read too, and the position says so.
void place_parameter_fault(const base::json::Document& doc, base::json::ReadError& e) {
  const base::json::Node& root = doc.root();
  const base::json::Node* method = nullptr;
  auto kids = doc.children(root);
  if (root.type == base::json::Type::Object) {
    for (const base::json::Node& m : kids) {
      if (m.key() == "method") {
        method = &m;
        break;
      }
    }
  } else if (root.type == base::json::Type::Array && kids.size() >= 3) {
    method = &kids[2];
  }
  if (method == nullptr || e.offset != method->end || e.message.view() == "missing field `method`") return;
  if (method->type != base::json::Type::Object && method->type != base::json::Type::Array) return;
  std::string_view text = doc.text();
  std::size_t p = method->end;
  while (p < text.size() && is_ws(text[p])) ++p;
  char close = root.type == base::json::Type::Object ? '}' : ']';
  if (p < text.size() && text[p] == close) e.offset = static_cast<std::uint32_t>(p + 1);
}

// Reads a parsed request; the error carries its offset into the document.
std::expected<Request, base::json::ReadError> read_parsed(const base::json::Document& doc) {
  base::json::Reader r;
  r.doc = &doc;
  Request out{};
  if (auto res = base::json::Codec<Request>::read(r, doc.root(), out); !res) {
    base::json::ReadError e = std::move(res.error());
    place_parameter_fault(doc, e);
    return std::unexpected(std::move(e));
  }
  return out;
}

// A request that breaks the JSON syntax somewhere may still hold an earlier
// fault that a streaming reader meets first: a refused envelope value, a
// refused method name, or a complete method object whose parameters do not
// read. The first fault wins, so when the whole text does not parse, this
// pass walks the envelope up to the break and reads each complete value with
// the same declarations; only if none of them fails does the syntax fault
// stand.
//
// The walk sees the text only up to the break: a value that reaches past it
// was never complete.
class FaultOrder {
 public:
  FaultOrder(std::string_view text, base::json::Pos syntax_fault) : full_(text), text_(text.substr(0, offset_of(syntax_fault))) {}

  std::optional<base::json::Error> earlier_fault() {
    std::size_t p = skip_ws(0);
    if (p >= text_.size()) return std::nullopt;
    // A complete request followed by junk: the request is read first.
    if (std::size_t end = scan_value(p); end != npos) {
      if (auto fault = read_whole<Request>(p, end)) return fault;
    }
    if (text_[p] == '{') return walk_object(p + 1);
    if (text_[p] == '[') return walk_array(p + 1);
    return std::nullopt;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  enum class Slot : std::uint8_t { Id, Version, Method, Other };

  std::size_t offset_of(base::json::Pos pos) const {
    std::size_t line_start = 0;
    for (std::uint32_t line = 1; line < pos.line; ++line) {
      std::size_t nl = full_.find('\n', line_start);
      if (nl == npos) return full_.size();
      line_start = nl + 1;
    }
    return std::min(full_.size(), line_start + pos.column);
  }

  std::size_t skip_ws(std::size_t p) const {
    while (p < text_.size() && is_ws(text_[p])) ++p;
    return p;
  }

  // The end of the value starting at p, without validating it; npos when the
  // text ends inside it.
  std::size_t scan_value(std::size_t p) const {
    const std::size_t n = text_.size();
    if (p >= n) return npos;
    char c = text_[p];
    if (c == '"') return scan_string(p);
    if (c == '{' || c == '[') {
      int depth = 0;
      while (p < n) {
        char d = text_[p];
        if (d == '"') {
          p = scan_string(p);
          if (p == npos) return npos;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') {
          if (--depth == 0) return p + 1;
        }
        ++p;
      }
      return npos;
    }
    while (p < n && text_[p] != ',' && text_[p] != '}' && text_[p] != ']' && !is_ws(text_[p])) ++p;
    return p;
  }

  std::size_t scan_string(std::size_t p) const {
    for (++p; p < text_.size(); ++p) {
      if (text_[p] == '\\') {
        ++p;
      } else if (text_[p] == '"') {
        return p + 1;
      }
    }
    return npos;
  }

  base::json::Error at(base::json::ReadError e, std::size_t base) const {
    return base::json::Error{std::move(e.message),
                       base::json::position_in(full_, static_cast<std::uint32_t>(base + e.offset))};
  }

  // Reads text_[begin, end) as one T; the fault, if the value is valid JSON
  // that T refuses.
  template <class T>
  std::optional<base::json::Error> read_whole(std::size_t begin, std::size_t end) const {
    auto doc = base::json::Document::parse(text_.substr(begin, end - begin), base::json::kFrameLimits);
    if (!doc) return std::nullopt;
    if constexpr (std::is_same_v<T, Request>) {
      if (auto res = read_parsed(*doc); !res) return at(std::move(res.error()), begin);
    } else {
      base::json::Reader r;
      r.doc = &*doc;
      T out{};
      if (auto res = base::json::Codec<T>::read(r, doc->root(), out); !res) return at(std::move(res.error()), begin);
    }
    return std::nullopt;
  }

  // A container where a scalar belongs is refused before it is read.
  std::optional<base::json::Error> refuse_container(std::size_t p, std::string_view expected) const {
    base::SecretString message = text_[p] == '{' ? "invalid type: map, expected " : "invalid type: sequence, expected ";
    message.append(expected.data(), expected.size());
    return at(base::json::ReadError{std::move(message), 1}, p);
  }

  // The envelope value of `slot` at p; sets `next` past it, npos when the
  // walk must stop there.
  std::optional<base::json::Error> envelope_value(Slot slot, std::size_t p, std::size_t& next) {
    next = npos;
    if (p >= text_.size()) return std::nullopt;
    bool container = text_[p] == '{' || text_[p] == '[';
    if (slot == Slot::Id && container) return refuse_container(p, "a string");
    if (slot == Slot::Version && container) return refuse_container(p, "u32");
    std::size_t end = scan_value(p);
    if (end == npos) return slot == Slot::Method && container ? method_tag(p) : std::nullopt;
    std::optional<base::json::Error> fault;
    switch (slot) {
      case Slot::Id: fault = read_whole<std::string>(p, end); break;
      case Slot::Version: fault = read_whole<std::uint32_t>(p, end); break;
      case Slot::Method: fault = read_whole<Method>(p, end); break;
      case Slot::Other: break;
    }
    if (fault) return fault;
    if (!base::json::Document::parse(text_.substr(p, end - p), base::json::kFrameLimits)) {
      // A broken complete container: its name may still be refused.
      return slot == Slot::Method && container ? method_tag(p) : std::nullopt;
    }
    next = end;
    return std::nullopt;
  }

  // The method name of a method object that does not parse as a whole: it
  // is read as soon as it is met.
  std::optional<base::json::Error> method_tag(std::size_t p) const {
    if (text_[p] == '[') return tag_value(skip_ws(p + 1));
    bool seen = false;
    p = skip_ws(p + 1);
    while (p < text_.size() && text_[p] == '"') {
      std::size_t key_end = scan_string(p);
      if (key_end == npos) return std::nullopt;
      auto key = base::json::Document::parse(text_.substr(p, key_end - p), base::json::kFrameLimits);
      if (!key) return std::nullopt;
      p = skip_ws(key_end);
      if (p >= text_.size() || text_[p] != ':') return std::nullopt;
      p = skip_ws(p + 1);
      if (key->root().str() == "method") {
        if (seen) return at(base::json::duplicate_field("method", 0), key_end);
        seen = true;
        if (auto fault = tag_value(p)) return fault;
      }
      std::size_t end = scan_value(p);
      if (end == npos || !base::json::Document::parse(text_.substr(p, end - p), base::json::kFrameLimits)) return std::nullopt;
      p = skip_ws(end);
      if (p >= text_.size() || text_[p] != ',') return std::nullopt;
      p = skip_ws(p + 1);
    }
    return std::nullopt;
  }

  std::optional<base::json::Error> tag_value(std::size_t p) const {
    if (p >= text_.size()) return std::nullopt;
    if (text_[p] == '{' || text_[p] == '[') return refuse_container(p, "variant identifier");
    std::size_t end = scan_value(p);
    if (end == npos) return std::nullopt;
    auto doc = base::json::Document::parse(text_.substr(p, end - p), base::json::kFrameLimits);
    if (!doc) return std::nullopt;
    base::json::Reader r;
    r.doc = &*doc;
    static constexpr auto names = base::json::Codec<Method>::info.names;
    std::size_t idx = 0;
    if (auto res = base::json::detail::read_variant_name(r, doc->root(), std::span<const std::string_view>(names), idx); !res)
      return at(std::move(res.error()), p);
    return std::nullopt;
  }

  std::optional<base::json::Error> walk_object(std::size_t p) {
    std::array<bool, 3> seen{};
    p = skip_ws(p);
    while (p < text_.size() && text_[p] == '"') {
      std::size_t key_end = scan_string(p);
      if (key_end == npos) return std::nullopt;
      auto key = base::json::Document::parse(text_.substr(p, key_end - p), base::json::kFrameLimits);
      if (!key) return std::nullopt;
      std::string_view name = key->root().str();
      Slot slot = name == "id" ? Slot::Id : name == "protocol_version" ? Slot::Version
                                          : name == "method"           ? Slot::Method
                                                                       : Slot::Other;
      if (slot != Slot::Other) {
        auto i = static_cast<std::size_t>(slot);
        if (seen[i]) return at(base::json::duplicate_field(name, 0), key_end);
        seen[i] = true;
      }
      p = skip_ws(key_end);
      if (p >= text_.size() || text_[p] != ':') return std::nullopt;
      std::size_t next = npos;
      if (auto fault = envelope_value(slot, skip_ws(p + 1), next)) return fault;
      if (next == npos) return std::nullopt;
      p = skip_ws(next);
      if (p >= text_.size() || text_[p] != ',') return std::nullopt;
      p = skip_ws(p + 1);
    }
    return std::nullopt;
  }

  std::optional<base::json::Error> walk_array(std::size_t p) {
    constexpr std::array<Slot, 3> slots{Slot::Id, Slot::Version, Slot::Method};
    p = skip_ws(p);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (p >= text_.size() || text_[p] == ']') return std::nullopt;
      std::size_t next = npos;
      if (auto fault = envelope_value(slots[i], p, next)) return fault;
      if (next == npos) return std::nullopt;
      p = skip_ws(next);
      if (p >= text_.size()) return std::nullopt;
      if (i + 1 < slots.size()) {
        if (text_[p] != ',') return std::nullopt;
        p = skip_ws(p + 1);
      }
    }
    // Three elements read: anything but the closing bracket is left over.
    if (text_[p] == ']') return std::nullopt;
    if (text_[p] == ',') {
      p = skip_ws(p + 1);
      if (p < text_.size() && text_[p] == ']') return std::nullopt;
    }
    std::size_t offset = p < text_.size() ? p + 1 : text_.size();
    return base::json::Error{"trailing characters", base::json::position_in(full_, static_cast<std::uint32_t>(offset))};
  }

  std::string_view full_;
  std::string_view text_;
};

}  // namespace

std::expected<Request, base::json::Error> read_request(std::string_view bytes) {
  auto doc = base::json::Document::parse(bytes, base::json::kFrameLimits);
  if (!doc) {
    if (auto fault = FaultOrder(bytes, doc.error().pos).earlier_fault()) return std::unexpected(std::move(*fault));
    return std::unexpected(std::move(doc.error()));
  }
  auto request = read_parsed(*doc);
  if (!request) return std::unexpected(base::json::Error{std::move(request.error().message), doc->position(request.error().offset)});
  return std::move(*request);
}

base::SecretString bad_request_message(const base::json::Error& e) {
  base::SecretString out = "invalid request json: ";
  out += e.to_string();
  return out;
}

std::string version_mismatch_message(std::uint32_t v) {
  return "client protocol_version=" + std::to_string(v) + " is newer than this daemon understands (max " +
         std::to_string(kProtocolVersion) + ")";
}

}  // namespace tresk::proto::ipc
