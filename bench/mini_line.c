/* The reference of the mcp_start bench: read one line from standard input,
 * write one line to standard output, exit. What any stdio server's start
 * costs at the least. */
#include <stdio.h>

int main(void) {
  char line[65536];
  if (!fgets(line, sizeof line, stdin)) return 1;
  fputs("{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{}}\n", stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
