// `op` and `doppler` through stand-in scripts on PATH that print what the
// real tools print and log the arguments they were given.

#include "tresk/import/tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "test_support.hpp"
#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/import/import.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using testing::MemorySink;

// Each argument is logged in angle brackets, one call per line, so that a test sees where every
// argument begins and ends. Logging comes before the case, so failing calls are recorded too.
// "item get" prints the fixture named after the id in $3 and exits with 1 if there is none; a
// command other than the two exits with 64.
constexpr std::string_view kOpScript = R"(#!/bin/sh
{ for a in "$@"; do printf '<%s>' "$a"; done; echo; } >> "$TRESK_TEST_LOG"
case "$1 $2" in
  "item list")
    [ -n "$TRESK_TEST_LIST_FAILS" ] && { echo "[ERROR] You are not currently signed in." >&2; exit 1; }
    cat "$TRESK_TEST_FIXTURES/op/list.json" ;;
  "item get")
    f="$TRESK_TEST_FIXTURES/op/item-$3.json"
    if [ -f "$f" ]; then cat "$f"; else echo "[ERROR] \"$3\" isn't an item." >&2; exit 1; fi ;;
  *) exit 64 ;;
esac
)";

// Prints the same fixture whatever it is asked, so wrong arguments show up in the log and not in
// the result.
constexpr std::string_view kDopplerScript = R"(#!/bin/sh
{ for a in "$@"; do printf '<%s>' "$a"; done; echo; } >> "$TRESK_TEST_LOG"
cat "$TRESK_TEST_FIXTURES/doppler.json"
)";

using base::testing::ScopedEnv;

// Puts the scripts first on PATH and points them at a log and the fixtures through the
// environment. The order of the members matters: bin_ and log_ are built from dir_, and path_ from
// bin_. Destruction runs the other way, so the environment is restored before the directory goes.
class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(bin_);
    install("op", kOpScript);
    install("doppler", kDopplerScript);
  }

  // Also used within a test to replace a script that SetUp wrote. A failed ASSERT_TRUE returns
  // from this helper only, not from the test that called it.
  void install(const std::string& name, std::string_view script, mode_t mode = 0755) {
    ASSERT_TRUE(base::fs::write_file_atomic(bin_ / name, script, {.mode = mode, .durable = false}).has_value());
  }

  std::vector<std::string> log_lines() const {
    // A log that was never written reads as empty text, so a test in which no tool ran gets no
    // lines.
    const std::string text = base::fs::read_file(log_).value_or("");
    std::vector<std::string> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl));
      // Without a final newline nl is npos: substr above took all that was left, and removing
      // rest.size() ends the loop. "a\nb" gives "a" and "b", and "a\n" gives just "a".
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return lines;
  }

  base::testing::TempDir dir_{"tresk-tools"};
  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path log_ = dir_ / "args.log";
  // The system directories stay on PATH because the scripts call cat.
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv log_env_{"TRESK_TEST_LOG", log_.string()};
  ScopedEnv fixtures_{"TRESK_TEST_FIXTURES", testing::testdata("").string()};
};

