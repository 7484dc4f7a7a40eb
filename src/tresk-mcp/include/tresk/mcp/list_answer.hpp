#pragma once
// secret_list's tool result, the largest answer the server writes. It is
// written straight from the daemon's reply text when that text is in the
// exact form the daemon's writer gives a listing; any other text is read the
// strict way and written from the redacted records. Both give the same bytes.

#include <optional>
#include <string>
#include <string_view>

#include "tresk/mcp/value.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::mcp {

// The tool result ({"content":[...],"isError":false,"structuredContent":...})
// for a listing reply to the request `request_id`, in the model's view: its
// two large parts written, the same text as list_result of the redacted
// records gives. Nothing
// for a reply of another kind or id, or any text not in the writer's form
// (members out of order or unknown, white space, escapes other than the
// writer's own, composite members the direct reader declines).
std::optional<Value> list_result_direct(std::string_view reply, std::string_view request_id);

// The same result from records already redacted for the model.
Value list_result(const proto::ipc::result::List& list);

}  // namespace tresk::mcp
