#include "tresk/proto/wire/params.hpp"

#include <string>

#include "tresk/base/codec.hpp"

namespace tresk::proto::ipc {

std::expected<base::SecretBytes, ErrorOutcome> decode_b64_param(std::string_view label, std::string_view text) {
  auto bytes = base::base64_decode_secret(text);
  if (!bytes) return std::unexpected(err(ErrorCode::BadRequest, std::string(label) + " is not valid base64"));
  return std::move(*bytes);
}

}  // namespace tresk::proto::ipc
