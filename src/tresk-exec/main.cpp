/*
 * Turns the command line into one mode and runs it: either an exec run, or a hook query whose
 * answer is printed as one line of JSON on standard output. Failures travel up through run as
 * values, and exec_main alone turns them into text on standard error and an exit status.
 */
#include "tresk/exec/main.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tresk/base/io.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/base/log.hpp"
#include "tresk/exec/args.hpp"
#include "tresk/exec/exec.hpp"
#include "tresk/exec/hooks.hpp"

namespace tresk::exec {
namespace {

template <class Record>
std::expected<int, base::Error> print_record(const Record& record) {
  std::string line = base::json::to_json(record);
  line.push_back('\n');
  if (auto written = base::write_all(STDOUT_FILENO, line); !written) {
    return std::unexpected(base::Error("write stdout").caused_by(written.error().message(), written.error()));
  }
  return 0;
}

}  // namespace

std::expected<int, base::Error> run(std::span<const std::string> argv) {
  auto mode = parse_args(argv);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // Exec runs return here, so the socket and call below serve only the hook queries.
  if (auto* exec = std::get_if<ExecOptions>(&*mode)) return run_exec(*exec, environment_from_process());

  const std::string socket = socket_from_env();
  const DaemonCall call = socket_call(socket);
  if (const auto* q = std::get_if<TaintCheckArgs>(&*mode)) {
    const ExecEnvironment env = environment_from_process();
    return print_record(taint_check(q->path, env.cwd, call));
  }
  if (const auto* q = std::get_if<BrowserTaintArgs>(&*mode)) return print_record(browser_taint_check(q->tab_id, call));
  // The one alternative left. If a further mode were parsed without a branch above, std::get would
  // throw here.
  const auto& q = std::get<PreflightArgs>(*mode);
  // The taint queries yield a record whatever happens, but preflight can fail, and then no JSON is
  // printed.
  auto out = hook_preflight(q.names, socket, call);
  if (!out) return std::unexpected(std::move(out.error()));
  return print_record(*out);
}

int exec_main(int argc, char** argv) {
  // Writes to a closed pipe fail with EPIPE instead of ending the process;
  // the child gets the default action back.
  ::signal(SIGPIPE, SIG_IGN);
  base::log::init("TRESK_LOG", base::log::Level::warn);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  // The program name in argv[0] is kept, so parse_args sees it first.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  auto status = run(args);
  if (status) return *status;
  const std::string text = base::render_for(base::Program::tresk_exec, status.error());
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  return base::exit_status_for(base::Program::tresk_exec);
}

}  // namespace tresk::exec
