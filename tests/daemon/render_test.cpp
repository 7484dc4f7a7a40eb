// Template rendering, output capture and taint checks through the real
// treskd: the files it writes, the files it refuses to touch, and the
// release policy it applies on the way.

#include <set>

#include "daemon/vault_daemon.hpp"

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;
using proto::ApprovalMode;
using proto::FieldKind;

// Adds short wrappers for the rendering, capture, approval and taint requests. render() and
// capture() hand back the raw reply so that a test can examine a refusal, while the others unwrap
// it and expect success.
class RenderE2e : public VaultDaemonTest {
 protected:
  // May be called any number of times: create_directories accepts a directory that is already
  // there.
  fs::path work() {
    const auto dir = d_.root() / "work";
    fs::create_directories(dir);
    return dir;
  }

  // Each call writes a new file, template-1, template-2 and so on, so a later template never
  // overwrites one still in use. The counter also tells a test the name of the latest one.
  fs::path template_file(std::string_view text) {
    const auto path = work() / ("template-" + std::to_string(++templates_));
    write_text(path, text);
    return path;
  }

  Reply render(const fs::path& tmpl, const fs::path& dest, bool gitignore = false,
               CallerRole role = CallerRole::Cli, std::optional<std::string> session = std::nullopt) {
    method::RenderTemplate m;
    m.template_path = tmpl.string();
    m.dest_path = dest.string();
    m.gitignore = gitignore;
    m.session_id = std::move(session);
    m.role = role;
    return call(std::move(m));
  }

  // The value is sent exactly as given and not encoded here, which lets a test send malformed
  // base64. Callers with a real value encode it first.
  Reply capture(std::string name, std::string value_b64, CallerRole role = CallerRole::Exec,
                std::optional<std::string> session = std::nullopt) {
    method::Capture m;
    m.name = std::move(name);
    m.value_b64 = base::SecretString(value_b64);
    m.session_id = std::move(session);
    m.role = role;
    return call(std::move(m));
  }

  // The grant covers one session and one use, so a test can show that a second attempt is refused
  // again.
  void approve_once(std::string name, std::string session) {
    method::Approve m;
    m.name = std::move(name);
    m.session_id = std::move(session);
    m.once = true;
    m.role = CallerRole::Cli;
    ASSERT_EQ(ok_as<result::Ok>(call(std::move(m))).detail, "approval granted");
  }

  std::vector<ipc::PendingApprovalInfo> pending_approvals() {
    method::PendingApprovals m;
    m.role = CallerRole::Cli;
    return ok_as<result::PendingApprovals>(call(m)).requests;
  }

  result::TaintStatus taint(const fs::path& path) {
    method::TaintCheck m;
    m.path = path.string();
    return ok_as<result::TaintStatus>(call(std::move(m)));
  }

