#include "tresk/mcp/call_line.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "tresk/base/json_direct.hpp"

namespace tresk::mcp {
namespace {

using base::json::DirectCursor;

// The members of an object already begun, each key handed to `member`,
// which reads its value; false at the first thing out of form.
template <class Member>
bool read_members(DirectCursor& in, Member&& member) {
  if (in.take('}')) return true;
  do {
    std::string_view key;
    if (!in.plain_string(key) || !in.take(':') || !member(key)) return false;
  } while (in.take(','));
  return in.take('}');
}

bool read_params(DirectCursor& in, std::string& name) {
  bool named = false, arguments = false;
  if (!in.take('{')) return false;
  const bool read = read_members(in, [&](std::string_view key) {
    if (key == "name") {
      std::string_view s;
      if (named || !in.plain_string(s)) return false;
      name.assign(s);
      named = true;
      return true;
    }
    if (key == "arguments") {
      if (arguments) return false;
      arguments = true;
      return in.take("{}") || in.take("null");
    }
    return false;
  });
  return read && named;
}

bool read_id(DirectCursor& in, Value& id) {
  if (in.peek('"')) {
    std::string_view s;
    if (!in.plain_string(s)) return false;
    id = Value(s);
    return true;
  }
  bool negative = false;
  std::uint64_t magnitude = 0;
  if (!in.integer(negative, magnitude) || negative) return false;
  id = Value(magnitude);
  return true;
}

// Nesting and values a passed-over value may hold: far inside what the
// message reader allows, so nothing it would refuse is ever accepted here.
constexpr int kSkipDepth = 16;
constexpr std::size_t kSkipValues = 4096;

// Moves past one value of the forms read_initialize_call accepts; false at
// anything else.
bool skip_value(DirectCursor& in, int depth, std::size_t& values) {
  if (values == 0) return false;
  --values;
  if (in.peek('"')) {
    std::string_view s;
    return in.plain_string(s);
  }
  if (in.take('{')) {
    if (depth >= kSkipDepth) return false;
    return read_members(in, [&](std::string_view) { return skip_value(in, depth + 1, values); });
  }
  if (in.take('[')) {
    if (depth >= kSkipDepth) return false;
    if (in.take(']')) return true;
    do {
      if (!skip_value(in, depth + 1, values)) return false;
    } while (in.take(','));
    return in.take(']');
  }
  if (in.take("true") || in.take("false") || in.take("null")) return true;
  bool negative = false;
  std::uint64_t magnitude = 0;
  return in.integer(negative, magnitude);
}

// The keys of one object seen so far, to decline one given twice.
class SeenKeys {
 public:
  bool first_time(std::string_view key) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) return false;
    }
    if (count_ == keys_.size()) return false;
    keys_[count_++] = key;
    return true;
  }

 private:
  std::array<std::string_view, 16> keys_{};
  std::size_t count_ = 0;
};

bool read_capabilities(DirectCursor& in, std::size_t& values, bool& elicitation) {
  if (!in.take('{')) return false;
  SeenKeys seen;
  return read_members(in, [&](std::string_view key) {
    if (!seen.first_time(key)) return false;
    if (key == "elicitation") elicitation = in.peek('{');
    return skip_value(in, 2, values);
  });
}

bool read_initialize_params(DirectCursor& in, bool& elicitation) {
  if (!in.take('{')) return false;
  std::size_t values = kSkipValues;
  SeenKeys seen;
  return read_members(in, [&](std::string_view key) {
    if (!seen.first_time(key)) return false;
    if (key == "capabilities") return read_capabilities(in, values, elicitation);
    return skip_value(in, 1, values);
  });
}

// The envelope of one request line: each member at most once, `jsonrpc`
// optional, `method` the given literal (quoted), `params` read by `params`.
template <class Params>
bool read_request_line(std::string_view line, std::string_view method_literal, Value& id_out, Params&& read_params) {
  DirectCursor in(line);
  bool jsonrpc = false, id = false, method = false, params = false;
  if (!in.take('{')) return false;
  const bool read = read_members(in, [&](std::string_view key) {
    if (key == "jsonrpc") return !std::exchange(jsonrpc, true) && in.take(R"("2.0")");
    if (key == "id") return !std::exchange(id, true) && read_id(in, id_out);
    if (key == "method") return !std::exchange(method, true) && in.take(method_literal);
    if (key == "params") return !std::exchange(params, true) && read_params(in);
    return false;
  });
  return read && in.done() && id && method && params;
}

}  // namespace

std::optional<InitializeCall> read_initialize_call(std::string_view line) {
  InitializeCall out;
  if (!read_request_line(line, R"("initialize")", out.id,
                         [&](DirectCursor& in) { return read_initialize_params(in, out.elicitation); })) {
    return std::nullopt;
  }
  return out;
}

std::optional<BareToolCall> read_bare_tool_call(std::string_view line) {
  BareToolCall out;
  if (!read_request_line(line, R"("tools/call")", out.id, [&](DirectCursor& in) { return read_params(in, out.name); })) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tresk::mcp
