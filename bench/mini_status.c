/* The reference client of the cli_status bench: one `status` request to the
 * socket named on the command line, the answer read and checked. */
#include <stdio.h>
#include <string.h>

#include "mini_client.h"

int main(int argc, char** argv) {
  static const char request[] =
      "{\"id\":\"6f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10\",\"protocol_version\":13,\"method\":{\"method\":\"status\"}}";
  char answer[65536];
  if (argc != 2) return 2;
  long n = mini_call(argv[1], request, sizeof request - 1, answer, sizeof answer - 1);
  if (n < 0) return 1;
  answer[n] = '\0';
  return strstr(answer, "\"status\":\"ok\"") ? 0 : 1;
}
