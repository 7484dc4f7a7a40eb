/* The reference of the start_version bench: a C program that prints one line,
 * as `tresk --version` does. */
#include <stdio.h>

int main(void) {
  puts("tresk 1.8.0");
  return 0;
}
