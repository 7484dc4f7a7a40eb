#pragma once
// treskd's main: worker pool, logging, options, paths, the development
// browser pin, then server::run and its outcome as the exit status.

#include <optional>
#include <string>
#include <string_view>

namespace tresk::daemon::server {

// The pin trimmed and lower-cased, or nothing unless it is 64 hex digits.
std::optional<std::string> normalise_browser_pin(std::string_view text);

// TRESK_WORKER_THREADS when it is a number from 1 to 8, else the number of
// cores, at most 8.
unsigned worker_threads();

int treskd_main(int argc, char** argv);

}  // namespace tresk::daemon::server
