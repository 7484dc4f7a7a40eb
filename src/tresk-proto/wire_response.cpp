#include "tresk/proto/wire/response.hpp"

#include <algorithm>
#include <cstring>

namespace tresk::proto::ipc {

namespace {
// The envelope's first allocation; most responses fit.
constexpr std::size_t kInitialCapacity = 128;
// What a listed secret usually takes, so that a listing is written without
// growing (each growth copies the text and wipes the old block).
constexpr std::size_t kListedSecretBytes = 400;

// The writer's output: a wiped buffer written through a cursor, so that the
// many one-byte stores stay inline and a key goes in at once.
class ResponseText {
 public:
  ResponseText(base::SecretString& out, std::size_t capacity) : out_(out) {
    out_.resize(capacity);
    p_ = out_.data();
    end_ = p_ + out_.size();
  }
  ResponseText(const ResponseText&) = delete;
  ResponseText& operator=(const ResponseText&) = delete;
  ~ResponseText() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

  void push_back(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  void append(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    if (n != 0) std::memcpy(p_, s, n);
    p_ += n;
  }
  char* tail(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void commit(std::size_t n) { p_ += n; }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  base::SecretString& out_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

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
  base::SecretString out;
  {
    ResponseText text(out, capacity_for(response));
    write_response_to(text, response);
  }
  return out;
}

base::SecretString write_result(const ResponseBody& body) { return base::json::to_json_secret(body); }

}  // namespace tresk::proto::ipc
