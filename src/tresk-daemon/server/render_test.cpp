// capture, render_template and taint_check through the dispatcher.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "server/methods_test_support.hpp"
#include "tresk/vault/totp.hpp"

namespace tresk::daemon::testing {
namespace {

namespace fs = std::filesystem;
using proto::ApprovalMode;
using ipc::CallerRole;
using ipc::ErrorCode;

// Each fixture opens a fresh vault with known secrets, and a helper builds a request and passes it
// to call(), so role checks and handler run as one path. The tests then compare the reply, the
// value or file left behind, and often the audit lines in order. Grants, sessions and the lock are
// set directly on state(), with run() driving its coroutines. An approval test must grant under
// the session id its next request carries. read() turns an unreadable file into "<missing>", so a
// comparison fails instead of throwing.
std::string read(const fs::path& p) { return base::fs::read_file(p).value_or("<missing>"); }
// Replaces existing content, and the temporary stream closes at the end of the statement, so the
// text is in the file before a request reads it. The parent directory must already exist, because
// a stream that fails to open drops the text silently.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

class CaptureTest : public MethodsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("KEY", "old-value");
  }
  // The value is encoded here, so callers pass plain bytes; a test of malformed base64 has to fill
  // the request itself. The default role, Exec, is one of the two that the dispatcher admits.
  ipc::Outcome capture(std::string name, std::string_view value, CallerRole role = CallerRole::Exec,
                       std::optional<std::string> session = std::nullopt) {
    m::Capture p;
    p.name = std::move(name);
    p.value_b64 = b64(value);
    p.session_id = std::move(session);
    p.role = role;
    return call(std::move(p));
  }
};

TEST_F(CaptureTest, ReplacesTheValueAndKeepsTheOldOneInHistory) {
  auto out = capture("KEY", "fresh-key-123");
  EXPECT_EQ(body<ipc::result::Captured>(out).name, "KEY");
  // Counts decoded bytes: "fresh-key-123" is 13, while its base64 form is 20 characters. The
  // handler takes the size before it moves the value into the vault step.
  EXPECT_EQ(body<ipc::result::Captured>(out).bytes, 13u);
  EXPECT_EQ(value_of("KEY"), "fresh-key-123");
  auto op = [](vault::Vault& v) { return v.history_list("KEY"); };
  auto history = vault_step(op);
  ASSERT_TRUE(history && history->size() == 1);
  // The history entry describes the replaced value: "old-value" is 9 bytes long.
  EXPECT_EQ((*history)[0].length, 9u);
  EXPECT_EQ(audit_lines(), std::vector<std::string>{"capture/KEY/ok"});
}

TEST_F(CaptureTest, RefusesBadInputBeforeTouchingTheVault) {
  struct Case {
    CallerRole role;
    std::string value_b64;
    ErrorCode code;
    std::string message;
  };
  // The first three rows carry bad values too, yet expect the role message, which pins the role
  // check ahead of decoding. "abc" fails because three characters do not fill a base64 group of
  // four. An empty string decodes successfully to zero bytes and is stopped by the separate
  // emptiness check.
  const std::vector<Case> cases = {
      {CallerRole::Mcp, "!!", ErrorCode::Forbidden, "capture is only for the Exec and Cli roles"},
      {CallerRole::Hook, "", ErrorCode::Forbidden, "capture is only for the Exec and Cli roles"},
      {CallerRole::Ui, "", ErrorCode::Forbidden, "capture is only for the Exec and Cli roles"},
      {CallerRole::Exec, "abc", ErrorCode::BadRequest, "value_b64 is not valid base64"},
      {CallerRole::Cli, "",
       ErrorCode::BadRequest, "captured value is empty \u2014 extraction matched nothing in the command output"},
  };
  for (const Case& c : cases) {
    m::Capture p;
    p.name = "KEY";
    // Set directly rather than through b64(), so that the malformed text reaches the decoder
    // unchanged.
    p.value_b64 = base::SecretString(c.value_b64);
    p.role = c.role;
    auto out = call(std::move(p));
    EXPECT_EQ(error_of(out).code, c.code) << c.message;
    EXPECT_EQ(error_of(out).message, c.message);
  }
  EXPECT_EQ(value_of("KEY"), "old-value");
  // Neither a role refusal nor a bad value leaves an audit entry; the handler returns before its
  // first audit call.
  EXPECT_TRUE(audit_lines().empty());
}

