#pragma once
// The exec mode: gather every placeholder (command words, inherited
// environment, --env-from files, --render templates), resolve them through
// the daemon, substitute them, render the templates into new private files,
// run the command and mask every resolved value, raw and encoded, in what it
// prints.
//
// Output is masked as it streams: each of the child's two streams goes
// through its own mask::StreamScrubber, so a value split across reads is
// still masked and memory stays bounded. With --capture both streams are
// held whole instead, since the value to capture comes from the whole
// standard output and must itself be masked wherever it shows; the capture
// message then precedes the child's standard error.
//
// The exit status is the child's code, 1 when a signal ended it, 3 when a
// requested capture failed; an error of tresk-exec itself is returned for
// main to print (status 2). Nothing is rendered and no child starts unless
// every value resolved and the mask could be built.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tresk/base/error.hpp"
#include "tresk/exec/args.hpp"
#include "tresk/exec/daemon.hpp"

namespace tresk::exec {

// What the exec mode takes from its surroundings.
struct ExecEnvironment {
  std::vector<std::string> environment;  // "KEY=VALUE", raw bytes, as inherited
  std::string socket_path;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;  // the working directory as text, for the session
  DaemonCall call;
};

// This process's environment, TRESK_SOCKET / TRESK_SESSION and working
// directory, and the real socket.
ExecEnvironment environment_from_process();

std::expected<int, base::Error> run_exec(const ExecOptions& options, const ExecEnvironment& env);

}  // namespace tresk::exec
