#pragma once
// What every tool call is lent: the daemon's socket, settled once at start,
// and the counter of the server's own request ids.

#include <cstdint>
#include <mutex>
#include <string>

namespace tresk::mcp {

struct ServerState {
  std::string socket_path;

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