TEST_F(Tools, OnePasswordItemsThroughOp) {
  MemorySink sink;
  auto got = run_onepassword_import(std::nullopt, std::nullopt, ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // Four items are listed and gone789 has no fixture, so its fetch fails. That failure is counted
  // and noted, and the import goes on to note000 after it.
  EXPECT_EQ(got->summary(), "imported 3 secrets, skipped 0, errored 1");
  EXPECT_EQ(got->notes,
            (std::vector<std::string>{
                "item gone789 'Half deleted': not imported: `op item get gone789 --format json --reveal --vault "
                "vault1` failed with exit status 1",
                "item note000 'Ключи': its attached files are not imported",
            }));
  // Each item is asked for by its id, in its own vault.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "<item><list><--format><json>",
                             "<item><get><abc123><--format><json><--reveal><--vault><vault1>",
                             "<item><get><db456><--format><json><--reveal><--vault><vault1>",
                             "<item><get><gone789><--format><json><--reveal><--vault><vault1>",
                             "<item><get><note000><--format><json><--reveal><--vault><vault2>",
                         }));

  const testing::Stored& stripe = sink.secrets["Stripe"];
  EXPECT_EQ(stripe.kind, SecretKind::Login);
  EXPECT_EQ(stripe.value, "stripe-pass");
  EXPECT_EQ(stripe.field_value("username"), "ops@example.com");
  EXPECT_EQ(stripe.field_value("url"), "https://dashboard.stripe.com");
  EXPECT_EQ(stripe.field_value("otp"), "otpauth://totp/Stripe?secret=JBFHX9CSUMMI2IFV");
  ASSERT_NE(stripe.field("secret_key"), nullptr);
  EXPECT_EQ(stripe.field("secret_key")->kind, FieldKind::Password);
  // The label joins the section and the field's own label with " / ", while the name is made from
  // the label alone.
  EXPECT_EQ(stripe.field("secret_key")->label, "API / secret key");
  EXPECT_EQ(stripe.field_value("secret_key"), "sk_live_123");
  // What has no field of its own is added to the notes: a blank line after the original text, then
  // one line each for the further address and the account.
  EXPECT_EQ(stripe.notes, "Billing admin\n\nWebsite: https://stripe.com/docs\nAPI / account: acct_42");
  EXPECT_EQ(stripe.tags, (std::vector<std::string>{"payments"}));
  EXPECT_TRUE(stripe.pinned);

  const testing::Stored& db = sink.secrets["Prod DB"];
  EXPECT_EQ(db.kind, SecretKind::Database);
  EXPECT_EQ(db.value, "db-pass");
  EXPECT_EQ(db.field_value("username"), "app_user");
  EXPECT_EQ(db.field_value("host"), "db.internal");
  EXPECT_EQ(db.field_value("port"), "5432");
  EXPECT_EQ(db.field_value("database"), "app");
  EXPECT_EQ(db.notes, "type: postgresql");

  EXPECT_EQ(sink.secrets["Ключи"].kind, SecretKind::SecureNote);
  EXPECT_EQ(sink.secrets["Ключи"].value, "Ключ от офиса у охраны");
  // Uses contains because operator[] would insert the missing entry.
  EXPECT_FALSE(sink.secrets.contains("Half deleted"));
}

TEST_F(Tools, ArgumentsReachTheToolVerbatimWithoutAShell) {
  // A shell would split this at the spaces, run the three touch commands and expand the star. As a
  // single argument it has to reach the log unchanged.
  const std::string vault = "Dev; touch pwned $(touch pwned2) `touch pwned3` *";
  // Makes the listing itself fail, so exactly one call is expected in the log.
  ScopedEnv fail("TRESK_TEST_LIST_FAILS", "1");
  MemorySink sink;
  auto got = run_onepassword_import(vault, std::string("my.1password.com"), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ImportError::Kind::Tool);
  EXPECT_EQ(got.error().message(),
            "`op item list --format json --vault " + vault + " --account my.1password.com` failed with exit status 1");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"<item><list><--format><json><--vault><" + vault +
                                                   "><--account><my.1password.com>"}));
  EXPECT_TRUE(sink.calls.empty());  // nothing was sent, not even the listing
  // The names are relative, so a touch that did run would leave its file in the working directory;
  // the directory of the scripts is checked as well.
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / f));
    EXPECT_FALSE(std::filesystem::exists(bin_ / f));
  }
}

