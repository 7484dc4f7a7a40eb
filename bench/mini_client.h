/* The smallest client of treskd's socket: connect, write one length-framed
 * request, read the one framed answer. Plain C with no dependencies, so a
 * benchmark can measure what the protocol itself costs against what a real
 * client adds. Returns the answer's length, or -1 on any failure. */
#ifndef TRESK_BENCH_MINI_CLIENT_H
#define TRESK_BENCH_MINI_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int mini_full_io(int fd, void* buf, size_t len, int writing) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = writing ? write(fd, (char*)buf + done, len - done) : read(fd, (char*)buf + done, len - done);
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

/* Sends `request` (a whole JSON request text) to the socket at `path` and
 * reads the answer into `answer` (at most `capacity` bytes). */
static long mini_call(const char* path, const char* request, size_t request_len, char* answer, size_t capacity) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return -1;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  long result = -1;
  unsigned char head[4] = {(unsigned char)(request_len >> 24), (unsigned char)(request_len >> 16),
                           (unsigned char)(request_len >> 8), (unsigned char)request_len};
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0 && mini_full_io(fd, head, 4, 1) == 0 &&
      mini_full_io(fd, (void*)request, request_len, 1) == 0 && mini_full_io(fd, head, 4, 0) == 0) {
    size_t len = ((size_t)head[0] << 24) | ((size_t)head[1] << 16) | ((size_t)head[2] << 8) | head[3];
    if (len <= capacity && mini_full_io(fd, answer, len, 0) == 0) result = (long)len;
  }
  close(fd);
  return result;
}

#endif
