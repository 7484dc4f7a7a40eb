#pragma once
// Sink: where an import sends its items. Each call is one daemon request,
// given as that request's own wire parameter record, so that the daemon
// client's implementation only wraps the record in a request and reads the
// answer:
//
//   list_names       `list` (role cli): the names of the live secrets
//   add_with_fields  `add_with_fields`: a new secret with its sub-fields
//   update           `update`: a new primary value for an existing secret
//   set_field        `secret_set_field` (role cli): add or replace a sub-field
//   update_metadata  `update_metadata` (role cli): notes, tags, pin
//
// Every call answers success (the daemon's `ok` or metadata reply) or a
// SinkError. DaemonSink (daemon_sink.hpp) is the one that talks to treskd. The records carry values in zeroing buffers;
// a sink must not keep or log them.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::import {

struct SinkError {
  // The daemon's error code when it answered with an error; absent when it
  // could not be asked at all or answered with something unexpected.
  std::optional<proto::ipc::ErrorCode> code;
  std::string message;  // the daemon's or the transport's text; never a value

  // True when no later request can be expected to succeed (no daemon, an
  // answer of the wrong kind, a locked vault, a refused peer): the run stops
  // instead of failing item by item.
  bool stops_import() const;
};

class Sink {
 public:
  virtual ~Sink() = default;

  virtual std::expected<std::vector<std::string>, SinkError> list_names() = 0;
  virtual std::expected<void, SinkError> add_with_fields(const proto::ipc::method::AddWithFields& request) = 0;
  virtual std::expected<void, SinkError> update(const proto::ipc::method::Update& request) = 0;
  virtual std::expected<void, SinkError> set_field(const proto::ipc::method::SecretSetField& request) = 0;
  virtual std::expected<void, SinkError> update_metadata(const proto::ipc::method::UpdateMetadata& request) = 0;
};

// The request that asks for the names (`list` as the command-line tool).
proto::ipc::method::List list_names_request();

}  // namespace tresk::import
