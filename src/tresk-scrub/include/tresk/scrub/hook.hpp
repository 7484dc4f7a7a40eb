#pragma once
// The agent host's post-tool hook records: what tresk-scrub reads on
// standard input and the decision it writes back.
//
// Input: one JSON object whose `tool_output` member (any JSON value; absent
// reads as null) is the tool's output; every other member is ignored at any
// depth. Also accepted: an array of at most one element, the element being
// the output. Malformed: empty input, text that is not JSON or not UTF-8,
// `tool_output` given twice, an array of two or more, text after the value
// other than white space, a `tool_output` nested more than 126 levels deep.
//
// Output: {"decision":"allow","tool_output":<value>}, compact, members of
// objects in ascending byte order of their keys, no newline at the end.

#include <optional>
#include <string_view>

#include "tresk/base/json_document.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::scrub {

class HookInput {
 public:
  // The text to mask: a string output's contents; an object's `stdout` and
  // `stderr` strings joined by "\n" (either alone when the other is absent
  // or empty), or the object's JSON when both are empty; the JSON of any
  // other value ("null" for an absent output).
  base::SecretString text;

  // `tool_output` as compact JSON, object members sorted: what a
  // pass-through writes back. Written on first use: a masked output never
  // needs it.
  const base::SecretString& output_json();

 private:
  friend std::optional<HookInput> read_hook_input(std::string_view input);
  std::optional<base::json::Document> doc_;
  std::optional<base::SecretString> json_;
};

// None when the record is malformed.
std::optional<HookInput> read_hook_input(std::string_view input);

// The decision record around `tool_output_json` (already JSON).
base::SecretString decision_json(std::string_view tool_output_json);
// The decision whose tool_output is `text` as a JSON string; `text` must
// be valid UTF-8.
base::SecretString decision_with_text(std::string_view text);

}  // namespace tresk::scrub
