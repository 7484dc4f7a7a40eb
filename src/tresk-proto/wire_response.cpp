#include "tresk/proto/wire/response.hpp"

#include "tresk/base/cursor_buffer.hpp"

namespace tresk::proto::ipc {

namespace {
// The envelope's first allocation; most responses fit.
constexpr std::size_t kInitialCapacity = 128;
// What a listed secret usually takes, so that a listing is written without
// growing (each growth copies the text and wipes the old block).
constexpr std::size_t kListedSecretBytes = 400;

std::size_t capacity_for(const Response& response) {
  if (const auto* body = std::get_if<ResponseBody>(&response.outcome)) {
    if (const auto* list = std::get_if<result::List>(body))
      return kInitialCapacity + list->secrets.size() * kListedSecretBytes;
  }
  return kInitialCapacity;
}

template <class Out>
void write_response_to(Out& out, const Response& response) {
  base::json::Writer<Out> w(out);
  w.begin_object();
  w.key("id");
  w.string(response.id);
  if (const auto* body = std::get_if<ResponseBody>(&response.outcome)) {
    w.key("status");
    w.string("ok");
    w.key("result");
    base::json::Codec<ResponseBody>::write(w, *body);
  } else {
    const auto& e = std::get<ErrorOutcome>(response.outcome);
    w.key("status");
    w.string("err");
    w.key("code");
    w.string(wire_name(e.code));
    w.key("message");
    w.string(e.message);
  }
  w.end_object();
}

}  // namespace

base::SecretString write_response(const Response& response) {
  // A reply may carry values: the buffer is one whose every released block
  // is wiped, growths included.
  base::CursorBuffer<base::SecretString> text(capacity_for(response));
  write_response_to(text, response);
  return std::move(text).take();
}

base::SecretString write_result(const ResponseBody& body) { return base::json::to_json_secret(body); }

}  // namespace tresk::proto::ipc
