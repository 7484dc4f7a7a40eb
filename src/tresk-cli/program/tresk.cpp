#include "tresk/base/process.hpp"
#include "tresk/cli/dispatch.hpp"

int main(int argc, char** argv) {
  // The tool reads, prints and passes on values: no core dump of it, and no
  // other process of the user reading its memory.
  tresk::base::protect_process_memory();
  return tresk::cli::tool_main(argc, argv);
}
