#include "server/blocking.hpp"

namespace tresk::daemon::server {

asio::thread_pool& blocking_pool() {
  // A handful of threads: keystore calls are rare and short unless a prompt
  // is open, and each open prompt holds one thread.
  static asio::thread_pool* pool = new asio::thread_pool(4);
  return *pool;
}

void finish_blocking_work() { blocking_pool().join(); }

}  // namespace tresk::daemon::server
