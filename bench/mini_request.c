/* The reference client of the secret-command benches: sends the request text
 * given on the command line to the socket, reads the whole answer (up to the
 * frame limit) and checks that it is an "ok" one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mini_client.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const size_t capacity = 1048576;
  char* answer = malloc(capacity + 1);
  if (!answer) return 1;
  long n = mini_call(argv[1], argv[2], strlen(argv[2]), answer, capacity);
  int ok = 0;
  if (n >= 0) {
    answer[n] = '\0';
    ok = strstr(answer, "\"status\":\"ok\"") != NULL;
  }
  free(answer);
  return ok ? 0 : 1;
}
