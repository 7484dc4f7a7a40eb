// `tresk get NAME --force-stdout` and `tresk list` against a daemon, each next
// to a minimal C client (mini_request.c) sending the same request: 200 runs
// of `get` inside a pseudo-terminal (the guard wants a controlling terminal),
// and `list` on a 1,000-secret vault. Process start is in both sides, so the
// ratios show what the tool adds to the bare exchange. The daemon is an
// in-process responder that answers the way treskd does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process_util.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/proto/wire/client_codec.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

namespace fs = std::filesystem;
namespace ipc = tresk::proto::ipc;
constexpr int kRuns = 200;
constexpr int kRounds = 3;

ipc::ResponseBody list_of(int count) {
  ipc::result::List list;
  for (int i = 0; i < count; ++i) {
    tresk::proto::SecretMeta meta;
    meta.name = "SECRET_" + std::to_string(i);
    meta.kind = tresk::proto::SecretKind::ApiKey;
    meta.scope = "project-" + std::to_string(i % 17);
    meta.purpose = "the credential number " + std::to_string(i);
    meta.created_at = "2025-01-02T03:04:05Z";
    meta.tags = {"ci", "prod"};
    list.secrets.push_back(std::move(meta));
  }
  return list;
}

// `kRuns` runs, each in a session of its own; with `pty`, inside a pseudo-terminal.
double batch(const std::vector<std::string>& args, const std::vector<std::string>& env, bool pty, bool& ok) {
  return tresk::bench::elapsed_seconds([&] {
    for (int i = 0; i < kRuns && ok; ++i) ok = tresk::bench::run_quiet(args, env, {.new_session = true, .pty = pty});
  });
}

std::string request_text(const ipc::Method& method) {
  return std::string(ipc::write_request("6f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10", method).view());
}

struct Pair {
  double ours = 1e9;
  double reference = 1e9;
};

Pair compare(const std::vector<std::string>& ours, const std::vector<std::string>& reference,
             const std::vector<std::string>& env, bool pty, bool& ok) {
  Pair best;
  for (int round = 0; round < kRounds && ok; ++round) {
    best.ours = std::min(best.ours, batch(ours, env, pty, ok));
    best.reference = std::min(best.reference, batch(reference, env, pty, ok));
  }
  return best;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string()};
  const ipc::ResponseBody listing = list_of(1000);
  // Answers `list` with 1,000 secrets and everything else as a `resolve`.
  auto responder = std::make_unique<tresk::bench::Responder>(socket, [&](const ipc::Request& request) {
    return std::holds_alternative<ipc::method::List>(request.method)
               ? listing
               : ipc::ResponseBody{ipc::result::Resolved{
                     tresk::base::SecretString(tresk::base::base64_encode("sk_live_0123456789")), std::nullopt,
                     std::nullopt}};
  });

  ipc::method::Resolve resolve;
  resolve.name = "STRIPE_KEY";
  resolve.role = ipc::CallerRole::Cli;
  ipc::method::List list;
  list.role = ipc::CallerRole::Cli;
  const std::string resolve_text = request_text(resolve);
  const std::string list_text = request_text(list);

  bool ok = true;
  const Pair get = compare({TRESK_BIN, "get", "STRIPE_KEY", "--force-stdout"},
                           {MINI_REQUEST_BIN, socket.string(), resolve_text}, env, true, ok);
  const Pair lst = compare({TRESK_BIN, "list"}, {MINI_REQUEST_BIN, socket.string(), list_text}, env, false, ok);
  responder.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::fprintf(stderr, "cli_get / cli_list_1000: a run failed\n");
    return 1;
  }
  std::printf("daemon: in-process responder\n");
  std::printf("tresk get x%d: %.1f ms, mini client x%d: %.1f ms\n", kRuns, get.ours * 1e3, kRuns, get.reference * 1e3);
  std::printf("cli_get ratio=%.2f (ours/reference, lower is better)\n", get.ours / get.reference);
  std::printf("tresk list (1000) x%d: %.1f ms, mini client x%d: %.1f ms\n", kRuns, lst.ours * 1e3, kRuns,
              lst.reference * 1e3);
  std::printf("cli_list_1000 ratio=%.2f (ours/reference, lower is better)\n", lst.ours / lst.reference);
  return 0;
}
