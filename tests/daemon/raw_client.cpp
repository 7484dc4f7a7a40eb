// A minimal client for the e2e tests that must run as another user:
//   treskd-e2e-client <socket> <request json>
// prints the response body and exits 0, or exits 3 when the daemon closed
// the connection unanswered and 4 when it could not connect.
//   treskd-e2e-client <socket> --connections <n>
// connects n times, one after another, each time waiting until the daemon
// closes; when every one was closed unanswered it prints "done" and waits
// to be killed, else it exits 3 (one got a byte) or 4 (one could not
// connect).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define TRESKD_BIN ""
#include "daemon/support.hpp"

namespace {

int connect_repeatedly(const char* socket, long count) {
  namespace e2e = tresk::testing::e2e;
  for (long i = 0; i < count; ++i) {
    const int fd = e2e::connect_unix(socket);
    if (fd < 0) return 4;
    char c;
    ssize_t n;
    do {
      n = ::recv(fd, &c, 1, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n > 0) return 3;
  }
  std::puts("done");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[2]) == "--connections") {
    return connect_repeatedly(argv[1], std::strtol(argv[3], nullptr, 10));
  }
  if (argc != 3) return 2;
  namespace e2e = tresk::testing::e2e;
  const int fd = e2e::connect_unix(argv[1]);
  if (fd < 0) return 4;
  std::optional<std::string> reply;
  if (e2e::write_all(fd, e2e::frame(argv[2]))) reply = e2e::read_frame(fd);
  ::close(fd);
  if (!reply) return 3;
  std::fputs(reply->c_str(), stdout);
  return 0;
}