TEST_F(CaptureTest, UnknownSecretIsNotFoundAndNeverCreated) {
  // The handler reads the approval mode first, and that step already fails for an unknown name, so
  // the update is never reached.
  auto out = capture("NOPE", "v");
  EXPECT_EQ(error_of(out).code, ErrorCode::NotFound);
  EXPECT_EQ(error_of(capture("NOPE", "v", CallerRole::Cli)).code, ErrorCode::NotFound);
}

TEST_F(CaptureTest, FrozenSecretIsRefusedForEveryRole) {
  set_approval("KEY", ApprovalMode::Never);
  // The frozen check looks at neither role nor grants, so the human's own Cli role is refused as
  // well. Each attempt adds its own denied entry.
  for (CallerRole role : {CallerRole::Exec, CallerRole::Cli}) {
    auto out = capture("KEY", "new", role);
    EXPECT_EQ(error_of(out).code, ErrorCode::Forbidden);
    EXPECT_EQ(error_of(out).message, "secret is frozen for agent use (approval=never) \u2014 cannot rotate it");
  }
  EXPECT_EQ(value_of("KEY"), "old-value");
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"capture/KEY/denied", "capture/KEY/denied"}));
}

TEST_F(CaptureTest, AskNeedsAGrantThenUsesItUp) {
  set_approval("KEY", ApprovalMode::Ask);
  std::vector<std::string> names{"KEY"};
  // Registering the session gives it a working directory. The refusal copies that directory into
  // the pending request and into the notice, which reads "KEY in /work/app" rather than just
  // "KEY".
  ASSERT_TRUE(run(state().scrub_register("s1", names, std::string("/work/app"))));

  auto refused = capture("KEY", "new", CallerRole::Exec, "s1");
  EXPECT_EQ(error_of(refused).code, ErrorCode::ApprovalRequired);
  EXPECT_EQ(error_of(refused).message,
            "rotating this secret requires approval (approval=ask) \u2014 approve in the Vantrel app or `tresk approve "
            "<NAME>`, then retry");
  EXPECT_EQ(value_of("KEY"), "old-value");
  auto pending = run(state().list_pending_approvals());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].name, "KEY");
  EXPECT_EQ(pending[0].session_id, "s1");
  EXPECT_EQ(pending[0].cwd, "/work/app");
  EXPECT_EQ(approval_notices_, std::vector<std::string>{"KEY in /work/app"});

  // Bound to session s1 and to this secret. The next capture from s1 consumes it before the vault
  // is updated.
  run(state().grant_approval(std::string("s1"), "KEY", 60, true));
  EXPECT_EQ(body<ipc::result::Captured>(capture("KEY", "new", CallerRole::Exec, "s1")).bytes, 3u);
  EXPECT_EQ(value_of("KEY"), "new");
  // The single-use grant is gone.
  EXPECT_EQ(error_of(capture("KEY", "newer", CallerRole::Exec, "s1")).code, ErrorCode::ApprovalRequired);
  // A capture stopped for lack of a grant is logged as grant_request, not as capture, because
  // require_grant writes the entry itself. Using up the grant adds no entry of its own.
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"grant_request/KEY/denied", "capture/KEY/ok",
                                                     "grant_request/KEY/denied"}));
}

TEST_F(CaptureTest, LockedVault) {
  run(state().lock());
  // The secret exists and the value is valid, so the lock is the only reason left for the refusal.
  auto out = capture("KEY", "v");
  EXPECT_EQ(error_of(out).code, ErrorCode::Locked);
  EXPECT_EQ(error_of(out).message, "vault is locked");
}

