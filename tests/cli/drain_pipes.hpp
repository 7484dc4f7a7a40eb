#pragma once
// Reads a child's standard output and error to their ends, from whichever has
// data, so that neither pipe fills up and stalls the child.

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace tresk::cli::e2e {

// Closes each descriptor at its end. A failed poll aborts the test program,
// or with `stop_on_poll_error` ends the reading with what came so far.
inline void drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err, bool stop_on_poll_error = false) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (stop_on_poll_error) break;
      std::abort();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace tresk::cli::e2e
