#pragma once
// Decoding the byte parameters of requests.
//
// Parameters whose names end in `_b64` travel as standard base64 with
// padding; the reader keeps them as text and the handler decodes them here.

#include <expected>
#include <string_view>

#include "tresk/base/secret.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::proto::ipc {

// The bytes of a `_b64` parameter, or the bad_request outcome
// "<label> is not valid base64" (label: "value_b64", "peer_msg_b64",
// "a field value_b64", ...). The bytes are held in a zeroing buffer.
std::expected<base::SecretBytes, ErrorOutcome> decode_b64_param(std::string_view label, std::string_view text);

}  // namespace tresk::proto::ipc
