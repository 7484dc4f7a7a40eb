/*
 * Sends import requests to the daemon through a blocking IPC call and reduces the answers to
 * success, a list of names or a SinkError. The public methods go through call, which translates
 * IPC failures, and then check that the answer has the type their request calls for.
 */
#include "tresk/import/daemon_sink.hpp"

#include "tresk/ipc/client.hpp"

namespace tresk::import {
namespace {

namespace result = proto::ipc::result;

SinkError unexpected_response() { return SinkError{std::nullopt, "unexpected daemon response"}; }

// `add_with_fields` and `update` answer `ok`; the field and metadata
// methods answer with the secret's metadata (`describe`).
template <class Expected>
std::expected<void, SinkError> expect(std::expected<proto::ipc::ResponseBody, SinkError> answer) {
  // A failure from call passes through unchanged, so the daemon's error code reaches the importer.
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!std::holds_alternative<Expected>(*answer)) return std::unexpected(unexpected_response());
  return {};
}

}  // namespace

std::expected<proto::ipc::ResponseBody, SinkError> DaemonSink::call(proto::ipc::Method method) const {
  auto answer = ipc::call_blocking(path_, std::move(method));
  if (answer) return std::move(*answer);
  const ipc::IpcError& e = answer.error();
  // An error sent by the daemon itself keeps its code. Other IPC errors get std::nullopt, which
  // lets a caller tell a refusal by the daemon from a failure to talk to it.
  if (const auto* daemon = std::get_if<ipc::IpcError::Daemon>(&e.value()))
    return std::unexpected(SinkError{daemon->code, daemon->message});
  return std::unexpected(SinkError{std::nullopt, e.message()});
}

std::expected<std::vector<std::string>, SinkError> DaemonSink::list_names() {
  auto answer = call(list_names_request());
  if (!answer) return std::unexpected(std::move(answer.error()));
  // list points into answer, so the names are copied out while answer is still alive.
  const auto* list = std::get_if<result::List>(&*answer);
  if (list == nullptr) return std::unexpected(unexpected_response());
  std::vector<std::string> names;
  names.reserve(list->secrets.size());
  for (const proto::SecretMeta& s : list->secrets) names.push_back(s.name);
  return names;
}

std::expected<void, SinkError> DaemonSink::add_with_fields(const proto::ipc::method::AddWithFields& request) {
  // The const request is copied into the Method that call takes by value, so the caller's object
  // stays as it was.
  return expect<result::Ok>(call(request));
}

std::expected<void, SinkError> DaemonSink::update(const proto::ipc::method::Update& request) {
  return expect<result::Ok>(call(request));
}

std::expected<void, SinkError> DaemonSink::set_field(const proto::ipc::method::SecretSetField& request) {
  return expect<result::Describe>(call(request));
}

std::expected<void, SinkError> DaemonSink::update_metadata(const proto::ipc::method::UpdateMetadata& request) {
  return expect<result::Describe>(call(request));
}

}  // namespace tresk::import
