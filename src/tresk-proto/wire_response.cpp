#include "tresk/proto/wire/response.hpp"

namespace tresk::proto::ipc {

namespace {
// The envelope's first allocation; most responses fit.
constexpr std::size_t kInitialCapacity = 128;
}  // namespace

base::SecretString write_response(const Response& response) {
  base::SecretString out;
  out.reserve(kInitialCapacity);
  base::json::Writer<base::SecretString> w(out);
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
  return out;
}

base::SecretString write_result(const ResponseBody& body) { return base::json::to_json_secret(body); }

}  // namespace tresk::proto::ipc
