// `tresk manifest`: the available-secrets block of a project's agent
// instructions, from the daemon's list of that project's secrets.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/maint/manifest.hpp"

namespace tresk::cli {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;

// Takes the given directory or the current one, asks the daemon for that project's secrets, and
// renders and writes the block. With `best_effort`, daemon and write failures count as success and
// nothing is printed; a current directory that cannot be read is still an error.
Outcome cmd_manifest(Context&, const Manifest& c) {
  std::filesystem::path dir;
  if (c.dir) {
    dir = *c.dir;
  } else {
    std::error_code code;
    dir = std::filesystem::current_path(code);
    if (code) return std::unexpected(base::Error("reading the current directory: " + code.message(), code));
  }
  const auto quiet = [&](base::Error e) -> Outcome {
    if (c.best_effort) return {};
    return std::unexpected(std::move(e));
  };
  if (!daemon_reachable()) return quiet(base::Error(std::string(kDaemonUnreachable)));
  m::List req;
  req.role = proto::ipc::CallerRole::Cli;
  // A path need not be valid UTF-8 on POSIX systems. Such a path is left out of the request, not
  // sent as broken text.
  if (const auto text = dir.string(); base::unicode::is_valid_utf8(text)) req.cwd = text;
  req.project_only = true;
  auto list = expect_result<r::List>(daemon_rpc(std::move(req)));
  if (!list) return quiet(std::move(list.error()));
  const auto block = maint::render_manifest(list->secrets, base::now_ts());
  auto written = maint::write_manifest_block(dir, block);
  if (!written) return quiet(base::Error(written.error().message(), written.error().code));
  // Silent on success as well, so a caller that runs this in passing gets no output either way.
  if (c.best_effort) return {};
  if (written->changed) {
    out_line(fmt::format("Wrote {} secret(s) to {}", list->secrets.size(), written->path.string()));
  } else {
    out_line(fmt::format("Manifest already current at {}", written->path.string()));
  }
  return {};
}

}  // namespace tresk::cli
