#include <csignal>

#include "tresk/base/process.hpp"
#include "tresk/mcp/server.hpp"

int main(int argc, char** argv) {
  tresk::base::protect_process_memory();
  // A client that goes away must surface as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return tresk::mcp::mcp_main(argc, argv);
}