// DB_URL has only a value, while API has a value and a field. Tests can therefore reach one secret
// through two placeholders, {{API}} and {{API.token}}, which share a single policy.
class RenderTest : public MethodsTest {
 protected:
  void SetUp() override {
    unlock_new_vault();
    add_secret("DB_URL", "postgres://u:p@h/db");
    add_secret("API", "primary");
    set_field("API", "token", vault::FieldKind::Password, "tok-123");
    fs::create_directories(work());
  }
  fs::path work() const { return scratch() / "work"; }
  fs::path tpl() const { return work() / "env.tpl"; }
  fs::path dest() const { return work() / ".env"; }

  // Rewrites the template on each call but leaves the destination alone, so a file from an earlier
  // render in the same test is still there. The default role, Mcp, is held to directory
  // restrictions; Cli is not.
  ipc::Outcome render(std::string_view text, CallerRole role = CallerRole::Mcp, bool gitignore = false,
                      std::optional<std::string> session = std::nullopt) {
    write(tpl(), text);
    m::RenderTemplate p;
    p.template_path = tpl().string();
    p.dest_path = dest().string();
    p.gitignore = gitignore;
    p.session_id = std::move(session);
    p.role = role;
    return call(std::move(p));
  }
};

TEST_F(RenderTest, WritesValuesAndFieldsAndRecordsTheTaint) {
  // DB_URL appears twice but is reported and audited once, in order of first appearance. A hyphen
  // is not allowed in a placeholder name, so {{bad-name}} is copied through as ordinary text.
  auto out = render("A={{DB_URL}}\nB={{API.token}}\nC={{DB_URL}}\nD={{bad-name}} {{API}}\n");
  const auto& rendered = body<ipc::result::Rendered>(out);
  EXPECT_EQ(rendered.dest_path, dest().string());
  EXPECT_EQ(rendered.secrets_used, (std::vector<std::string>{"DB_URL", "API.token", "API"}));
  EXPECT_FALSE(rendered.gitignored);
  EXPECT_EQ(read(dest()),
            "A=postgres://u:p@h/db\nB=tok-123\nC=postgres://u:p@h/db\nD={{bad-name}} primary\n");
  struct stat st {};
  ::stat(dest().c_str(), &st);
  // The mask drops the file type bits and keeps the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"render_template/DB_URL/ok", "render_template/API.token/ok",
                                                     "render_template/API/ok"}));
  for (const auto& e : audit_log()) EXPECT_TRUE(e.destination && std::holds_alternative<proto::destination::Display>(*e.destination));

  m::TaintCheck check;
  // The extra "." component makes this a different spelling of the rendered path, so the lookup
  // must normalise before it compares.
  check.path = (work() / "." / ".env").string();
  auto taint = body<ipc::result::TaintStatus>(call(check));
  EXPECT_TRUE(taint.tainted);
  // Taint names come back sorted, unlike secrets_used, which keeps template order.
  EXPECT_EQ(taint.names, (std::vector<std::string>{"API", "API.token", "DB_URL"}));
  // The map is answered without the vault.
  run(state().lock());
  EXPECT_TRUE(body<ipc::result::TaintStatus>(call(check)).tainted);
}

TEST_F(RenderTest, TotpFieldIsWrittenAsItsStoredSeedUri) {
  add_secret("GH", "pw");
  // The bare seed is stored as an otpauth URI, and rendering writes that stored text rather than a
  // current one-time code.
  set_field("GH", "otp", vault::FieldKind::Totp, "JBFHX9CSUMMI2IFV");
  auto out = render("{{GH.otp}}");
  ASSERT_FALSE(is_error(out)) << error_of(out).message;
  const std::string written = read(dest());
  EXPECT_TRUE(written.starts_with("otpauth://totp/")) << written;
  EXPECT_NE(written.find("secret=JBFHX9CSUMMI2IFV"), std::string::npos) << written;
}

TEST_F(RenderTest, AValueLookingLikeAPlaceholderIsNotExpandedAgain) {
  // Substitution scans the template, not the inserted values. Expanding {{DB_URL}} out of a value
  // would write a secret whose policy was not judged, since only placeholders in the template are
  // checked.
  add_secret("OUTER", "{{DB_URL}}");
  render("{{OUTER}} {{DB_URL}}");
  EXPECT_EQ(read(dest()), "{{DB_URL}} postgres://u:p@h/db");
}