  // Lists one level only. A set makes two listings comparable whatever order the directory
  // iterator yields.
  std::set<std::string> entries_of(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  int templates_ = 0;
};

TEST_F(RenderE2e, WritesValuesFieldsAndTotpSubFieldsInOnePass) {
  add("DB_URL", "postgres://app:pw@db/main");
  add("API", "primary");
  add_field("API", "token", FieldKind::Password, "tok-123");
  add("MFA", "account");
  add_field("MFA", "seed", FieldKind::Totp, "JBFHX9CSUMMI2IFV");
  // A value that looks like a placeholder is written as it is.
  add("LITERAL", "{{API.token}}");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. The explicit length 3 covers the bytes 61 FF 62; FF is not valid UTF-8, and the file
  // receives the replacement character EF BF BD in its place.
  add("BINARY", std::string_view("a\xff" "b", 3));

  // The last line holds near misses. Spaces, a hyphen or a second dot inside the braces leave the
  // text as it is. In {{{LITERAL}} the first brace is plain text and the rest is a placeholder,
  // giving "{" followed by the value "{{API.token}}", which is not expanded a second time.
  const auto tmpl = template_file(
      "url={{DB_URL}}\nagain={{DB_URL}}\napi={{API.token}}\nmfa={{MFA.seed}}\nlit={{LITERAL}}\n"
      "bin={{BINARY}}\nodd={{ DB_URL }} {{DB-URL}} {{A.b.c}} {{{LITERAL}}\n");
  const auto dest = work() / "app.env";
  auto out = ok_as<result::Rendered>(render(tmpl, dest));
  EXPECT_EQ(out.dest_path, dest.string());
  // Listed by first appearance in the template and without repeats: DB_URL and LITERAL each occur
  // twice in the text but once here.
  EXPECT_EQ(out.secrets_used, (std::vector<std::string>{"DB_URL", "API.token", "MFA.seed", "LITERAL", "BINARY"}));
  EXPECT_FALSE(out.gitignored);

  // The TOTP field is written as stored, its otpauth URI: a file outlives any
  // one-time code.
  EXPECT_EQ(read_text(dest), "url=postgres://app:pw@db/main\nagain=postgres://app:pw@db/main\napi=tok-123\n"
                             "mfa=otpauth://totp/Vantrel?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30"
                             "\nlit={{API.token}}\nbin=a\xEF\xBF\xBD" "b\nodd={{ DB_URL }} {{DB-URL}} {{A.b.c}} {{{API.token}}\n");
  EXPECT_EQ(file_mode(dest), 0600u);
  // One entry per secret and not per placeholder, as DB_URL is used twice.
  EXPECT_EQ(audit_count("render_template", "DB_URL", "ok"), 1u);
  EXPECT_EQ(audit_count("render_template", "API.token", "ok"), 1u);

  // The rendered file is tainted under any spelling of its path.
  const auto link = work() / "link.env";
  fs::create_symlink(dest, link);
  fs::create_directories(work() / "sub");
  // The plain path, a symlink to it and a path through ".." all lead to the same file, so a lookup
  // by the literal string would miss two of them.
  for (const auto& spelling : {dest, link, work() / "sub" / ".." / "app.env"}) {
    auto status = taint(spelling);
    EXPECT_TRUE(status.tainted) << spelling;
    // These names are sorted, unlike secrets_used above, which keeps the template's order.
    EXPECT_EQ(status.names, (std::vector<std::string>{"API.token", "BINARY", "DB_URL", "LITERAL", "MFA.seed"}))
        << spelling;
  }
  // The template holds only placeholders and no values, so it is not marked.
  EXPECT_FALSE(taint(tmpl).tainted);
  // The rendered-files map outlives a lock.
  ASSERT_TRUE(call(method::Lock{}));
  EXPECT_TRUE(taint(dest).tainted);
}

TEST_F(RenderE2e, ReplacesAnExistingFileThroughAPrivateTemporary) {
  add("TOKEN", "fresh");
  const auto dest = work() / "config";
  // Longer than the new text on purpose: writing over the old bytes without cutting the file would
  // leave a tail behind "t=fresh".
  write_text(dest, "old contents that are longer than the new ones");
  // Starts from a wider mode, so the 0600 checked below cannot simply be the mode the file already
  // had.
  fs::permissions(dest, fs::perms(0644));
  ASSERT_TRUE(render(template_file("t={{TOKEN}}"), dest));
  EXPECT_EQ(read_text(dest), "t=fresh");
  EXPECT_EQ(file_mode(dest), 0600u);

  // A failed render (a missing field) leaves the file as it was, and no
  // temporary behind.
  const auto before = entries_of(work());
  // The secret TOKEN exists and only its field "nope" does not, so the failure comes from
  // resolving the placeholder and not from an unknown secret.
  auto failed = render(template_file("t={{TOKEN.nope}}"), dest);
  EXPECT_EQ(code_of(failed), ErrorCode::Internal);
  EXPECT_EQ(read_text(dest), "t=fresh");
  auto after = entries_of(work());
  // The template of the failed render was created after the first listing, so it is taken out
  // before comparing. Here that is template-2, and whatever else differs would be a leftover of
  // the render.
  after.erase("template-" + std::to_string(templates_));
  EXPECT_EQ(after, before);
}

TEST_F(RenderE2e, LeavesASymlinkAtTheDestinationAndItsTargetAlone) {
  add("TOKEN", "secret-value");
  const auto victim = work() / "victim";
  write_text(victim, "keep me");
  const auto dest = work() / "out.env";
  fs::create_symlink(victim, dest);
  const auto tmpl = template_file("t={{TOKEN}}");
  // Taken once the template exists, so the later listing has to match exactly with nothing to
  // remove.
  const auto before = entries_of(work());

  auto refused = render(tmpl, dest);
  EXPECT_EQ(code_of(refused), ErrorCode::Internal);
  // Only the start is compared, since the text after it gives the cause of the failed write.
  EXPECT_TRUE(message_of(refused).starts_with("writing " + dest.string() + ": ")) << message_of(refused);
  EXPECT_TRUE(fs::is_symlink(dest));
  EXPECT_EQ(fs::read_symlink(dest), victim);
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_EQ(entries_of(work()), before);
  // A refused render must not mark the path, as no secret was written there.
  EXPECT_FALSE(taint(dest).tainted);

  // A dangling link is not followed into a new file either.
  const auto dangling = work() / "dangling.env";
  fs::create_symlink(work() / "created-through-link", dangling);
  EXPECT_EQ(code_of(render(tmpl, dangling)), ErrorCode::Internal);
  // The link's target must still be missing: opening the link for writing in the usual way would
  // have created it.
  EXPECT_FALSE(fs::exists(work() / "created-through-link"));
}

TEST_F(RenderE2e, ListsTheDestinationInTheEnclosingRepositorysGitignore) {
  add("TOKEN", "v");
  // The line that covers what a render killed mid-write leaves behind.
  const std::string kTemps = ".*.tresk-*.tmp\n";
  struct Case {
    std::string label;
    std::optional<std::string> gitignore;  // before; none: no file
    // In a linked worktree .git is a plain file that points to the real directory, so a search for
    // the repository root has to accept both forms.
    bool git_is_file;
    std::string expected;
  };
  // In the second case a newline must be added first, or the entry would join the last line as
  // "node_modulesconfig/.env". In the fourth the line counts as listed despite its blanks and CRLF
  // ending, and the file stays as it was, byte for byte.
  const std::vector<Case> cases = {
      {"with a final newline", "node_modules\n", false, "node_modules\nconfig/.env\n" + kTemps},
      {"without a final newline", "node_modules", false, "node_modules\nconfig/.env\n" + kTemps},
      {"no file yet", std::nullopt, false, "config/.env\n" + kTemps},
      {"already listed, CRLF and blanks", "a\r\n  config/.env  \r\nb\n" + kTemps, false,
       "a\r\n  config/.env  \r\nb\n" + kTemps},
      {"a worktree's .git file", "x\n", true, "x\nconfig/.env\n" + kTemps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The index comes from the element's address, so c has to stay a reference into the vector;
    // with a copy the subtraction would be meaningless. The directories are repo-0 to repo-4.
    const auto repo = work() / ("repo-" + std::to_string(&c - cases.data()));
    fs::create_directories(repo / "config");
    if (c.git_is_file) {
      write_text(repo / ".git", "gitdir: /elsewhere\n");
    } else {
      fs::create_directories(repo / ".git");
    }
    if (c.gitignore) write_text(repo / ".gitignore", *c.gitignore);
    const auto tmpl = template_file("T={{TOKEN}}");
    // The destination lies one level below the root, so the entry is written relative to the
    // .gitignore at the root, as config/.env, and no file is expected inside config.
    auto out = ok_as<result::Rendered>(render(tmpl, repo / "config" / ".env", true));
    EXPECT_TRUE(out.gitignored);
    EXPECT_EQ(read_text(repo / ".gitignore"), c.expected);
    // A second render finds the line and adds nothing.
    EXPECT_TRUE(ok_as<result::Rendered>(render(tmpl, repo / "config" / ".env", true)).gitignored);
    EXPECT_EQ(read_text(repo / ".gitignore"), c.expected);
  }

  // Asked not to, it leaves the repository's file alone.
  const auto repo = work() / "repo-quiet";
  fs::create_directories(repo / ".git");
  EXPECT_FALSE(ok_as<result::Rendered>(render(template_file("{{TOKEN}}"), repo / ".env", false)).gitignored);
  EXPECT_FALSE(fs::exists(repo / ".gitignore"));

  // Outside any repository the file is written and nothing is listed.
  const auto plain = work() / "plain";
  fs::create_directories(plain);
  // Here the caller does ask for the listing, yet the reply says false because there is no
  // repository to list it in. This needs the daemon's root directory itself to lie outside any
  // repository.
  EXPECT_FALSE(ok_as<result::Rendered>(render(template_file("{{TOKEN}}"), plain / ".env", true)).gitignored);
  EXPECT_EQ(read_text(plain / ".env"), "v");
  EXPECT_FALSE(fs::exists(plain / ".gitignore"));
}

// git itself agrees that the rendered file is ignored, whatever its name.
TEST_F(RenderE2e, GitIgnoresTheRenderedFileEvenWithPatternCharactersInItsName) {
  // Gives git's exit status, or -1 if it could not be started or gave no status within 60 seconds.
  // HOME points into the test's own tree, so the developer's personal git settings and ignore
  // rules do not affect the answer.
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    const auto out = d_.root() / "git.out";
    auto p = Process::spawn(args, {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", d_.home().string()}}, out, out);
    if (!p) return -1;
    return p->wait(std::chrono::seconds(60)).value_or(-1);
  };
  const auto repo = work() / "repo";
  fs::create_directories(repo / "config");
  // Also covers a machine without git, where the helper gives -1, so the test is skipped there and
  // does not fail.
  if (git({"init", "-q", repo.string()}) != 0) GTEST_SKIP() << "no usable git";
  add("TOKEN", "v");
  // Each name is special in a .gitignore: a leading # starts a comment, a leading ! negates, * and
  // [ ] are wildcards, and an unescaped trailing space is dropped. Written without escaping, these
  // lines would not name the file they are meant for.
  for (std::string name : {"config/.env", "#secrets.env", "!keep.env", "config/a*b[1].env", "config/trailing "}) {
    SCOPED_TRACE(name);
    const auto dest = repo / name;
    EXPECT_TRUE(ok_as<result::Rendered>(render(template_file("{{TOKEN}}"), dest, true)).gitignored);
    // check-ignore exits with 0 if the path is ignored and 1 if not. With --no-index it judges by
    // the patterns alone, without looking at what is tracked.
    EXPECT_EQ(git({"-C", repo.string(), "check-ignore", "-q", "--no-index", dest.string()}), 0)
        << read_text(repo / ".gitignore");
  }
  // Nothing else in the directory is caught by those lines.
  write_text(repo / "config" / "a1b1.env", "not a secret");
  // An unescaped config/a*b[1].env would match this name too, with * standing for "1" and [1] for
  // "1". Exactly 1 is expected, because other values mean that git itself failed.
  EXPECT_EQ(git({"-C", repo.string(), "check-ignore", "-q", "--no-index", (repo / "config" / "a1b1.env").string()}),
            1);
}

// Covers refusals by secret, by role, by malformed request and by lock state. All use the same
// destination where they can, and its absence shows that none of them wrote a file.
TEST_F(RenderE2e, AppliesTheReleasePolicyToEveryRole) {
  add("OPEN", "o");
  add("HIDDEN", "h");
  set_never_reveal("HIDDEN", true);
  add("FROZEN", "f");
  set_approval("FROZEN", ApprovalMode::Never);
  const auto dest = work() / "out";

  for (CallerRole role : {CallerRole::Cli, CallerRole::Mcp}) {
    // The template pairs a releasable secret with a protected one, so that one bad reference is
    // seen to stop the whole render.
    auto hidden = render(template_file("{{OPEN}} {{HIDDEN}}"), dest, false, role);
    EXPECT_EQ(code_of(hidden), ErrorCode::Forbidden);
    EXPECT_EQ(message_of(hidden),
              "a referenced secret is view-protected (never_reveal) \u2014 writing it to a readable file is a "
              "reveal; not permitted");
    auto frozen = render(template_file("{{FROZEN}}"), dest, false, role);
    EXPECT_EQ(code_of(frozen), ErrorCode::Forbidden);
    EXPECT_EQ(message_of(frozen), "a referenced secret is frozen for agent use (approval=never)");
  }
  EXPECT_FALSE(fs::exists(dest));
  // One denial per role in the loop above. OPEN has no "ok" entry, although it stood first in the
  // same template, because nothing was released.
  EXPECT_EQ(audit_count("render_template", "HIDDEN", "denied"), 2u);
  EXPECT_EQ(audit_count("render_template", "OPEN", "ok"), 0u);

  // OPEN could be released to an admitted role, so the refusal here can only come from the role.
  for (CallerRole role : {CallerRole::Hook, CallerRole::Exec, CallerRole::Ui}) {
    auto refused = render(template_file("{{OPEN}}"), dest, false, role);
    EXPECT_EQ(code_of(refused), ErrorCode::Forbidden);
    EXPECT_EQ(message_of(refused), "render_template is only for the Mcp and Cli roles");
  }

  struct Bad {
    std::string label;
    std::string tmpl;
    std::string dest;
    ErrorCode code;
    std::string message_start;
  };
  const auto open_tmpl = template_file("{{OPEN}}").string();
  // An empty message_start matches any message, so the unknown secret is checked by its code
  // alone. "{{ OPEN }} {OPEN}" counts as having no placeholder because of the blanks and the
  // single braces.
  const std::vector<Bad> bad = {
      {"relative template", "template", dest.string(), ErrorCode::BadRequest,
       "template_path and dest_path must be absolute"},
      {"relative destination", open_tmpl, "out", ErrorCode::BadRequest, "template_path and dest_path must be absolute"},
      {"missing template", (work() / "nope").string(), dest.string(), ErrorCode::BadRequest, "reading template: "},
      {"no placeholder", template_file("{{ OPEN }} {OPEN}").string(), dest.string(), ErrorCode::BadRequest,
       "template has no {{NAME}} placeholders"},
      {"unknown secret", template_file("{{GHOST}}").string(), dest.string(), ErrorCode::NotFound, ""},
      {"missing parent directory", open_tmpl, (work() / "no" / "dir").string(), ErrorCode::Internal, "writing "},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.label);
    method::RenderTemplate m;
    m.template_path = b.tmpl;
    m.dest_path = b.dest;
    m.gitignore = false;
    m.role = CallerRole::Cli;
    auto reply = call(std::move(m));
    EXPECT_EQ(code_of(reply), b.code);
    EXPECT_TRUE(message_of(reply).starts_with(b.message_start)) << message_of(reply);
  }
  EXPECT_FALSE(fs::exists(dest));

  // Comes last because the cases above need the vault open.
  ASSERT_TRUE(call(method::Lock{}));
  auto locked = render(template_file("{{OPEN}}"), dest);
  EXPECT_EQ(code_of(locked), ErrorCode::Locked);
  EXPECT_EQ(message_of(locked), "vault is locked");
}

TEST_F(RenderE2e, AnAskSecretRendersOnlyUnderAGrant) {
  add("ASKED", "granted-value");
  set_approval("ASKED", ApprovalMode::Ask);
  const auto tmpl = template_file("k={{ASKED}}");
  const auto dest = work() / "asked.env";

  // The refusal does more than answer: it files a pending request for this session, writes a
  // grant_request entry and raises one desktop notice, all checked below.
  auto refused = render(tmpl, dest, false, CallerRole::Mcp, "session-1");
  EXPECT_EQ(code_of(refused), ErrorCode::ApprovalRequired);
  EXPECT_FALSE(fs::exists(dest));
  auto pending = pending_approvals();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].name, "ASKED");
  EXPECT_EQ(pending[0].session_id, "session-1");
  EXPECT_EQ(audit_count("grant_request", "ASKED", "denied"), 1u);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0], "Vantrel \u2014 approval needed|An agent wants to use ASKED. Approve in Vantrel.");

  approve_once("ASKED", "session-1");
  // Approving settles the request, so it no longer waits in the list.
  EXPECT_TRUE(pending_approvals().empty());
  // Another session's grant does not cover this one.
  EXPECT_EQ(code_of(render(tmpl, dest, false, CallerRole::Mcp, "session-2")), ErrorCode::ApprovalRequired);
  // Succeeds after session-2 was turned away, so that attempt did not consume the grant.
  ASSERT_TRUE(render(tmpl, dest, false, CallerRole::Mcp, "session-1"));
  EXPECT_EQ(read_text(dest), "k=granted-value");
  // The single-use grant is gone.
  EXPECT_EQ(code_of(render(tmpl, dest, false, CallerRole::Mcp, "session-1")), ErrorCode::ApprovalRequired);
}

