// `tresk import bitwarden` of a 1,000-item JSON export against adding the
// same 1,000 secrets through the client library directly, both against an
// in-process responder that answers the way treskd does. The ratio shows
// what reading the export and the import's bookkeeping add to the bare
// requests (the import's one process start included).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "process_util.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

namespace fs = std::filesystem;
namespace ipc = tresk::proto::ipc;
constexpr int kItems = 1000;
constexpr int kRounds = 3;

// Builds the export by hand. Item 0 is named SECRET_0 with the password pw-0; no text put in needs
// JSON escaping.
std::string export_json() {
  std::string json = R"({"encrypted":false,"folders":[],"items":[)";
  for (int i = 0; i < kItems; ++i) {
    // The comma goes before each item but the first, as JSON allows none after the last.
    if (i) json += ",";
    json += R"({"id":"i-)" + std::to_string(i) + R"(","type":1,"name":"SECRET_)" + std::to_string(i) +
            R"(","login":{"password":"pw-)" + std::to_string(i) + R"("}})";
  }
  return json + "]}";
}

bool run_import(const std::string& file, const std::vector<std::string>& env) {
  return tresk::bench::run_quiet({TRESK_BIN, "import", "bitwarden", file, "--on-conflict", "update"}, env);
}

// Sends the names and passwords of export_json, one blocking request after another, and stops at
// the first that fails.
bool add_directly(const std::string& socket) {
  for (int i = 0; i < kItems; ++i) {
    ipc::method::AddWithFields add;
    add.name = "SECRET_" + std::to_string(i);
    add.kind = tresk::proto::SecretKind::Login;
    // The wire field takes base64: pw-0 is sent as cHctMA==.
    add.value_b64 = tresk::base::SecretString(tresk::base::base64_encode("pw-" + std::to_string(i)));
    if (!tresk::ipc::call_blocking(socket, std::move(add))) return false;
  }
  return true;
}

// Once ok is false, f is no longer called, so a time taken after a failure means nothing; main
// checks ok before it prints any.
double seconds(auto&& f, bool& ok) {
  return tresk::bench::elapsed_seconds([&] { ok = ok && f(); });
}

}  // namespace

int main() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/tresk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path socket = dir / "tresk.sock";
  const fs::path file = dir / "export.json";
  std::ofstream(file) << export_json();
  const std::vector<std::string> env{"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "TRESK_SOCKET=" + socket.string()};
  // An empty vault that accepts every addition.
  std::atomic<std::size_t> additions{0};
  // Held by pointer so that it can be destroyed before its socket's directory is removed. The
  // counter is atomic because the handler runs while the main thread is blocked in add_directly.
  auto responder = std::make_unique<tresk::bench::Responder>(socket, [&](const ipc::Request& request) {
    ipc::ResponseBody result = ipc::result::Ok{};
    // A listing is answered with no entries, so the import finds no names already taken, in later
    // rounds too.
    if (std::holds_alternative<ipc::method::List>(request.method)) result = ipc::result::List{};
    if (std::holds_alternative<ipc::method::AddWithFields>(request.method)) ++additions;
    return result;
  });

  bool ok = true;
  double ours = 1e9, reference = 1e9;
  for (int round = 0; round < kRounds && ok; ++round) {
    ours = std::min(ours, seconds([&] { return run_import(file.string(), env); }, ok));
    reference = std::min(reference, seconds([&] { return add_directly(socket.string()); }, ok));
  }
  const std::size_t added = additions;
  responder.reset();
  // With an error code, a failed removal does not throw and lose the result.
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Both sides add each item in each round: 2 * 1000 * 3 = 6000. An import that exits with success
  // but sends fewer requests is caught here.
  if (!ok || added != std::size_t{2} * kItems * kRounds) {
    std::fprintf(stderr, "import_1000: a run failed (%zu additions)\n", added);
    return 1;
  }
  std::printf("daemon: in-process responder\n");
  std::printf("tresk import bitwarden (%d items): %.1f ms, client adds x%d: %.1f ms\n", kItems, ours * 1e3, kItems,
              reference * 1e3);
  std::printf("import_1000 ratio=%.2f (ours/reference, lower is better)\n", ours / reference);
  return 0;
}