TEST_F(RenderTest, InvalidUtf8ValueIsWrittenWithReplacementCharacters) {
  // Byte 0xff cannot occur in UTF-8, so it is written as U+FFFD, the bytes EF BF BD. The literal
  // is split because "\xffb" would be read as one longer hex escape.
  add_secret("BIN", "a\xff" "b");
  render("{{BIN}}");
  EXPECT_EQ(read(dest()), "a\xEF\xBF\xBD" "b");
}

TEST_F(RenderTest, RequestErrors) {
  struct Case {
    std::string name;
    std::function<ipc::Outcome()> send;
    ErrorCode code;
    std::string message;
  };
  // Spaces or a hyphen inside the braces mean there is no placeholder at all. The last two rows
  // differ in code because a missing secret fails in the policy pass, which maps "not found" to
  // NotFound. A missing field passes that check, which looks only at the base name API, and fails
  // when values are fetched, where no mapping is given and the result is Internal.
  const std::vector<Case> cases = {
      {"hook role", [&] { return render("{{DB_URL}}", CallerRole::Hook); }, ErrorCode::Forbidden,
       "render_template is only for the Mcp and Cli roles"},
      {"ui role", [&] { return render("{{DB_URL}}", CallerRole::Ui); }, ErrorCode::Forbidden,
       "render_template is only for the Mcp and Cli roles"},
      {"relative",
       [&] {
         // Built by hand because render() always sends absolute paths; one relative path is enough
         // for a refusal.
         m::RenderTemplate p;
         p.template_path = "env.tpl";
         p.dest_path = dest().string();
         p.role = CallerRole::Cli;
         return call(std::move(p));
       },
       ErrorCode::BadRequest, "template_path and dest_path must be absolute"},
      {"missing template",
       [&] {
         m::RenderTemplate p;
         p.template_path = (work() / "none.tpl").string();
         p.dest_path = dest().string();
         p.role = CallerRole::Cli;
         return call(std::move(p));
       },
       ErrorCode::BadRequest, "reading template: No such file or directory"},
      {"no placeholders", [&] { return render("{{ DB_URL }} {{a-b}}"); }, ErrorCode::BadRequest,
       "template has no {{NAME}} placeholders"},
      {"unknown secret", [&] { return render("{{NOPE}}"); }, ErrorCode::NotFound, "secret not found: NOPE"},
      {"unknown field", [&] { return render("{{API.nope}}"); }, ErrorCode::Internal, "secret not found: API.nope"},
  };
  for (const Case& c : cases) {
    auto out = c.send();
    EXPECT_EQ(error_of(out).code, c.code) << c.name;
    EXPECT_EQ(error_of(out).message, c.message) << c.name;
  }
  // All values are fetched before the destination is opened, so even the unknown field, the latest
  // failure here, leaves no file.
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_TRUE(audit_lines().empty());
}

TEST_F(RenderTest, NeverRevealAndFrozenSecretsAreRefusedForCliToo) {
  write(dest(), "old");
  set_never_reveal("DB_URL");
  for (CallerRole role : {CallerRole::Mcp, CallerRole::Cli}) {
    // API passes its check before DB_URL is refused, yet gets no audit entry: "ok" entries are
    // written only after the file is.
    auto out = render("{{API}} {{DB_URL}}", role);
    EXPECT_EQ(error_of(out).code, ErrorCode::Forbidden);
    EXPECT_EQ(error_of(out).message,
              "a referenced secret is view-protected (never_reveal) \u2014 writing it to a readable file is a reveal; "
              "not permitted");
  }
  set_approval("API", ApprovalMode::Never);
  // The approval mode belongs to the base secret API, so it covers the field too, while the audit
  // entry names the placeholder API.token.
  auto frozen = render("{{API.token}}", CallerRole::Cli);
  EXPECT_EQ(error_of(frozen).message, "a referenced secret is frozen for agent use (approval=never)");
  EXPECT_EQ(read(dest()), "old");
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"render_template/DB_URL/denied", "render_template/DB_URL/denied",
                                                     "render_template/API.token/denied"}));
}

