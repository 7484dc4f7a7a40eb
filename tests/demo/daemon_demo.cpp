// The main job through the daemon, as the programs around it see it: start
// treskd on a throw-away vault and socket, set the vault up on first run,
// store secrets with sub-fields, list what an agent may see, release a value
// to the exec wrapper's role, hold an `ask` secret back until a human grants
// it, lock, check the audit chain and stop the daemon.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "tresk/audit/audit_log.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/base/json.hpp"
#include "tresk/proto/wire/method.hpp"
#include "tresk/proto/wire/result.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tresk;
namespace wire = proto::ipc;
namespace m = proto::ipc::method;

namespace {

pid_t g_daemon = -1;

[[noreturn]] void fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "demo: %s: %s\n", what.c_str(), why.c_str());
  if (g_daemon > 0) ::kill(g_daemon, SIGTERM);
  std::exit(1);
}

void step(const char* text) { std::printf("\n== %s\n", text); }

std::string socket_path;

std::expected<wire::ResponseBody, tresk::ipc::IpcError> send(wire::Method method) {
  return tresk::ipc::call_blocking(socket_path, std::move(method));
}

template <class R>
R call(wire::Method method, const char* what) {
  auto answer = send(std::move(method));
  if (!answer) fail(what, answer.error().message());
  if (!std::holds_alternative<R>(*answer)) fail(what, "unexpected result kind");
  return std::get<R>(std::move(*answer));
}

base::SecretString b64(std::string_view text) { return base::SecretString(base::base64_encode(text)); }

void start_daemon(const std::string& treskd, const fs::path& vault, const fs::path& log) {
  std::vector<std::string> argv{treskd, "--vault", vault.string(), "--socket", socket_path, "--idle-lock-secs", "0"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawn(&g_daemon, treskd.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) fail("starting treskd", std::strerror(rc));
  // A loaded machine may take a while; the socket answering is the signal.
  for (int i = 0; i < 600; ++i) {
    if (send(m::Status{})) return;
    int status = 0;
    if (::waitpid(g_daemon, &status, WNOHANG) == g_daemon) {
      g_daemon = -1;
      fail("starting treskd", "the daemon exited; see " + log.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("starting treskd", "no answer on " + socket_path);
}

void stop_daemon() {
  ::kill(g_daemon, SIGTERM);
  int status = 0;
  ::waitpid(g_daemon, &status, 0);
  g_daemon = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("stopping treskd", "it did not exit cleanly");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantrel-daemon-demo <treskd> <empty directory>\n");
    return 2;
  }
  const fs::path home = argv[2];
  const fs::path vault = home / ".tresk" / "vault.tresk";
  socket_path = (home / "treskd.sock").string();

  step("start treskd on a throw-away vault");
  start_daemon(argv[1], vault, home / "treskd.log");
  auto status = call<wire::result::Status>(m::Status{}, "status");
  std::printf("treskd answers on %s (protocol %u); vault %s\n", socket_path.c_str(), status.protocol_version,
              status.unlocked ? "unlocked" : "locked");

  step("first run: create the vault and unlock it");
  m::FirstRunCommit first;
  first.passphrase = base::SecretString("correct horse battery staple");
  first.unlock_method = wire::WizardUnlockMethod::Interactive;
  first.role = wire::CallerRole::Cli;
  auto setup = call<wire::result::FirstRunResult>(first, "first run");
  std::printf("vault created: %s, unlock: %s\n", setup.vault_initialized ? "yes" : "no",
              setup.unlock_outcome.c_str());

  step("store secrets, one with sub-fields");
  m::AddWithFields login;
  login.name = "GITHUB_LOGIN";
  login.kind = proto::SecretKind::Login;
  login.purpose = "pushing release tags";
  login.value_b64 = b64("hunter2-but-longer");
  proto::FieldSpec user;
  user.slug = "username";
  user.kind = proto::FieldKind::Text;
  user.value_b64 = b64("octocat");
  login.fields.push_back(std::move(user));
  call<wire::result::Ok>(login, "add GITHUB_LOGIN");
  m::Add api;
  api.name = "OPENAI_API_KEY";
  api.kind = proto::SecretKind::ApiKey;
  api.purpose = "model calls from the build";
  api.value_b64 = b64("sk-demo-0123456789");
  call<wire::result::Ok>(api, "add OPENAI_API_KEY");
  m::Add db;
  db.name = "PROD_DATABASE_URL";
  db.kind = proto::SecretKind::Database;
  db.value_b64 = b64("postgres://app:s3cret@db.internal/app");
  call<wire::result::Ok>(db, "add PROD_DATABASE_URL");
  std::printf("stored GITHUB_LOGIN (with a username field), OPENAI_API_KEY, PROD_DATABASE_URL\n");

  step("what an agent sees: names and metadata, never values");
  auto listed = call<wire::result::List>(m::List{}, "list");
  for (const auto& s : listed.secrets) {
    std::printf("  %-18s %-18s fields=%zu approval=%s\n", s.name.c_str(),
                std::string(base::json::enum_name(s.kind)).c_str(), s.fields.size(),
                std::string(base::json::enum_name(s.approval)).c_str());
  }

  step("the exec wrapper resolves a placeholder");
  m::Resolve resolve;
  resolve.name = "OPENAI_API_KEY";
  resolve.role = wire::CallerRole::Exec;
  auto value = call<wire::result::Resolved>(resolve, "resolve");
  auto bytes = base::base64_decode(value.value_b64.view());
  std::printf("{{OPENAI_API_KEY}} resolved: %zu bytes released (audited before it left)\n", bytes ? bytes->size() : 0);

  step("an `ask` secret waits for a human");
  m::SecretSetApproval ask;
  ask.name = "PROD_DATABASE_URL";
  ask.mode = proto::ApprovalMode::Ask;
  ask.role = wire::CallerRole::Cli;
  if (auto set = send(ask); !set) fail("set approval", set.error().message());
  m::Resolve held;
  held.name = "PROD_DATABASE_URL";
  held.role = wire::CallerRole::Exec;
  auto refused = send(held);
  if (refused) fail("resolve of an ask secret", "it was released without approval");
  std::printf("agent asked for PROD_DATABASE_URL: %s\n", refused.error().message().c_str());
  m::Approve grant;
  grant.name = "PROD_DATABASE_URL";
  grant.once = true;
  grant.role = wire::CallerRole::Cli;
  call<wire::result::Ok>(grant, "approve");
  std::printf("the user granted it once\n");
  auto granted = call<wire::result::Resolved>(held, "resolve after approval");
  (void)granted;
  std::printf("agent asked again: released\n");
  auto again = send(held);
  std::printf("and once more: %s\n", again ? "released (unexpected)" : "refused, the grant was used up");
  if (again) fail("single-use grant", "it was used twice");

  step("lock");
  call<wire::result::Ok>(m::Lock{}, "lock");
  status = call<wire::result::Status>(m::Status{}, "status");
  std::printf("vault %s\n", status.unlocked ? "unlocked" : "locked");

  step("stop the daemon and verify the audit chain");
  stop_daemon();
  auto log = audit::AuditLog::open_read_only(vault.parent_path());
  if (!log) fail("opening the audit log", log.error().to_string());
  auto checked = log->verify();
  if (!checked) fail("audit verify", checked.error().to_string());
  std::printf("audit chain intact: %llu entries\n", static_cast<unsigned long long>(*checked));
  std::printf("\ndone; the throw-away vault is removed\n");
  return 0;
}