TEST_F(RenderE2e, CaptureStoresACommandsOutputAsTheNewValue) {
  add("ROTATED", "old-key");
  auto out = ok_as<result::Captured>(capture("ROTATED", base::base64_encode("new-key-1234")));
  EXPECT_EQ(out.name, "ROTATED");
  // Counts the decoded bytes: "new-key-1234" has 12, while its base64 form has 16 characters.
  EXPECT_EQ(out.bytes, 12u);
  EXPECT_EQ(reveal("ROTATED"), "new-key-1234");
  method::SecretHistoryList history;
  history.name = "ROTATED";
  history.role = CallerRole::Cli;
  auto entries = ok_as<result::SecretHistory>(call(history)).entries;
  // Only the replaced value is in the history. Its length, 7, is that of "old-key", so adding the
  // secret made no entry and the current value is not listed.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].length, 7u);
  EXPECT_EQ(audit_count("capture", "ROTATED", "ok"), 1u);
  // The kind and the other metadata stay.
  EXPECT_EQ(describe("ROTATED").kind, proto::SecretKind::ApiKey);
  // The command-line tool may capture too.
  EXPECT_TRUE(capture("ROTATED", base::base64_encode("k2"), CallerRole::Cli));

  struct Bad {
    std::string label;
    std::string name;
    std::string value_b64;
    CallerRole role;
    ErrorCode code;
    std::string message;
  };
  // "abc" is itself invalid base64, as the third row shows, so a Forbidden answer in the first two
  // proves that the role is tested first.
  const std::vector<Bad> bad = {
      // The role is refused before the value is looked at.
      {"model role", "ROTATED", "abc", CallerRole::Mcp, ErrorCode::Forbidden,
       "capture is only for the Exec and Cli roles"},
      {"hook role", "ROTATED", "abc", CallerRole::Hook, ErrorCode::Forbidden,
       "capture is only for the Exec and Cli roles"},
      {"unpadded base64", "ROTATED", "abc", CallerRole::Exec, ErrorCode::BadRequest, "value_b64 is not valid base64"},
      {"empty value", "ROTATED", "", CallerRole::Exec, ErrorCode::BadRequest,
       "captured value is empty \u2014 extraction matched nothing in the command output"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.label);
    auto reply = capture(b.name, b.value_b64, b.role);
    EXPECT_EQ(code_of(reply), b.code);
    EXPECT_EQ(message_of(reply), b.message);
  }
  // The last good capture still stands, so none of the refused ones altered the value.
  EXPECT_EQ(reveal("ROTATED"), "k2");

  // No capture creates a secret.
  EXPECT_EQ(code_of(capture("GHOST", base::base64_encode("v"))), ErrorCode::NotFound);
  // Asks for the name directly, since the error from the capture alone would not show that nothing
  // was created.
  EXPECT_EQ(code_of(call(method::Describe{.name = "GHOST", .role = CallerRole::Cli})), ErrorCode::NotFound);
}

