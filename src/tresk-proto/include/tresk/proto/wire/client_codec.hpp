#pragma once
// The clients' half of the wire: the request body every client sends and the
// reader of the daemon's one response, both from the declarations the daemon
// reads and writes (method.hpp, result.hpp).
//
// Requests are compact, members in declaration order; an absent optional
// parameter is null except the few declared SkipIfAbsent. Responses follow
// the clients' reading rules: members in any order, unknown keys skipped, a
// key given twice refused, the status part read only after the whole object,
// and every error the JSON reader's own text. Pure functions, safe on any
// thread.

#include <expected>
#include <optional>
#include <string_view>

#include "tresk/base/json_document.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::proto::ipc {

// {"id":"<id>","protocol_version":13,"method":{"method":"<name>",...}}, in a
// buffer that is wiped when released (requests carry passphrases and values).
base::SecretString write_request(std::string_view id, const Method& method);

// Reads one response object from a parsed frame body. The root must be an
// object ("invalid type: ..., expected struct Response" otherwise); `id` is
// read first, then `status` ("ok" or "err", or 0 or 1), then `result`, or
// `code` and `message`. The error carries the reader's text and position.
std::expected<Response, base::json::Error> read_response(const base::json::Document& doc);

// The same from the frame's bytes; a syntax fault comes back as the parser's.
std::expected<Response, base::json::Error> read_response(std::string_view bytes);

// The replies one-shot clients wait on, in exactly the form the daemon
// writes them, read straight into their records: a listing (the largest
// reply, and the most frequent one in bulk) and the "ok" replies of `status`
// and `resolve`. Any other text (another reply, white space, escapes, text
// other than ASCII, members out of order or unknown) gives nothing, and
// read_response decides; what is read here is what read_response gives.
std::optional<Response> read_reply_direct(std::string_view bytes);

}  // namespace tresk::proto::ipc
