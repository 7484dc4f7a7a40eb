// `tresk setup`: the first-run wizard in the terminal. It asks for the vault
// passphrase (a new one, confirmed, when there is no vault yet), how the
// vault should unlock at login, and optionally one first secret, then hands
// all of it to the daemon in one `first_run_commit`, as the desktop wizard
// does. Questions and answers go through the controlling terminal; the
// passphrase and the value are read with echo off.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tresk/base/codec.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/cli/daemon.hpp"
#include "tresk/cli/maint.hpp"
#include "tresk/cli/output.hpp"
#include "tresk/cli/prompt.hpp"

namespace tresk::cli {
namespace {

namespace m = proto::ipc::method;
namespace r = proto::ipc::result;

// One visible line from the terminal, without its line end.
std::expected<std::string, base::Error> ask(std::string_view question) {
  // Opening the terminal directly keeps the questions working when standard input or output is
  // redirected. O_NOCTTY stops the open from making it the controlling terminal.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::unexpected(base::Error("`tresk setup` needs a terminal to ask its questions", {errno, std::system_category()}));
  }
  std::string line;
  bool ok = ::write(fd, question.data(), question.size()) == static_cast<ssize_t>(question.size());
  char c = 0;
  while (ok) {
    const ssize_t n = ::read(fd, &c, 1);
    // A signal during the read is not an answer, so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error ends the line just as a newline does, and what has been typed
    // so far is returned.
    if (n <= 0 || c == '\n') break;
    // Characters past 1024 are dropped but still read up to the newline. Stopping early would
    // leave the rest of the line to answer the next question.
    if (line.size() < 1024) line.push_back(c);
  }
  ::close(fd);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Turns the typed form into the enum's spelling, so `api-key` is looked up as `api_key`. The
// comparison is case-sensitive, and a word that matches no name gives none.
std::optional<proto::SecretKind> kind_named(std::string word) {
  std::replace(word.begin(), word.end(), '-', '_');
  const auto names = base::json::enum_names<proto::SecretKind>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The cast needs enum_names to list the names in the order of the enumerators, counted from
    // zero without gaps.
    if (names[i] == word) return static_cast<proto::SecretKind>(i);
  }
  return std::nullopt;
}

// An empty optional means the user skipped the secret; an error means that a question could not be
// asked or that the value was empty. The two must stay apart, because setup_run goes on after the
// first and stops at the second.
std::expected<std::optional<proto::FirstSecret>, base::Error> ask_first_secret() {
  auto name = ask("Name of a first secret, e.g. OPENAI_API_KEY (blank to skip): ");
  if (!name) return std::unexpected(std::move(name.error()));
  if (name->empty()) return std::nullopt;
  proto::FirstSecret first;
  first.name = *name;
  // Repeats until the answer is blank or a known kind, so a typing mistake costs one more question
  // and not the whole wizard.
  while (true) {
    auto word = ask("Kind (api-key, token, password, login, …) [generic]: ");
    if (!word) return std::unexpected(std::move(word.error()));
    if (word->empty()) {
      first.kind = proto::SecretKind::Generic;
      break;
    }
    if (auto k = kind_named(*word)) {
      first.kind = *k;
      break;
    }
    err_line(fmt::format("'{}' is not a kind; try api-key, token, password, login or generic.", one_line(*word)));
  }
  auto purpose = ask("What is it for? (blank to leave out): ");
  if (!purpose) return std::unexpected(std::move(purpose.error()));
  // A blank answer leaves the purpose unset instead of storing an empty string.
  if (!purpose->empty()) first.purpose = *purpose;
  auto value = prompt_hidden("Value (not shown): ");
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->empty()) return std::unexpected(base::Error("an empty value stores nothing; run `tresk setup` again"));
  // The value goes into the request as base64 text, so bytes that plain text could not carry
  // survive the trip.
  first.value_b64 = base::base64_encode_secret(value->bytes());
  return first;
}

}  // namespace

