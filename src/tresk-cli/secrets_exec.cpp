// `tresk run` and `capture` hand the whole process to `tresk-exec`, which
// resolves, injects and masks the values; `render` asks the daemon to write
// a template into a file.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "secrets_support.hpp"
#include "tresk/base/run.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;

// Replaces this process; returns only when that failed.
Outcome exec_into(const std::vector<std::string>& args) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(base::Error("reading current_exe").caused_by(ec.message(), ec));
  const std::string program = exec_program(self);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  // A bare name goes through PATH (never the working directory); a path is
  // run as it is.
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = base::find_on_path(program);
    path = found ? found->string() : std::string();
  }
  std::error_code failed = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!path.empty()) {
    ::execv(path.c_str(), argv.data());
    failed = std::error_code(errno, std::system_category());
  }
  return std::unexpected(base::Error("could not exec " + program + ": " + failed.message(), failed));
}

}  // namespace

Outcome cmd_run(Context&, const Run& c) { return exec_into(c.args); }

Outcome cmd_capture(Context&, const Capture& c) {
  std::vector<std::string> args{"--capture", c.name};
  args.insert(args.end(), c.rest.begin(), c.rest.end());
  return exec_into(args);
}

Outcome cmd_render(Context& ctx, const Render& c) {
  if (auto up = require_daemon(ctx); !up) return up;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(base::Error("reading current dir").caused_by(ec.message(), ec));
  m::RenderTemplate req;
  req.template_path = absolute_text(c.template_path, cwd);
  req.dest_path = absolute_text(c.dest, cwd);
  req.gitignore = !c.no_gitignore;
  req.role = proto::ipc::CallerRole::Cli;
  auto rendered = secrets::expect<r::Rendered>(daemon_rpc(std::move(req)), "unexpected daemon response for render");
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  return secrets::emit(render_confirmation(*rendered));
}

}  // namespace tresk::cli
