/*
 * Hands the process arguments to treskd_main and exits with its result.
 */
#include "server/entry.hpp"

int main(int argc, char** argv) { return tresk::daemon::server::treskd_main(argc, argv); }
