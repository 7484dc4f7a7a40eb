#include "tresk/mcp/rpc.hpp"

namespace tresk::mcp {

Line::Line(std::vector<std::string> texts) {
  if (texts.empty()) return;
  head_ = std::move(texts.front());
  texts.erase(texts.begin());
  rest_ = std::move(texts);
}

std::string Line::joined() const {
  std::size_t n = head_.size();
  for (const auto& t : rest_) n += t.size();
  std::string out;
  out.reserve(n);
  out += head_;
  for (const auto& t : rest_) out += t;
  return out;
}

Line success_line(const Value& id, Value result) {
  if (const auto* written = std::get_if<Written>(&result.storage())) {
    // A result written already is copied once, around the members that
    // sort before it; the line is what the tree's form gives.
    const std::string id_text = to_compact(id);
    constexpr std::string_view kHead = R"({"id":)";
    constexpr std::string_view kMiddle = R"(,"jsonrpc":"2.0","result":)";
    std::string line;
    // Room for the line feed the output adds, so the line is never copied.
    line.reserve(kHead.size() + id_text.size() + kMiddle.size() + written->json.size() + 2);
    line += kHead;
    line += id_text;
    line += kMiddle;
    line += written->json;
    line += '}';
    return line;
  }
  Object o;
  o.emplace("id", id);
  o.emplace("jsonrpc", "2.0");
  o.emplace("result", std::move(result));
  // Written values this large are written from where they were made.
  constexpr std::size_t kOwnText = 16 * 1024;
  return Line(to_compact_chunks(Value(std::move(o)), kOwnText));
}

std::string error_line(const Value& id, const RpcError& error) {
  Object o;
  o.emplace("error", Value::object({{"code", Value(error.code)}, {"message", Value(error.message)}}));
  o.emplace("id", id);
  o.emplace("jsonrpc", "2.0");
  return to_compact(Value(std::move(o)));
}

}  // namespace tresk::mcp
