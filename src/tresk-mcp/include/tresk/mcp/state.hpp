#pragma once
// What every tool call is lent: the daemon's socket, settled once at start,
// the counter of the server's own request ids, and the way back to the
// client for a request of the server's own.

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "tresk/base/secret.hpp"
#include "tresk/mcp/rpc.hpp"
#include "tresk/mcp/value.hpp"

namespace tresk::mcp {

// Sends one request line to the client and waits for the reply that
// carries its id; other replies are dropped meanwhile. The wait is bounded
// and ends when the tool call is cancelled. The reply comes back as the
// line it arrived in, in a zeroing buffer: it may hold what the user typed,
// and its reader takes the values from there without other copies.
class ClientChannel {
 public:
  virtual ~ClientChannel() = default;
  virtual asio::awaitable<std::expected<base::SecretString, RpcError>> request(std::uint64_t id,
                                                                               std::string line) = 0;
  // The client's input has ended: nobody is left to answer a prompt for.
  virtual bool input_ended() { return false; }
};

struct ServerState {
  std::string socket_path;
  // The client declared the elicitation capability in `initialize`.
  bool client_elicitation = false;
  // Null when nothing can be sent to the client (tests of single calls).
  ClientChannel* client = nullptr;

  // The id of the next elicitation request the server sends.
  std::uint64_t take_elicitation_id() {
    std::lock_guard lock(mu_);
    return next_elicitation_id_++;
  }

 private:
  std::mutex mu_;
  std::uint64_t next_elicitation_id_ = 1'000'000;
};

// TRESK_SOCKET when set and not empty, else the default per-user path.
std::string settle_socket_path();

}  // namespace tresk::mcp
