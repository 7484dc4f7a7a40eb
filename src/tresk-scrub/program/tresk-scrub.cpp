/*
 * Calls protect_process_memory first, before scrub_main reads any tool output.
 */
#include "tresk/base/process.hpp"
#include "tresk/scrub/filter.hpp"

int main() {
  tresk::base::protect_process_memory();
  return tresk::scrub::scrub_main();
}
