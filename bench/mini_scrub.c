/* The reference of the hook bench: what any post-tool hook must do at the
 * least, in plain C: one scrub_fetch exchange with treskd (the request text
 * given on the command line), then the tool output copied to standard output
 * as it is, like cat. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mini_client.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const size_t capacity = 1048576;
  char* answer = malloc(capacity);
  if (!answer) return 1;
  long n = mini_call(argv[1], argv[2], strlen(argv[2]), answer, capacity);
  free(answer);
  if (n < 0) return 1;
  int fd = open(argv[3], O_RDONLY);
  if (fd < 0) return 1;
  char buf[65536];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) {
    if (mini_full_io(STDOUT_FILENO, buf, (size_t)got, 1) != 0) return 1;
  }
  close(fd);
  return got < 0 ? 1 : 0;
}
