#pragma once
// The commonest request, read straight from its line: a `tools/call` of a
// tool without arguments, in compact text, as clients write it. A line in
// any other form is declined, never refused: the caller then reads it as
// every other message, which gives the same request for what is accepted
// here, and its own errors for the rest.

#include <optional>
#include <string>
#include <string_view>

#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

struct BareToolCall {
  Value id;          // an unsigned integer or a string
  std::string name;  // the tool's name
};

// `{"jsonrpc":"2.0","id":…,"method":"tools/call","params":{"name":"…"}}`,
// its members in any order, `jsonrpc` optional, `params` with at most an
// `arguments` of `{}` or `null` beside the name. Declined: white space,
// escapes or text beyond printable ASCII in a string, an id of another
// type, a member given twice, any other member.
std::optional<BareToolCall> read_bare_tool_call(std::string_view line);

// The `initialize` that starts every session, read the same way: what the
// server takes from it is the id and whether the client can elicit.
struct InitializeCall {
  Value id;                  // an unsigned integer or a string
  bool elicitation = false;  // `capabilities.elicitation` is an object
};

// `{"jsonrpc":"2.0","id":…,"method":"initialize","params":{…}}`, its
// members in any order, `jsonrpc` optional. Within `params` every member's
// value is passed over whatever it holds, so long as it is compact text of
// objects, arrays, strings of printable ASCII without escapes, integers,
// `true`, `false` and `null`, nested a few levels at most. Declined besides:
// a member given twice in `params` or `capabilities`, or in the message;
// any other member of the message; an id of another type.
std::optional<InitializeCall> read_initialize_call(std::string_view line);

}  // namespace tresk::mcp
