// A minimal client for the e2e tests that must run as another user:
//   treskd-e2e-client <socket> <request json>
// prints the response body and exits 0, or exits 3 when the daemon closed
// the connection unanswered and 4 when it could not connect.
#include <cstdio>
#include <string>

#define TRESKD_BIN ""
#include "daemon/support.hpp"

int main(int argc, char** argv) {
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
