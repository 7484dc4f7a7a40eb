// treskd's option table: values, defaults, the environment and usage errors.
#include "server/options.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/entry.hpp"
#include "tresk/base/testing/scoped_env.hpp"

namespace tresk::daemon::server {
namespace {

using base::testing::ScopedEnv;

// A clean slate: none of the five variables set.
struct CleanEnv {
  // The guards live as long as the CleanEnv object, so each test keeps it in a named local; a
  // temporary would drop them at the end of its statement.
  std::vector<std::unique_ptr<ScopedEnv>> vars;
  CleanEnv() {
    for (const char* v :
         {"TRESK_VAULT_PATH", "TRESK_SOCKET", "TRESK_IDLE_LOCK_SECS", "TRESK_AUDIT_FSYNC", "TRESK_AUDIT_ROTATE_BYTES"}) {
      vars.push_back(std::make_unique<ScopedEnv>(v, std::nullopt));
    }
  }
};

std::variant<Args, ParseExit> parse(std::vector<std::string> args) {
  // parse_args discards the first element as the program name, so without this the first real
  // argument would be lost.
  args.insert(args.begin(), "treskd");
  return parse_args(args);
}

TEST(TreskdOptions, DefaultsAndValues) {
  CleanEnv clean;
  auto r = parse({});
  ASSERT_TRUE(std::holds_alternative<Args>(r));
  // This refers into `r`, which the second parse overwrites, so the defaults have to be checked
  // before that.
  const Args& d = std::get<Args>(r);
  EXPECT_FALSE(d.vault);
  EXPECT_FALSE(d.socket);
  EXPECT_EQ(d.idle_lock_secs, 900u);
  EXPECT_EQ(d.audit_fsync, AuditFsync::Always);
  EXPECT_EQ(d.audit_rotate_bytes, 67108864u);
  EXPECT_EQ(d.peer_baseline_mode, PeerBaselineMode::Warn);
  EXPECT_FALSE(d.foreground);

  // Covers both spellings of a value, separate and with "=", and the edges of the number syntax:
  // "+0" loses its sign and gives 0, and 18446744073709551615 is the largest value that fits.
  r = parse({"--vault", "v.tresk", "--socket=/s", "--idle-lock-secs", "+0", "--audit-fsync", "on-rotate",
             "--audit-rotate-bytes", "18446744073709551615", "--foreground", "--unlock-from-keystore",
             "--browser-dev-peer-sha256", " AB ", "--peer-baseline-mode", "enforce"});
  // The streamed std::get runs only when the assertion fails, which is when `r` does hold a
  // ParseExit.
  ASSERT_TRUE(std::holds_alternative<Args>(r)) << std::get<ParseExit>(r).err;
  const Args& a = std::get<Args>(r);
  EXPECT_EQ(a.vault, "v.tresk");
  EXPECT_EQ(a.socket, "/s");
  EXPECT_EQ(a.idle_lock_secs, 0u);
  EXPECT_EQ(a.audit_fsync, AuditFsync::OnRotate);
  EXPECT_EQ(a.audit_rotate_bytes, 18446744073709551615u);
  EXPECT_TRUE(a.foreground);
  EXPECT_TRUE(a.unlock_from_keystore);
  EXPECT_EQ(a.browser_dev_peer_sha256, " AB ");  // its form is checked at start-up
  EXPECT_EQ(a.peer_baseline_mode, PeerBaselineMode::Enforce);
}

TEST(TreskdOptions, UsageErrorsExitWithTwo) {
  CleanEnv clean;
  // The first four cases fail in parse_u64: one above the 64-bit maximum, a minus sign, the "x" of
  // a hex prefix and a leading blank. The two mode words show that matching is case-sensitive, and
  // "-v" that only the capital -V asks for the version.
  const std::vector<std::vector<std::string>> bad = {
      {"--idle-lock-secs", "18446744073709551616"},
      {"--idle-lock-secs", "-1"},
      {"--idle-lock-secs", "0x10"},
      {"--idle-lock-secs", " 5"},
      {"--idle-lock-secs"},
      {"--audit-fsync", "ALWAYS"},
      {"--peer-baseline-mode", "Enforce"},
      {"--vault", "a", "--vault", "b"},
      {"--foreground", "--foreground"},
      {"--foreground=yes"},
      {"--vault", ""},
      {"--no-such-option"},
      {"positional"},
      {"-v"},
  };
  for (const auto& args : bad) {
    // CLI11 throws a different error type for several of these cases; all must come out alike,
    // with status 2, text on the error side and nothing for standard output.
    auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << args.front();
    const auto& e = std::get<ParseExit>(r);
    EXPECT_EQ(e.status, 2) << args.front();
    EXPECT_TRUE(e.out.empty());
    EXPECT_FALSE(e.err.empty());
  }
}

TEST(TreskdOptions, EnvironmentVariables) {
  CleanEnv clean;
  {
    // These guards sit in an inner block so that they end before the loop below sets the same
    // variables to bad values.
    ScopedEnv idle("TRESK_IDLE_LOCK_SECS", "60");
    ScopedEnv vault("TRESK_VAULT_PATH", "/env/vault.tresk");
    auto r = parse({});
    ASSERT_TRUE(std::holds_alternative<Args>(r));
    EXPECT_EQ(std::get<Args>(r).idle_lock_secs, 60u);
    EXPECT_EQ(std::get<Args>(r).vault, "/env/vault.tresk");
    r = parse({"--idle-lock-secs", "120"});  // the command line wins
    EXPECT_EQ(std::get<Args>(r).idle_lock_secs, 120u);
  }
  // A bad or empty value in the environment is a usage error even when the
  // command line does not name the option.
  for (auto [var, value] : std::vector<std::pair<const char*, const char*>>{{"TRESK_IDLE_LOCK_SECS", "abc"},
                                                                            {"TRESK_AUDIT_ROTATE_BYTES", "-1"},
                                                                            {"TRESK_AUDIT_FSYNC", "sometimes"},
                                                                            {"TRESK_SOCKET", ""},
                                                                            {"TRESK_VAULT_PATH", ""}}) {
    // One guard per round, so each value is met alone. The two empty ones get past app.parse and
    // are refused by the getenv loop that follows it.
    ScopedEnv env(var, value);
    auto r = parse({});
    ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << var;
    EXPECT_EQ(std::get<ParseExit>(r).status, 2) << var;
  }
}

TEST(TreskdOptions, HelpAndVersion) {
  CleanEnv clean;
  auto r = parse({"--version"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
  EXPECT_EQ(std::get<ParseExit>(r).status, 0);
  // The newline is added by the version handler in parse_args, as the text is meant to be printed
  // unchanged.
  EXPECT_EQ(std::get<ParseExit>(r).out, "treskd 1.8.0\n");
  r = parse({"-V"});
  EXPECT_EQ(std::get<ParseExit>(r).out, "treskd 1.8.0\n");

  r = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(r));
  const auto& help = std::get<ParseExit>(r);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty());
  // These phrases are compared byte for byte, so rewording the help constants means changing them
  // here too. "67108864" gets into the help through default_str, not through the initialiser in
  // Args.
  for (std::string_view needle : {
           "Vantrel daemon (user-level, no root)",
           "Path to the vault file. Defaults to `~/.tresk/vault.tresk`",
           "Idle auto-lock timeout in seconds. 0 disables auto-lock",
           "Rotate the audit log when the live file exceeds this many bytes. 0 disables rotation.",
           "Log to stderr even when running detached",
           "TRESK_IDLE_LOCK_SECS",
           "TRESK_AUDIT_ROTATE_BYTES",
           "IDLE_LOCK_SECS",
           "PEER_BASELINE_MODE",
           "67108864",
       }) {
    EXPECT_NE(help.out.find(needle), std::string::npos) << needle;
  }
  // Index 1 is ParseExit, the second alternative of the variant.
  EXPECT_EQ(parse({"-h"}).index(), 1u);
}

TEST(TreskdOptions, NoEnvironmentVariableForTheLaunchOnlyOptions) {
  CleanEnv clean;
  // Both values would be accepted on the command line, so the defaults expected below show that
  // these names are not read at all.
  ScopedEnv mode("TRESK_PEER_BASELINE_MODE", "enforce");
  ScopedEnv pin("TRESK_BROWSER_DEV_PEER_SHA256", std::string(64, 'a'));
  auto r = parse({});
  ASSERT_TRUE(std::holds_alternative<Args>(r));
  EXPECT_EQ(std::get<Args>(r).peer_baseline_mode, PeerBaselineMode::Warn);
  EXPECT_FALSE(std::get<Args>(r).browser_dev_peer_sha256);
}

TEST(TreskdOptions, BrowserPinForm) {
  const std::string hex = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  // Surrounding white space is trimmed, including the no-break space U+00A0, which is two bytes in
  // UTF-8, and upper-case digits become lower-case.
  auto pin = normalise_browser_pin(" \t" + hex + "\u00a0\n");
  ASSERT_TRUE(pin);
  EXPECT_EQ(*pin, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // In turn: 63 digits, 65 digits, 64 characters of which the last is not hex, an empty text, and
  // blanks that trim down to nothing.
  for (const std::string& bad : {hex.substr(1), hex + "0", hex.substr(1) + "g", std::string(), std::string("   ")}) {
    EXPECT_FALSE(normalise_browser_pin(bad)) << bad;
  }
}

}  // namespace
}  // namespace tresk::daemon::server