TEST_F(RenderTest, AskWithoutAGrantWritesNothingThenAGrantLetsItThrough) {
  set_approval("API", ApprovalMode::Ask);
  auto refused = render("{{DB_URL}} {{API.token}}", CallerRole::Mcp, false, "s1");
  EXPECT_EQ(error_of(refused).code, ErrorCode::ApprovalRequired);
  EXPECT_FALSE(fs::exists(dest()));
  auto pending = run(state().list_pending_approvals());
  ASSERT_EQ(pending.size(), 1u);
  // The request is recorded under the base name, which is what a grant must match, although the
  // audit entry names API.token. Session s1 was not registered here, so the notice has no
  // directory.
  EXPECT_EQ(pending[0].name, "API");
  EXPECT_EQ(approval_notices_, std::vector<std::string>{"API"});
  EXPECT_EQ(audit_lines(), std::vector<std::string>{"grant_request/API.token/denied"});

  run(state().grant_approval(std::string("s1"), "API", 60, true));
  EXPECT_FALSE(is_error(render("{{DB_URL}} {{API.token}}", CallerRole::Mcp, false, "s1")));
  EXPECT_EQ(read(dest()), "postgres://u:p@h/db tok-123");
  EXPECT_EQ(error_of(render("{{API.token}}", CallerRole::Mcp, false, "s1")).code, ErrorCode::ApprovalRequired);
}

TEST_F(RenderTest, OneRenderSpendsOneGrantPerSecret) {
  // Both placeholders reduce to the base API, which is judged once. Judging them separately would
  // spend the single-use grant on {{API}} and then refuse {{API.token}}.
  set_approval("API", ApprovalMode::Ask);
  run(state().grant_approval(std::string("s1"), "API", 60, true));
  auto out = render("{{API}} {{API.token}}", CallerRole::Mcp, false, "s1");
  ASSERT_FALSE(is_error(out)) << error_of(out).message;
  EXPECT_EQ(read(dest()), "primary tok-123");
  // The one use is spent: the next render asks again.
  EXPECT_EQ(error_of(render("{{API}}", CallerRole::Mcp, false, "s1")).code, ErrorCode::ApprovalRequired);
}

TEST_F(RenderTest, AllowedDirectoriesApplyAsForResolve) {
  fs::create_directories(work() / "app");
  fs::create_directories(work() / "other");
  auto op = [dir = (work() / "app").string()](vault::Vault& v) { return v.set_allowed_paths("API", {dir}); };
  vault_step(op);
  const std::string acl =
      "a referenced secret is restricted to specific project directories and the requesting session is not in one "
      "of them (path-acl)";

  // These sessions list no secrets and exist only to supply a working directory.
  ASSERT_TRUE(run(state().scrub_register("out", {}, (work() / "other").string())));
  ASSERT_TRUE(run(state().scrub_register("in", {}, (work() / "app").string())));
  struct Case {
    std::string text;
    CallerRole role;
    std::optional<std::string> session;
    bool written;
  };
  // In the first row DB_URL may go anywhere, but the refusal of API.token stops the whole render.
  // The Cli row passes without any session, since that role skips the directory rule.
  const std::vector<Case> cases = {
      {"{{DB_URL}} {{API.token}}", CallerRole::Mcp, "out", false},
      {"{{API}}", CallerRole::Mcp, std::nullopt, false},  // no session, no directory
      {"{{API}}", CallerRole::Mcp, "in", true},
      {"{{DB_URL}}", CallerRole::Mcp, "out", true},  // an unrestricted secret goes anywhere
      {"{{API}}", CallerRole::Cli, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.session.value_or("<none>"));
    // Clears the result of the previous case, so that the existence checks below speak only for
    // this one.
    fs::remove(dest());
    auto out = render(c.text, c.role, false, c.session);
    if (c.written) {
      EXPECT_FALSE(is_error(out)) << error_of(out).message;
      EXPECT_TRUE(fs::exists(dest()));
    } else {
      EXPECT_EQ(error_of(out).code, ErrorCode::Forbidden);
      EXPECT_EQ(error_of(out).message, acl);
      EXPECT_FALSE(fs::exists(dest()));
    }
  }
  EXPECT_EQ(audit_lines().front(), "render_template/API.token/denied");
}