TEST_F(Tools, UnreadableOrFailingToolOutputIsAnError) {
  install("op", "#!/bin/sh\necho '[{\"id\": \"x\", \"title\": \"hunter2\"'\n");
  MemorySink sink;
  auto got = run_onepassword_import(std::nullopt, std::nullopt, ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "reading the output of `op item list`: EOF while parsing an object at line 2 column 0");
  EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos);

  // Well-formed JSON this time, so parsing succeeds and it is the check of the root type in
  // read_doppler_secrets that refuses it.
  install("doppler", "#!/bin/sh\necho '[\"hunter2\"]'\n");
  auto bad = run_doppler_import("api", "dev", ConflictPolicy::Abort, sink);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "reading the output of `doppler secrets download`: expected a JSON object");

  // $$ is the shell's own process id, so the script dies by signal 9 and run_tool takes its signal
  // branch, not the one for an exit status.
  install("doppler", "#!/bin/sh\nkill -9 $$\n");
  auto killed = run_doppler_import("api", "dev", ConflictPolicy::Abort, sink);
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().message(),
            "`doppler secrets download --project api --config dev --no-file --format json` was killed by signal 9");
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(Tools, DopplerSecretsThroughDoppler) {
  MemorySink sink;
  // An existing value gives ConflictPolicy::Update something to overwrite. It counts as imported,
  // so the summary says 4 and the sink ends with 4 names, not 5.
  sink.secrets["API_KEY"].value = "old";
  auto got = run_doppler_import("api", "dev_personal", ConflictPolicy::Update, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 4 secrets, skipped 0, errored 0");
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "<secrets><download><--project><api><--config><dev_personal><--no-file><--format><json>"}));
  EXPECT_EQ(sink.secrets.size(), 4u);  // Doppler's own DOPPLER_* entries are not secrets
  EXPECT_EQ(sink.secrets["API_KEY"].value, "dk-123");
  EXPECT_EQ(sink.secrets["DATABASE_URL"].value, "postgres://u:p@h/db");
  EXPECT_EQ(sink.secrets["DATABASE_URL"].kind, SecretKind::Env);
  // The line break must survive: values are not put on one line as titles and labels are.
  EXPECT_EQ(sink.secrets["MULTI_LINE"].value, "line1\nline2");
  EXPECT_EQ(sink.secrets["ÜBER_TOKEN"].value, "ü-value");
}

TEST_F(Tools, FindOnPathPassesOverEmptyEntriesDirectoriesAndNonExecutables) {
  const auto plain = dir_ / "plain";
  const auto dirs = dir_ / "dirs";
  // This op is a directory and the one under plain has mode 0644, so each has the right name but
  // cannot be run as a program.
  std::filesystem::create_directories(dirs / "op");
  std::filesystem::create_directory(plain);
  ASSERT_TRUE(
      base::fs::write_file_atomic(plain / "op", std::string_view("#!/bin/sh\n"), {.mode = 0644, .durable = false}));
  {
    // bin_ comes last, so the search has to get past two empty entries, a directory named op, a
    // file that is not executable and a path that does not exist.
    ScopedEnv path("PATH", ":" + dirs.string() + "::" + plain.string() + ":/nonexistent:" + bin_.string());
    EXPECT_EQ(find_on_path("op"), bin_ / "op");
    EXPECT_EQ(find_on_path("absent-tool"), std::nullopt);
    // Joined to dirs, plain or bin_ this leads to the real script, so nullopt shows that a name
    // with a slash in it is not looked up.
    EXPECT_EQ(find_on_path("../bin/op"), std::nullopt);
  }
  {
    // An empty entry means the working directory to a shell; not here.
    ScopedEnv path("PATH", "");
    // bin_ holds a runnable op, so a search that took the empty entry for the working directory
    // would find it. The working directory belongs to the whole process and has to be put back;
    // EXPECT_EQ, unlike ASSERT_EQ, lets the test reach that line after a failure.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(bin_);
    EXPECT_EQ(find_on_path("op"), std::nullopt);
    std::filesystem::current_path(cwd);
  }
}

TEST_F(Tools, AMissingToolEndsTheProcessWithStatusTwo) {
  // In this style the test binary is started afresh for each EXPECT_EXIT and runs the test up to
  // that statement, rather than going on in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The directory is never created, so neither tool can be found and ensure_on_path exits with 2.
  ScopedEnv path("PATH", (dir_ / "empty").string());
  MemorySink sink;
  // The last argument is a regular expression matched against what the child wrote to stderr,
  // hence the escaped dots and parentheses.
  EXPECT_EXIT((void)run_onepassword_import(std::nullopt, std::nullopt, ConflictPolicy::Abort, sink),
              ::testing::ExitedWithCode(2),
              "error: the 1Password CLI `op` was not found on PATH\ninstall it \\(https://developer\\.1password\\.com/"
              "docs/cli/get-started/\\), sign in with `op signin`, then run the import again\n");
  EXPECT_EXIT((void)run_doppler_import("p", "c", ConflictPolicy::Abort, sink), ::testing::ExitedWithCode(2),
              "error: the Doppler CLI `doppler` was not found on PATH\ninstall it");
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
}  // namespace tresk::import
