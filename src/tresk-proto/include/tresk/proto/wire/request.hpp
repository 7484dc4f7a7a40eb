#pragma once
// The request envelope and its reader.
//
// `read_request` turns one frame body into a Request or one line of error
// text ("<fault> at line L column C"). It keeps no state; any number of
// connection tasks may call it at once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "tresk/base/json_record.hpp"
#include "tresk/proto/wire/method.hpp"

namespace tresk::proto::ipc {

// The version the system's clients send; the daemon serves 0 to this.
inline constexpr std::uint32_t kProtocolVersion = 13;

struct Request {
  std::string id;  // echoed unchanged; the empty text is accepted
  std::uint32_t protocol_version = 0;  // missing: 0, the legacy version
  Method method;

  static constexpr std::string_view json_name = "Request";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("id", &Request::id),
        field("protocol_version", &Request::protocol_version, Defaulted),
        field("method", &Request::method),
    };
  }
  friend bool operator==(const Request&, const Request&) = default;
};

// Reads one request; the error is the reader's fault with its position.
std::expected<Request, base::json::Error> read_request(std::string_view bytes);

// The message a refused request is answered with ("invalid request json: "
// and the error text), under code bad_request and an empty id. It may repeat
// part of the request, so it is wiped with it and never logged.
base::SecretString bad_request_message(const base::json::Error& e);

enum class VersionCheck : std::uint8_t {
  Current,   // 1 to 13
  Legacy,    // 0: served, after the once-per-client warning
  TooNew,    // above 13: answered with version_mismatch
};

constexpr VersionCheck check_protocol_version(std::uint32_t v) {
  if (v == 0) return VersionCheck::Legacy;
  return v <= kProtocolVersion ? VersionCheck::Current : VersionCheck::TooNew;
}

// "client protocol_version=14 is newer than this daemon understands (max 13)"
std::string version_mismatch_message(std::uint32_t v);

}  // namespace tresk::proto::ipc