TEST_F(RenderTest, TemplatesThatAreNotBoundedRegularFilesAreRefused) {
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  const fs::path fifo = work() / "fifo.tpl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = work() / "big.tpl";
  // The placeholder takes 10 bytes and the padding 1,048,576, so the file is 10 bytes over 1 MiB.
  // It holds a valid placeholder, which leaves size as the only ground for refusal.
  write(big, "{{DB_URL}}" + std::string(1024 * 1024, ' '));
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {fifo.string(), "reading template: not a regular file"},
      {"/dev/zero", "reading template: not a regular file"},
      {big.string(), "reading template: larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    m::RenderTemplate p;
    p.template_path = c.path;
    p.dest_path = dest().string();
    p.role = CallerRole::Cli;
    auto out = call(std::move(p));
    EXPECT_EQ(error_of(out).code, ErrorCode::BadRequest) << c.path;
    EXPECT_EQ(error_of(out).message, c.message) << c.path;
  }
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(RenderTest, GitignoreInsideAndOutsideARepository) {
  auto outside = render("{{DB_URL}}", CallerRole::Cli, true);
  EXPECT_FALSE(body<ipc::result::Rendered>(outside).gitignored);
  EXPECT_TRUE(fs::exists(dest()));

  fs::create_directories(work() / ".git");
  // No newline at the end, so the first added entry must start a new line or it would merge into
  // "target.env".
  write(work() / ".gitignore", "target");
  EXPECT_TRUE(body<ipc::result::Rendered>(render("{{DB_URL}}", CallerRole::Cli, true)).gitignored);
  // The second render finds the entry already present and still reports true, and the file below
  // shows that nothing was added twice.
  EXPECT_TRUE(body<ipc::result::Rendered>(render("{{DB_URL}}", CallerRole::Cli, true)).gitignored);
  EXPECT_EQ(read(work() / ".gitignore"), "target\n.env\n.*.tresk-*.tmp\n");
}

TEST_F(RenderTest, SymlinkAtTheDestinationIsNotFollowed) {
  const fs::path target = scratch() / "elsewhere";
  write(target, "precious");
  fs::create_symlink(target, dest());
  auto out = render("{{DB_URL}}");
  EXPECT_EQ(error_of(out).code, ErrorCode::Internal);
  // The link itself makes the write fail, and a failed write is reported as Internal with the
  // system's error text. The link is left in place rather than replaced.
  EXPECT_EQ(error_of(out).message, "writing " + dest().string() + ": Too many levels of symbolic links");
  EXPECT_EQ(read(target), "precious");
  EXPECT_TRUE(fs::is_symlink(dest()));
  m::TaintCheck check;
  check.path = target.string();
  // The taint is registered only after a successful write, so the failed render marks nothing.
  EXPECT_FALSE(body<ipc::result::TaintStatus>(call(check)).tainted);
}

TEST_F(RenderTest, TaintCheckOfUnknownOrRelativePaths) {
  m::TaintCheck check;
  check.path = (work() / "never").string();
  auto status = body<ipc::result::TaintStatus>(call(check));
  // An absolute path that was never rendered to is a valid question with an empty answer, not an
  // error.
  EXPECT_FALSE(status.tainted);
  EXPECT_TRUE(status.names.empty());
  // A relative path is judged by no one's directory: an error, never "clean".
  for (std::string path : {std::string("relative/path"), std::string(".env"), std::string()}) {
    check.path = path;
    auto out = call(check);
    EXPECT_EQ(error_of(out).code, ErrorCode::BadRequest) << path;
    EXPECT_EQ(error_of(out).message, "path must be absolute") << path;
  }
}

}  // namespace
}  // namespace tresk::daemon::testing
