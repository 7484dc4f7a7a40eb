#pragma once
// The response envelope and the error codes.
//
// A response is {"id","status":"ok","result":{...}} or
// {"id","status":"err","code","message"}, compact, keys in that order. The
// written body is a base::SecretString: results may carry values, and the buffer is
// wiped when the connection handler drops it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tresk/base/json_record.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/proto/wire/result.hpp"

namespace tresk::proto::ipc {

enum class ErrorCode : std::uint8_t {
  Locked,
  BadPassphrase,
  NotFound,
  AlreadyExists,
  Forbidden,
  ApprovalRequired,
  BadRequest,
  VersionMismatch,
  Internal,
  OriginMismatch,
  UntrustedPeer,
  BrowserUnsupportedPlatform,
};
constexpr auto json_enum_names(ErrorCode) {
  return std::array<std::string_view, 12>{"locked",           "bad_passphrase",   "not_found",
                                          "already_exists",   "forbidden",        "approval_required",
                                          "bad_request",      "version_mismatch", "internal",
                                          "origin_mismatch",  "untrusted_peer",   "browser_unsupported_platform"};
}

// The wire name ("bad_request").
constexpr std::string_view wire_name(ErrorCode c) { return base::json::enum_name(c); }

// The debug name ("BadRequest"), as a daemon error's text shows it.
constexpr std::string_view debug_name(ErrorCode c) {
  constexpr std::array<std::string_view, 12> names{
      "Locked",     "BadPassphrase",   "NotFound", "AlreadyExists",  "Forbidden",     "ApprovalRequired",
      "BadRequest", "VersionMismatch", "Internal", "OriginMismatch", "UntrustedPeer", "BrowserUnsupportedPlatform"};
  return names[static_cast<std::size_t>(c)];
}

// The error outcome: a code and an owned copy of its message.
struct ErrorOutcome {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  friend bool operator==(const ErrorOutcome&, const ErrorOutcome&) = default;
};

// The dispatcher's error outcome.
inline ErrorOutcome err(ErrorCode code, std::string_view message) { return {code, std::string(message)}; }

using Outcome = std::variant<ResponseBody, ErrorOutcome>;

struct Response {
  std::string id;  // the request's id; empty when the request could not be read
  Outcome outcome;
  friend bool operator==(const Response&, const Response&) = default;
};

// The compact JSON body of one response frame.
base::SecretString write_response(const Response& response);

// The compact JSON object of one result, as the envelope's "result" holds it.
base::SecretString write_result(const ResponseBody& body);

}  // namespace tresk::proto::ipc
