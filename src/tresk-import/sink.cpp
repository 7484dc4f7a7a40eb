/*
 * Sorts sink failures into those that end the import and those that cost one item, and builds the
 * request for listing names.
 */
#include "tresk/import/sink.hpp"

namespace tresk::import {

bool SinkError::stops_import() const {
  // No code means no daemon error to judge by, as when the connection is refused, so the run ends.
  if (!code) return true;
  switch (*code) {
    case proto::ipc::ErrorCode::Locked:
    case proto::ipc::ErrorCode::BadPassphrase:
    case proto::ipc::ErrorCode::Forbidden:
    case proto::ipc::ErrorCode::VersionMismatch:
    case proto::ipc::ErrorCode::UntrustedPeer:
    case proto::ipc::ErrorCode::BrowserUnsupportedPlatform: return true;
    case proto::ipc::ErrorCode::NotFound:
    case proto::ipc::ErrorCode::AlreadyExists:
    case proto::ipc::ErrorCode::ApprovalRequired:
    case proto::ipc::ErrorCode::BadRequest:
    case proto::ipc::ErrorCode::Internal:
    case proto::ipc::ErrorCode::OriginMismatch: return false;
  }
  // Reached just by a value outside the listed codes.
  return true;
}

proto::ipc::method::List list_names_request() {
  proto::ipc::method::List request;
  request.role = proto::ipc::CallerRole::Cli;
  return request;
}

}  // namespace tresk::import
