// A new user's first minutes on this machine without a daemon: init, five
// secrets of different kinds, list, get one, rotate one, its history, and the
// audit chain check. Every printed line is compared with the transcript
// below (the temporary HOME shown as "~").
#include <gtest/gtest.h>

#include "support.hpp"

namespace tresk::cli::e2e {
namespace {

// Each step appends its command line and then the program's output to one transcript, which is
// compared with this text once, at the end. The steps share one vault in a temporary HOME, so
// their order matters: the listing expects the secrets in the order they were added, and the later
// commands name secrets stored earlier. Arguments are joined with single spaces and no quoting, so
// `Stripe live key` stands bare although it is passed as one argument. Standard input is not
// recorded.
constexpr std::string_view kGolden = R"($ tresk init
Vault initialized at ~/.tresk/vault.tresk
$ tresk add STRIPE_KEY --kind api-key --scope billing --purpose Stripe live key
Stored 'STRIPE_KEY' (local vault — daemon not running).
$ tresk add DB_PASSWORD --kind database --scope shop
Stored 'DB_PASSWORD' (local vault — daemon not running).
$ tresk add GITHUB_TOKEN --kind token --purpose CI pushes
Stored 'GITHUB_TOKEN' (local vault — daemon not running).
$ tresk add DEPLOY_KEY --kind ssh-key
Stored 'DEPLOY_KEY' (local vault — daemon not running).
$ tresk add ROUTER --kind wifi
Stored 'ROUTER' (local vault — daemon not running).
$ tresk list
STRIPE_KEY               ApiKey  [billing]  — Stripe live key
DB_PASSWORD              Database  [shop]
GITHUB_TOKEN             Token  — CI pushes
DEPLOY_KEY               SshKey
ROUTER                   Wifi
$ tresk get GITHUB_TOKEN --to env
export TR_GITHUB_TOKEN='ghp_it'\''s'
$ tresk rotate STRIPE_KEY
Rotated 'STRIPE_KEY' (local vault — daemon not running).
$ tresk field ls DB_PASSWORD
DB_PASSWORD  (Database)
  (primary)            value      Password
  (no sub-fields)

  Missing for a `Database`: username, host
  Add one with: tresk field set DB_PASSWORD username
$ tresk audit verify
audit chain OK — 0 records verified in ~/.tresk
)";

std::string tilde(std::string text, const std::string& home) {
  // The search resumes at the replacement, which is safe because `home` is an absolute path and
  // cannot match at "~". An empty `home` would match forever.
  for (auto at = text.find(home); at != std::string::npos; at = text.find(home, at)) text.replace(at, home.size(), "~");
  return text;
}

TEST(SecretsScenario, FirstMinutesWithoutADaemon) {
  TempHome home;
  const std::vector<std::string> env{"TRESK_PASSPHRASE=first passphrase"};
  std::string transcript;
  auto step = [&](std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    std::string line = "$ tresk";
    for (const auto& a : args) line += " " + a;
    transcript += line + "\n";
    const auto res = run(home, args, {.env = env, .input = std::move(input)});
    // EXPECT rather than ASSERT lets the later steps run after a failure, so the final comparison
    // still shows the whole transcript.
    EXPECT_EQ(res.status, 0) << line << "\n" << res.err;
    EXPECT_EQ(res.err, "") << line;
    transcript += res.out;
  };
  step({"init"});
  step({"add", "STRIPE_KEY", "--kind", "api-key", "--scope", "billing", "--purpose", "Stripe live key"}, "sk_live_1\n");
  step({"add", "DB_PASSWORD", "--kind", "database", "--scope", "shop"}, "db-pass");
  // The quote tests shell escaping: `ghp_it's` must come out as `'ghp_it'\''s'`, with the final
  // newline of the input gone.
  step({"add", "GITHUB_TOKEN", "--kind", "token", "--purpose", "CI pushes"}, "ghp_it's\n");
  step({"add", "DEPLOY_KEY", "--kind", "ssh-key"}, "-----BEGIN KEY-----\nabc\n-----END KEY-----\n");
  step({"add", "ROUTER", "--kind", "wifi"}, "wifi-pass\n");
  step({"list"});
  {
    // `get` prints only to a terminal.
    transcript += "$ tresk get GITHUB_TOKEN --to env\n";
    PtySession get(home, {"get", "GITHUB_TOKEN", "--to", "env"}, env);
    // wait() also collects the remaining output, so it must come before transcript().
    EXPECT_EQ(get.wait(), 0);
    std::string out = get.transcript();
    // The terminal turns "\n" into "\r\n"; erasing one character at each match drops only the
    // "\r", so "a\r\nb" becomes "a\nb".
    for (auto at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at)) out.erase(at, 1);
    transcript += out;
  }
  step({"rotate", "STRIPE_KEY"}, "sk_live_2\n");
  step({"field", "ls", "DB_PASSWORD"});
  step({"audit", "verify"});
  // The directory name is random per run, so it is replaced before comparing.
  EXPECT_EQ(tilde(transcript, home.dir().string()), kGolden);
}

}  // namespace
}  // namespace tresk::cli::e2e
