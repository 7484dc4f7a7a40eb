#include "tresk/proto/wire/client_codec.hpp"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "tresk/base/json_direct.hpp"
#include "tresk/base/json_record.hpp"

namespace tresk::proto::ipc {

namespace response_status {

// The status part of a response, tagged by "status" beside `id`.
struct Ok {
  ResponseBody result;

  static constexpr std::string_view json_name = "Ok";
  static constexpr auto json_fields() { return std::tuple{base::json::field("result", &Ok::result)}; }
};

struct Err {
  ErrorCode code = ErrorCode::Internal;
  std::string message;

  static constexpr std::string_view json_name = "Err";
  static constexpr auto json_fields() {
    return std::tuple{base::json::field("code", &Err::code), base::json::field("message", &Err::message)};
  }
};

using Status = std::variant<Ok, Err>;

// The members were held whole before the status was known, like a result's.
constexpr auto json_union(std::type_identity<Status>) {
  return base::json::UnionInfo<2>{"status", "Status", {"ok", "err"}, "unit value", /*index_tags=*/true};
}

}  // namespace response_status

namespace {

// Most requests fit; a longer one grows the buffer, wiping the old block.
constexpr std::size_t kRequestCapacity = 256;

base::json::Error at(const base::json::Document& doc, base::json::ReadError e) {
  return base::json::Error{std::move(e.message), doc.position(e.offset)};
}

}  // namespace

base::SecretString write_request(std::string_view id, const Method& method) {
  base::SecretString out;
  out.reserve(kRequestCapacity);
  base::json::Writer<base::SecretString> w(out);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("protocol_version");
  w.uint(kProtocolVersion);
  w.key("method");
  base::json::Codec<Method>::write(w, method);
  w.end_object();
  return out;
}

std::expected<Response, base::json::Error> read_response(const base::json::Document& doc) {
  using namespace base::json;
  const Node& root = doc.root();
  Reader r;
  r.doc = &doc;
  if (root.type != Type::Object) return std::unexpected(at(doc, invalid_type(r, root, "struct Response")));
  Response out;
  bool seen_id = false;
  for (const Node& m : doc.children(root)) {
    if (m.key() != "id") continue;
    if (seen_id) return std::unexpected(at(doc, duplicate_field("id", doc.key_end(m))));
    seen_id = true;
    if (auto res = Codec<std::string>::read(r, m, out.id); !res) return std::unexpected(at(doc, res.error()));
  }
  if (!seen_id) return std::unexpected(at(doc, missing_field("id", root.end)));
  // Every member but `id` is held whole before the status is read.
  Reader held = r;
  held.buffered = true;
  held.null_text = "unit value";
  response_status::Status status;
  if (auto res = Codec<response_status::Status>::read(held, root, status); !res)
    return std::unexpected(at(doc, res.error()));
  if (auto* ok = std::get_if<response_status::Ok>(&status)) {
    out.outcome = std::move(ok->result);
  } else {
    auto& e = std::get<response_status::Err>(status);
    out.outcome = ErrorOutcome{e.code, std::move(e.message)};
  }
  return out;
}

namespace {
// The shortest text the daemon's writer gives a listed secret: the members
// it never leaves out, each at its shortest.
constexpr std::size_t kShortestListedSecret = 200;

// What every reply read straight begins with, up to the result's kind.
bool take_ok_head(base::json::DirectCursor& in, Response& out) {
  return in.take(R"({"id":)") && base::json::read_direct(in, out.id) &&
         in.take(R"(,"status":"ok","result":{"kind":")");
}

// The rest of a listing, after its kind.
bool take_listing(base::json::DirectCursor& in, std::size_t text_size, Response& out) {
  result::List list;
  // Room for as many secrets as the text can hold as the daemon writes them
  // (none is shorter), so the records are never moved while it is read.
  list.secrets.reserve(text_size / kShortestListedSecret + 1);
  if (!base::json::read_direct_members(in, list) || !in.take("}}") || !in.done()) return false;
  out.outcome = ResponseBody{std::move(list)};
  return true;
}

// A `status` or `resolved` reply from its kind on.
bool take_short_reply(base::json::DirectCursor& in, Response& out) {
  if (in.take(R"(status")")) {
    result::Status status;
    if (!base::json::read_direct_members(in, status) || !in.take("}}") || !in.done()) return false;
    out.outcome = ResponseBody{std::move(status)};
    return true;
  }
  if (!in.take(R"(resolved","value_b64":)")) return false;
  // The value goes from the frame, which its owner wipes, straight into
  // wiped memory: no plain string ever holds it.
  std::string_view value;
  if (!in.plain_string(value)) return false;
  result::Resolved resolved;
  if (in.take_key("totp_period", false) && !base::json::read_direct(in, resolved.totp_period)) return false;
  if (in.take_key("totp_expires_at", false) && !base::json::read_direct(in, resolved.totp_expires_at)) return false;
  if (!in.take("}}") || !in.done()) return false;
  resolved.value_b64 = base::SecretString(value);
  out.outcome = ResponseBody{std::move(resolved)};
  return true;
}

}  // namespace

std::optional<Response> read_reply_direct(std::string_view bytes) {
  base::json::DirectCursor in(bytes);
  Response out;
  if (!take_ok_head(in, out)) return std::nullopt;
  const bool read = in.take(R"(list")") ? take_listing(in, bytes.size(), out) : take_short_reply(in, out);
  if (!read) return std::nullopt;
  return out;
}

std::expected<Response, base::json::Error> read_response(std::string_view bytes) {
  auto doc = base::json::Document::parse(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_response(*doc);
}

}  // namespace tresk::proto::ipc
