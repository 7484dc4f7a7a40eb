#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tresk/cli/parse.hpp"

namespace tresk::cli {
namespace {

using testing::joined;
using testing::parse;
using V = std::vector<std::string_view>;

// The text of a line that ends the run by itself, with its status.
Stop stop_of(const V& args) {
  auto got = parse(args);
  EXPECT_FALSE(got) << joined(args) << " parsed";
  return got ? Stop{-1, {}} : got.error();
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Help, VersionOnlyAtTheTop) {
  testing::CleanEnv env;
  for (const V& args : {V{"--version"}, V{"-V"}, V{"--vault", "x", "-V"}}) {
    const Stop s = stop_of(args);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.text, "tresk 1.8.0\n");
  }
}

TEST(Help, BareRootAndGroupsPrintTheirHelpAsUsageErrors) {
  testing::CleanEnv env;
  const Stop root = stop_of({});
  EXPECT_EQ(root.status, 2);
  EXPECT_TRUE(
      root.text.starts_with("Vantrel — secrets your AI can use but can't see\n\nUsage: tresk [OPTIONS] <COMMAND>\n"))
      << root.text;
  // Top-level commands in declaration order.
  EXPECT_LT(root.text.find("\n  init "), root.text.find("\n  add "));
  EXPECT_LT(root.text.find("\n  add "), root.text.find("\n  field "));
  EXPECT_LT(root.text.find("\n  sync "), root.text.find("\n  party "));
  EXPECT_LT(root.text.find("\n  space "), root.text.find("\n  project "));
  EXPECT_LT(root.text.find("\n  project "), root.text.find("\n  help "));

  const std::vector<std::pair<std::string_view, std::string_view>> groups = {
      {"field", "Inspect and edit a secret's structured sub-fields"},
      {"autoupdate", "Keep Vantrel current on its own"},
      {"audit", "Read recent audit log entries"},
      {"daemon", "Manage the local `treskd` daemon process"},
      {"import", "Import existing secrets into Vantrel from common sources"},
      {"backup", "Export / import an encrypted `.tresk-backup` bundle"},
      {"passphrase", "Rotate the master passphrase"},
      {"pair", "Pair this vault with another device"},
      {"sync", "Inspect or forget cross-device sync state"},
      {"party", "Manage CRM Party entities"},
      {"space", "Manage Spaces"},
      {"project", "Manage projects"},
  };
  for (const auto& [group, about] : groups) {
    const Stop s = stop_of({group});
    EXPECT_EQ(s.status, 2) << group;
    EXPECT_TRUE(s.text.starts_with(about)) << s.text;
    EXPECT_TRUE(has(s.text, "Usage: tresk " + std::string(group) + " [OPTIONS] <COMMAND>")) << s.text;
    EXPECT_TRUE(has(s.text, "\nCommands:\n")) << s.text;
  }
}

TEST(Help, ShortAndLongHelp) {
  testing::CleanEnv env;
  const Stop init = stop_of({"init", "--help"});
  EXPECT_EQ(init.status, 0);
  EXPECT_TRUE(init.text.starts_with("Initialize a new Vantrel vault on this machine\n\nUsage: tresk init [OPTIONS]\n"))
      << init.text;

  const Stop add_short = stop_of({"add", "-h"});
  const Stop add_long = stop_of({"add", "DB", "--help"});
  EXPECT_EQ(add_short.status, 0);
  EXPECT_EQ(add_long.status, 0);
  EXPECT_FALSE(has(add_short.text, "On a TTY"));
  EXPECT_TRUE(add_long.text.starts_with(
      "Add a new secret. Value read from stdin (or prompted on a TTY).\n\nOn a TTY the fields the kind REQUIRES"))
      << add_long.text;
  EXPECT_TRUE(has(add_short.text, "--kind <KIND>"));
  EXPECT_TRUE(has(add_short.text, "[default: generic] [possible values: api-key, password, token, env, ssh-key"));
  EXPECT_TRUE(has(add_short.text, "--field <SLUG[:KIND[:LABEL]]>  Also collect a sub-field:")) << add_short.text;

  // A list with help texts gets a block of its values under --help.
  const Stop set_long = stop_of({"field", "set", "--help"});
  EXPECT_TRUE(has(set_long.text,
                  "          [default: text]\n\n"
                  "          Possible values:\n"
                  "          - text\n"
                  "          - password\n"
                  "          - otp:  Legacy static one-time code, returned verbatim. Prefer `totp`\n"
                  "          - url\n"))
      << set_long.text;
  const Stop set_short = stop_of({"field", "set", "-h"});
  EXPECT_TRUE(has(set_short.text, "[default: text] [possible values: text, password, otp, url, note, totp, email"));
  const Stop approval = stop_of({"approval", "--help"});
  EXPECT_TRUE(has(approval.text,
                  "          - always: Resolve without friction (default)\n"
                  "          - ask:    Agent use requires a `tresk approve` grant\n"
                  "          - never:  Frozen against agent use\n"))
      << approval.text;
  EXPECT_TRUE(has(approval.text, "Usage: tresk approval [OPTIONS] --mode <MODE> <NAME>"));

  const Stop breach = stop_of({"breach-check", "--help"});
  EXPECT_TRUE(has(breach.text,
                  "k-anonymity).\n\nOnly the first 5 hex characters of each value's SHA-1 are sent to "
                  "api.pwnedpasswords.com; the comparison happens on this machine."))
      << breach.text;
  EXPECT_TRUE(has(stop_of({"rotation-queue", "-h"}).text, "[default: 14]"));
  const std::string tail = stop_of({"audit", "tail", "-h"}).text;
  const std::string limit_line =
      tail.substr(tail.find("--limit <LIMIT>"), tail.find('\n', tail.find("--limit")) - tail.find("--limit <LIMIT>"));
  EXPECT_TRUE(limit_line.ends_with(" [default: 50]")) << tail;
  EXPECT_TRUE(has(stop_of({"history", "-h"}).text,
                  "Usage: tresk history [OPTIONS] [NAME]\n       tresk history [OPTIONS] <COMMAND>\n"));
  EXPECT_TRUE(has(stop_of({"run", "-h"}).text, "Usage: tresk run [OPTIONS] [ARGS]..."));
  EXPECT_TRUE(has(stop_of({"party", "merge", "-h"}).text, "<SURVIVOR> <ABSORBED>..."));
  EXPECT_TRUE(has(stop_of({"backup", "export", "-h"}).text, "-o, --out <OUT>"));
  EXPECT_TRUE(has(stop_of({"space", "edit", "-h"}).text, "[possible values: true, false]"));
}

TEST(Help, InventoryListsItsArgumentsInOrder) {
  testing::CleanEnv env;
  const std::string text = stop_of({"inventory", "--help"}).text;
  const std::vector<std::string_view> order = {
      "<NAME>",
      "--provider <PROVIDER>",
      "--account <ACCOUNT>",
      "--client <CLIENT>",
      "--project <PROJECT>",
      "--dashboard <DASHBOARD>",
      "--runbook <RUNBOOK>",
      "--owner <OWNER>",
      "--clear-provider\n",
      "--clear-account\n",
      "--clear-client\n",
      "--clear-project\n",
      "--clear-dashboard\n",
      "--clear-runbook\n",
      "--clear-owner\n",
  };
  std::size_t at = 0;
  for (auto part : order) {
    const auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << text;
    at = found;
  }
}

TEST(Help, HelpSubcommandAtEveryLevel) {
  testing::CleanEnv env;
  const std::vector<std::pair<V, std::string_view>> cases = {
      {{"help"}, "Vantrel — secrets your AI can use but can't see"},
      {{"help", "get"}, "Print a secret's value for a specific destination.\n\nWhen the daemon is running"},
      {{"field", "help", "set"}, "Set (or replace) a sub-field's value"},
      {{"help", "field", "set"}, "Set (or replace) a sub-field's value"},
      {{"autoupdate", "help", "enable"}, "Install the scheduled job that keeps Vantrel current"},
      {{"daemon", "help", "start"}, "Spawn `treskd` in the background and write a PID file"},
      {{"party", "help"}, "Manage CRM Party entities"},
      {{"history", "help"}, "Previous values of a secret"},
      {{"history", "help", "restore"}, "Restore history entry INDEX (0 = most recent) as the current value"},
      {{"import", "--help"}, "Import existing secrets into Vantrel from common sources.\n\nAll importers stream"},
  };
  for (const auto& [args, starts] : cases) {
    const Stop s = stop_of(args);
    EXPECT_EQ(s.status, 0) << joined(args);
    EXPECT_TRUE(s.text.starts_with(starts)) << joined(args) << "\n" << s.text;
  }
  const std::string imports = stop_of({"import", "--help"}).text;
  std::size_t at = 0;
  for (auto sub : {"dotenv", "1password", "1pux", "bitwarden", "csv", "doppler"}) {
    at = imports.find("\n  " + std::string(sub) + " ", at);
    ASSERT_NE(at, std::string::npos) << sub;
  }
  const Stop bad = stop_of({"help", "bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(has(bad.text, "unrecognized subcommand 'bogus'"));
  // `help` names a sub-command only in the first place of a command.
  auto secret_named_help = parse({"describe", "help"});
  ASSERT_TRUE(secret_named_help);
  EXPECT_TRUE(secret_named_help->cmd == Cmd(Describe{"help"}));
}

TEST(Help, EnvironmentValuesInHelp) {
  testing::CleanEnv env;
  EXPECT_TRUE(has(stop_of({"-h"}).text, "[env: TRESK_VAULT_PATH=]"));
  testing::ScopedEnv vault("TRESK_VAULT_PATH", "/a/v.tresk");
  testing::ScopedEnv pass("TRESK_PASSPHRASE", "hunter2");
  for (const V& args : {V{"-h"}, V{"--help"}, V{"get", "-h"}, V{"space", "edit", "--help"}}) {
    const std::string text = stop_of(args).text;
    EXPECT_TRUE(has(text, "[env: TRESK_VAULT_PATH=/a/v.tresk]")) << text;
    EXPECT_TRUE(has(text, "[env: TRESK_PASSPHRASE]")) << text;
    EXPECT_FALSE(has(text, "hunter2"));
    EXPECT_FALSE(has(text, "passphrase-stdin"));
  }
}

}  // namespace
}  // namespace tresk::cli
