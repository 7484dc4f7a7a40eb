#pragma once
// A daemon stand-in for the tests of the program's client paths, on the
// socket where `tresk` looks for its daemon.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tresk/ipc/testing/scripted_daemon.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::cli::e2e {

// A daemon stand-in: answers every request on `socket` with what `handler`
// returns for it, one request per connection, like treskd. Records the
// methods it was asked, in order.
class ScriptedDaemon {
 public:
  using Handler = std::function<proto::ipc::Outcome(const proto::ipc::Method&)>;

  ScriptedDaemon(const std::filesystem::path& socket, Handler handler)
      : daemon_(socket, [handler = std::move(handler)](const proto::ipc::Request& request) {
          return handler(request.method);
        }) {}

  std::vector<std::string> methods() const { return daemon_.names(); }

 private:
  ipc::testing::ScriptedDaemon daemon_;
};

}  // namespace tresk::cli::e2e
