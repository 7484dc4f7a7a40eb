/*
 * Protects the process memory first, then hands over to exec_main.
 */
#include "tresk/base/process.hpp"
#include "tresk/exec/main.hpp"

int main(int argc, char** argv) {
  tresk::base::protect_process_memory();
  return tresk::exec::exec_main(argc, argv);
}
