#include "tresk/cli/dispatch.hpp"

int main(int argc, char** argv) { return tresk::cli::tool_main(argc, argv); }
