#pragma once
// DaemonSink: the Sink that sends each request to treskd, one connection
// per request (the daemon answers one request per connection).

#include <string>

#include "tresk/import/sink.hpp"

namespace tresk::import {

class DaemonSink final : public Sink {
 public:
  // `socket_path`: the daemon's socket, as the command line settled it.
  explicit DaemonSink(std::string socket_path) : path_(std::move(socket_path)) {}

  std::expected<std::vector<std::string>, SinkError> list_names() override;
  std::expected<void, SinkError> add_with_fields(const proto::ipc::method::AddWithFields& request) override;
  std::expected<void, SinkError> update(const proto::ipc::method::Update& request) override;
  std::expected<void, SinkError> set_field(const proto::ipc::method::SecretSetField& request) override;
  std::expected<void, SinkError> update_metadata(const proto::ipc::method::UpdateMetadata& request) override;

 private:
  std::expected<proto::ipc::ResponseBody, SinkError> call(proto::ipc::Method method) const;
  std::string path_;
};

}  // namespace tresk::import