// Collects all the answers first and sends them in a single request at the end. If a question
// fails halfway, no commit has been sent and the wizard can simply be run again.
std::expected<void, base::Error> setup_run(bool no_first_secret) {
  // Checked before any question, so the user does not type a passphrase only to learn that nobody
  // can take it.
  if (!daemon_reachable()) {
    return std::unexpected(base::Error(
        "the daemon is not running — start it with `tresk install` (or `tresk daemon start`), then run `tresk "
        "setup` again"));
  }
  auto caps = expect_result<r::Capabilities>(daemon_rpc(m::Capabilities{proto::ipc::CallerRole::Cli}));
  if (!caps) return std::unexpected(std::move(caps.error()));
  out_line("Vantrel setup");
  m::FirstRunCommit commit;
  commit.role = proto::ipc::CallerRole::Cli;
  // The daemon's answer decides which prompt is shown. A new passphrase is asked for with
  // confirmation, since no vault exists yet that could expose a typing mistake.
  if (caps->vault_present) {
    out_line("A vault already exists; its passphrase unlocks it.");
    auto pass = prompt_hidden("Passphrase: ");
    if (!pass) return std::unexpected(std::move(pass.error()));
    commit.passphrase = std::move(*pass);
  } else {
    out_line("First, a passphrase for your new vault. It is never stored in the clear; choose one you can remember.");
    auto pass = read_new_passphrase_confirmed();
    if (!pass) return std::unexpected(std::move(pass.error()));
    commit.passphrase = std::move(*pass);
  }
  // Interactive is the default; only a usable keystore together with a yes changes it.
  commit.unlock_method = proto::ipc::WizardUnlockMethod::Interactive;
  if (caps->os_keystore_usable) {
    auto answer = ask("Unlock at login from the OS keystore? [Y/n]: ");
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Blank counts as yes, in line with the capital Y in the question. Anything outside these four
    // answers, `Yes` and `YES` included, leaves the unlock interactive.
    if (answer->empty() || *answer == "y" || *answer == "Y" || *answer == "yes") {
      commit.unlock_method = proto::ipc::WizardUnlockMethod::Keystore;
    }
  } else {
    out_line("No OS keystore is reachable: run `tresk unlock` after each login.");
  }
  if (!no_first_secret) {
    auto first = ask_first_secret();
    if (!first) return std::unexpected(std::move(first.error()));
    commit.first_secret = std::move(*first);
  }
  // Name and unlock method are copied out now, because the request is moved into the call below
  // and must not be read afterwards, while the closing messages still need both.
  const std::optional<std::string> first_name =
      commit.first_secret ? std::optional(commit.first_secret->name) : std::nullopt;
  const auto commit_unlock = commit.unlock_method;
  auto done = expect_result<r::FirstRunResult>(daemon_rpc(std::move(commit)));
  if (!done) return std::unexpected(std::move(done.error()));
  out_line(done->vault_initialized ? "✓ Vault created and unlocked." : "✓ Vault unlocked.");
  // The daemon reports the storage that took the passphrase, or "no_keychain"
  // when none did: asked for and refused is worth saying apart from not asked.
  if (done->unlock_outcome != "no_keychain") {
    out_line("✓ Unlock at login: from the OS keystore (" + one_line(done->unlock_outcome) + ").");
  } else if (commit_unlock == proto::ipc::WizardUnlockMethod::Keystore) {
    out_line("✗ Unlock at login: the OS keystore did not take the passphrase; run `tresk unlock` after each login.");
  } else {
    out_line("– Unlock at login: off; run `tresk unlock` after each login.");
  }
  // Needs the daemon's confirmation as well as a name, so a skipped or unstored secret is not
  // reported as stored.
  if (done->first_secret_added && first_name) {
    // Doubled braces in the format string print as single ones, so the five on each side leave two
    // around the name: OPENAI_API_KEY appears as {{OPENAI_API_KEY}}.
    out_line(fmt::format("✓ Stored '{}' — use it as {{{{{}}}}} in `tresk run -- <command>`.", one_line(*first_name),
                         one_line(*first_name)));
  }
  if (!done->mcp_registered) out_line("– Claude Code is not wired yet: `tresk install --claude-only` does that.");
  out_line("Next: `tresk add NAME` stores another secret; `tresk doctor` checks the installation.");
  return {};
}

}  // namespace tresk::cli