TEST_F(RenderE2e, CaptureObeysTheApprovalMode) {
  add("FROZEN", "f0");
  set_approval("FROZEN", ApprovalMode::Never);
  // Sent as Cli to show that the role brings no exemption here: Never blocks replacing a value
  // even for the role that may resolve such a secret.
  auto frozen = capture("FROZEN", base::base64_encode("f1"), CallerRole::Cli);
  EXPECT_EQ(code_of(frozen), ErrorCode::Forbidden);
  EXPECT_EQ(message_of(frozen), "secret is frozen for agent use (approval=never) \u2014 cannot rotate it");
  EXPECT_EQ(audit_count("capture", "FROZEN", "denied"), 1u);

  add("ASKED", "a0");
  set_approval("ASKED", ApprovalMode::Ask);
  // As with a render, the refusal files a request. The single-use grant then covers the capture of
  // "a1" and is spent by the time "a2" is tried.
  EXPECT_EQ(code_of(capture("ASKED", base::base64_encode("a1"), CallerRole::Exec, "s")), ErrorCode::ApprovalRequired);
  EXPECT_EQ(pending_approvals().size(), 1u);
  approve_once("ASKED", "s");
  EXPECT_TRUE(capture("ASKED", base::base64_encode("a1"), CallerRole::Exec, "s"));
  EXPECT_EQ(code_of(capture("ASKED", base::base64_encode("a2"), CallerRole::Exec, "s")), ErrorCode::ApprovalRequired);

  // Locking the vault (as the set-up wizard would) is only noticed, never
  // reported as a success.
  ASSERT_TRUE(call(method::Lock{}));
  // FROZEN would be refused as Forbidden in an open vault, so the Locked answer shows that the
  // lock is tested before the approval mode.
  EXPECT_EQ(code_of(capture("FROZEN", base::base64_encode("x"))), ErrorCode::Locked);
  method::Unlock unlock;
  unlock.passphrase = base::SecretString(kPassphrase);
  ASSERT_TRUE(call(std::move(unlock)));
  // Both values are read after reopening: the refused captures "f1", "x" and "a2" left no trace,
  // and the granted "a1" was kept across the lock.
  EXPECT_EQ(reveal("FROZEN"), "f0");
  EXPECT_EQ(reveal("ASKED"), "a1");
}

}  // namespace
}  // namespace tresk::testing::e2e
