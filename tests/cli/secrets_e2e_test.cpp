// The secret commands through the real `tresk`: against a scripted daemon
// (what each command sends and prints for each answer) and offline on a real
// vault file in a temporary HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "scripted_daemon.hpp"
#include "support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/json.hpp"
#include "tresk/proto/wire/refusals.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::cli::e2e {
namespace {

const std::string kPass = "TRESK_PASSPHRASE=correct horse";

proto::SecretMeta meta_named(std::string name, proto::SecretKind kind = proto::SecretKind::ApiKey) {
  proto::SecretMeta meta;
  meta.name = std::move(name);
  meta.kind = kind;
  meta.created_at = "2025-01-02T03:04:05Z";
  return meta;
}

// A scripted daemon that records every request in full.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::function<proto::ipc::Outcome(const Method&)> answer;

  ScriptedDaemon::Handler handler() {
    return [this](const Method& method) {
      {
        std::lock_guard lock(mutex);
        requests.push_back(json_of(method));
      }
      return answer(method);
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

class ScriptedTest : public ::testing::Test {
 protected:
  void answer_with(std::function<proto::ipc::Outcome(const Method&)> f) {
    recorder_.answer = std::move(f);
    daemon_ = std::make_unique<ScriptedDaemon>(home_.socket(), recorder_.handler());
  }
  Result tresk(std::vector<std::string> args, RunOptions options = {}) { return run(home_, std::move(args), options); }
  std::vector<std::string> sent() { return recorder_.sent(); }

  TempHome home_;
  Recorder recorder_;
  std::unique_ptr<ScriptedDaemon> daemon_;
};

proto::ipc::Outcome describe_of(proto::SecretMeta meta) {
  return ResponseBody{r::Describe{std::move(meta), {}}};
}

// ---------------------------------------------------------------------------
// Daemon-required commands with no socket fail before anything else.

TEST(SecretsNoDaemon, DaemonOnlyCommandsFailAtOnce) {
  TempHome home;
  const std::string unreachable =
      "error: daemon unreachable; run `tresk daemon start` and `tresk unlock` first\n";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"describe", "K"},
           {"tag", "K", "--add", "x"},
           {"inventory", "K"},  // the daemon test comes before the nothing-to-change check
           {"acl", "K"},        // and before the missing-path check
           {"approvals"},
           {"approve", "K"},
           {"render", "a.tpl", "b.env"},
           {"rotation-queue"},
           {"migrate-inventory"},
           {"breach-check"},
       }) {
    const auto res = run(home, args);
    EXPECT_EQ(res.status, 1) << args[0];
    EXPECT_EQ(res.err, unreachable) << args[0];
    EXPECT_EQ(res.out, "") << args[0];
  }
  // Argument checks that need no daemon come first.
  const auto tag = run(home, {"tag", "K"});
  EXPECT_EQ(tag.err, "error: pass at least one --add or --remove\n");
  const auto note = run(home, {"note", "K"});
  EXPECT_EQ(note.err, "error: pass either a note text or --clear\n");
  const auto rotation = run(home, {"rotation", "K"});
  EXPECT_EQ(rotation.err, "error: pass a rotation cadence in days, or --clear\n");
  const auto edit = run(home, {"field", "edit", "K", "f"});
  EXPECT_EQ(edit.err, "error: nothing to change — pass --new-name, --new-kind, --new-label or --clear-label\n");
  const auto history = run(home, {"history"});
  EXPECT_EQ(history.err, "error: usage: tresk history <NAME>  |  tresk history restore <NAME> <INDEX>\n");
  const auto merge = run(home, {"merge", "A", "into", "B"});
  EXPECT_EQ(merge.err, "error: destination must be TARGET.field, e.g. NAMECOM_API_TOKEN.username\n");
  const auto add = run(home, {"add", "K", "--field", ":text"});
  EXPECT_EQ(add.err, "error: --field needs a slug, e.g. --field username\n");
}

TEST(SecretsNoDaemon, BreachCheckRefusesAgentSessionsFirst) {
  TempHome home;
  const auto res = run(home, {"breach-check"}, {.env = {"CLAUDECODE=1"}});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err,
            "error: refusing to run a breach check from an AI agent session ($CLAUDECODE is set).\n"
            "Whether a credential appears in a breach corpus is a fact about its value. Run `tresk breach-check` in "
            "a regular terminal or use the Vantrel app (Health page).\n");
}

TEST(SecretsNoDaemon, GetGuardRefusals) {
  TempHome home;
  auto res = run(home, {"get", "K"}, {.env = {"CLAUDECODE=", "CLAUDE_CODE_ENTRYPOINT=cli"}});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err,
            "error: refusing to print 'K': this shell belongs to an AI agent session ($CLAUDE_CODE_ENTRYPOINT is "
            "set).\n"
            "Agents must reference secrets as {{K}} inside the command — the value is injected outside the model's "
            "context and scrubbed from output.\n"
            "To view the value yourself, run `tresk get K` in a regular terminal or use the Vantrel app.\n");
  res = run(home, {"get", "K"});
  EXPECT_EQ(res.err,
            "error: refusing to print 'K' to a non-terminal stdout (pipe or redirect).\n"
            "If an AI agent should USE this secret, reference it as {{K}} in the command instead.\n"
            "For human-audited scripting, pass --force-stdout.\n");
  // No controlling terminal: --force-stdout does not help.
  res = run(home, {"get", "K", "--force-stdout"});
  EXPECT_TRUE(has(res.err, "error: refusing to print 'K': --force-stdout requires a controlling terminal")) << res.err;
  EXPECT_EQ(res.out, "");
}

// ---------------------------------------------------------------------------
// Through a scripted daemon.

TEST_F(ScriptedTest, AddFromStdinSendsOneRequestWithTheValue) {
  answer_with([](const Method&) { return ResponseBody{r::Ok{}}; });
  const auto res = tresk({"add", "API", "--kind", "api-key", "--scope", "work", "--purpose", "billing"},
                         {.input = "s3cr3t\n"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "Stored 'API' via daemon.\n");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0],
            R"({"method":"add_with_fields","name":"API","kind":"api_key","scope":"work","purpose":"billing",)"
            R"("value_b64":")" + base::base64_encode("s3cr3t") + R"(","fields":[]})");
  EXPECT_FALSE(has(res.out + res.err, "s3cr3t"));
}

TEST_F(ScriptedTest, AddDaemonErrorIsPrintedWithItsText) {
  answer_with([](const Method&) { return proto::ipc::err(ErrorCode::AlreadyExists, "API"); });
  const auto res = tresk({"add", "API"}, {.input = "v"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: A secret with that name already exists: API\n");
  EXPECT_EQ(res.out, "");
}

TEST_F(ScriptedTest, ListPrintsRowsInOrderAndSendsTheFilters) {
  answer_with([](const Method&) {
    auto a = meta_named("STRIPE_KEY");
    a.scope = "billing";
    a.purpose = "charges";
    auto b = meta_named("A_SECRET_NAME_LONGER_THAN_24", proto::SecretKind::Login);
    return ResponseBody{r::List{{a, b}}};
  });
  const auto res = tresk({"list", "--provider", "stripe", "--env", "prod"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out,
            "STRIPE_KEY               ApiKey  [billing]  — charges\n"
            "A_SECRET_NAME_LONGER_THAN_24 Login\n");
  EXPECT_TRUE(has(sent().at(0), R"("filter":{"provider":"stripe","project":null,"client":null,"env":"prod")"))
      << sent()[0];
}

TEST_F(ScriptedTest, UnexpectedKindsAndDaemonErrors) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    if (std::holds_alternative<m::Describe>(method)) return ResponseBody{r::Ok{}};
    return proto::ipc::err(ErrorCode::Locked, "");
  });
  auto res = tresk({"describe", "K"});
  EXPECT_EQ(res.err, "error: unexpected daemon response\n");
  res = tresk({"list"});
  EXPECT_EQ(res.err, "error: The vault is locked. Run `tresk unlock` first.\n");
  res = tresk({"render", "t.tpl", "o.env"});
  EXPECT_EQ(res.err, "error: The vault is locked. Run `tresk unlock` first.\n");
}

TEST_F(ScriptedTest, DescribeShowsMetadataAndUsage) {
  answer_with([](const Method&) {
    auto meta = meta_named("DB", proto::SecretKind::Database);
    meta.rotation = proto::RotationSchedule{30, "2025-01-01T00:00:00Z", "2025-01-31T00:00:00Z", 0};
    r::Describe d{meta, {}};
    d.stats.last_7d = {2, 0, 0};
    d.stats.last_30d = {3, 1, 0};
    d.stats.by_tool_30d = {{"exec", 3}};
    d.stats.last_resolved_at = "2025-01-30T00:00:00Z";
    return ResponseBody{d};
  });
  const auto res = tresk({"describe", "DB"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out,
            "name:       DB\n"
            "kind:       Database\n"
            "created:    2025-01-02T03:04:05Z\n"
            "rotation:   every 30d — last 2025-01-01T00:00:00Z — next 2025-01-31T00:00:00Z (due today)\n"
            "usage 7d:   ok=2, denied=0, error=0 (2 total)\n"
            "usage 30d:  ok=3, denied=1, error=0 (4 total)\n"
            "by tool:    exec=3\n"
            "last use:   2025-01-30T00:00:00Z\n");
  EXPECT_EQ(sent().at(0), R"({"method":"describe","name":"DB","role":"cli"})");
}

TEST_F(ScriptedTest, MetadataCommandsPrintTheBlockWithoutStats) {
  answer_with([](const Method&) {
    auto meta = meta_named("K");
    meta.env = proto::SecretEnv::Staging;
    r::Describe d{meta, {}};
    d.stats.last_30d = {9, 0, 0};
    return ResponseBody{d};
  });
  auto res = tresk({"env", "K", "staging"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "name:       K\nkind:       ApiKey\nenv:        staging\ncreated:    2025-01-02T03:04:05Z\n");
  res = tresk({"rotation", "K", "0"});
  EXPECT_EQ(res.status, 0) << res.err;
  res = tresk({"purpose", "K", "--clear"});
  EXPECT_EQ(res.status, 0) << res.err;
  const auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(has(s[0], R"("method":"update_metadata","name":"K","add_tags":[],"remove_tags":[])")) << s[0];
  EXPECT_TRUE(has(s[0], R"("env":"staging","clear_env":false,"tier":null)")) << s[0];
  EXPECT_EQ(s[1], R"({"method":"set_rotation","name":"K","interval_days":0,"clear":false})");
  EXPECT_EQ(s[2],
            R"({"method":"update_basics","name":"K","purpose":null,"clear_purpose":true,"scope":null,"clear_scope":false})");
}

TEST_F(ScriptedTest, RotationQueue) {
  answer_with([](const Method&) {
    auto a = meta_named("LATER");
    a.rotation = proto::RotationSchedule{30, "x", "2025-03-01T00:00:00Z", 20};
    auto b = meta_named("OVERDUE");
    b.rotation = proto::RotationSchedule{30, "x", "2025-01-29T00:00:00Z", -3};
    return ResponseBody{r::List{{a, meta_named("NONE"), b}}};
  });
  auto res = tresk({"rotation-queue"});
  EXPECT_EQ(res.out,
            "name                                due  next_due_at\n"
            "OVERDUE                      overdue 3d  2025-01-29T00:00:00Z\n");
  res = tresk({"rotation-queue", "--within-days", "30"});
  EXPECT_TRUE(has(res.out, "LATER                            in 20d  2025-03-01T00:00:00Z\n")) << res.out;
}

TEST_F(ScriptedTest, InventoryUsageAndLinkSendPatches) {
  answer_with([](const Method&) { return describe_of(meta_named("K")); });
  auto res = tresk({"inventory", "K"});
  EXPECT_EQ(res.err, "error: pass at least one field to set or a --clear-<field> flag\n");
  res = tresk({"inventory", "K", "--clear-owner"});
  EXPECT_EQ(res.status, 0) << res.err;
  res = tresk({"usage", "K", "--platform", "Vercel", "--project-id", "prj_1", "--env", "Production", "--remove"});
  EXPECT_EQ(res.status, 0) << res.err;
  res = tresk({"link", "K", "--label", "logs"});
  EXPECT_EQ(res.err, "error: --url is required unless --remove\n");
  res = tresk({"link", "K", "--label", "logs", "--url", "https://x", "--remove"});
  EXPECT_EQ(res.status, 0) << res.err;
  const auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(has(s[0], R"("clear_owner":true)")) << s[0];
  EXPECT_TRUE(has(s[1], R"("remove_usage_keys":["vercel:prj_1:production"])")) << s[1];
  EXPECT_FALSE(has(s[1], "add_usages")) << s[1];
  EXPECT_TRUE(has(s[2], R"("remove_link_labels":["logs"])")) << s[2];
  EXPECT_FALSE(has(s[2], "https://x")) << s[2];
}

TEST_F(ScriptedTest, MigrateInventoryPreviewAndApply) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    if (std::holds_alternative<m::List>(method)) {
      std::vector<proto::SecretMeta> rows;
      for (auto [name, scope] : std::vector<std::pair<std::string, std::string>>{
               {"A", "railway: api"}, {"B", "foo:bar"}, {"C", "github:org/repo"}, {"D", "  "}}) {
        auto meta = meta_named(name);
        meta.scope = scope;
        rows.push_back(meta);
      }
      rows.push_back(meta_named("E"));
      return ResponseBody{r::List{rows}};
    }
    return describe_of(meta_named("x"));
  });
  auto res = tresk({"migrate-inventory"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out,
            "  fill  A                            scope 'railway: api' → provider=railway project=api\n"
            "  skip  B                            scope 'foo:bar' (unrecognized)\n"
            "  fill  C                            scope 'github:org/repo' → provider=github account=org/repo\n"
            "\n"
            "2 secret(s) would be updated; 1 unrecognized scope(s) skipped. Re-run with --apply to write.\n");
  EXPECT_EQ(sent().size(), 1u);
  res = tresk({"migrate-inventory", "--apply"});
  EXPECT_TRUE(has(res.out, "Applied inventory to 2 secret(s); 1 unrecognized scope(s) skipped.\n")) << res.out;
  const auto s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(has(s[2], R"("name":"A","patch":{"provider":"railway")")) << s[2];
}

TEST_F(ScriptedTest, PolicyCommandsConfirmWhatTheDaemonReports) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    auto meta = meta_named("STORED_NAME");
    if (std::holds_alternative<m::SecretSetApproval>(method)) meta.approval = proto::ApprovalMode::Ask;
    if (const auto* acl = std::get_if<m::SecretSetAcl>(&method)) {
      for (const auto& p : acl->allowed_paths) meta.allowed_paths.push_back(p == "~/app" ? "/home/u/app" : p);
    }
    if (std::holds_alternative<m::PendingApprovals>(method)) {
      return ResponseBody{r::PendingApprovals{{{"id", "DB", "s1", "/w", "why", "2025-01-01T00:00:00Z"},
                                               {"id2", "API", std::nullopt, std::nullopt, std::nullopt, "t2"}}}};
    }
    if (std::holds_alternative<m::Approve>(method)) return ResponseBody{r::Ok{}};
    return describe_of(meta);
  });
  auto res = tresk({"protect", "typed"});
  EXPECT_EQ(res.out,
            "✓ 'STORED_NAME' is now view-protected. Reveal and copy are blocked even with Touch ID; agents can still "
            "consume the value via `tresk exec` / {{NAME}} placeholders.\n");
  res = tresk({"approval", "typed", "--mode", "ask"});
  EXPECT_EQ(res.out,
            "✓ 'STORED_NAME' approval = Ask — now requires `tresk approve` before an agent can resolve it.\n");
  res = tresk({"acl", "typed", "--allow-path", "~/app"});
  EXPECT_EQ(res.out,
            "✓ 'STORED_NAME' is restricted to:\n    /home/u/app\n"
            "  Agents resolve it only from sessions rooted in these directories.\n");
  res = tresk({"acl", "typed", "--allow-path", "/a", "--allow-path", "/b", "--clear"});
  EXPECT_EQ(res.out, "✓ 'STORED_NAME' has no project restriction (any session may use it).\n");
  res = tresk({"acl", "typed"});
  EXPECT_EQ(res.err, "error: pass at least one --allow-path, or --clear to remove restrictions\n");
  res = tresk({"approvals"});
  EXPECT_EQ(res.out,
            "2 pending approval request(s):\n  • DB  in /w  (2025-01-01T00:00:00Z)\n  • API  (t2)\n\n"
            "Approve with: tresk approve <NAME>\n");
  res = tresk({"approve", "typed"});
  EXPECT_EQ(res.out, "✓ approved 'typed' for 900s. The agent can resolve it now.\n");
  res = tresk({"approve", "typed", "--once", "--ttl", "60"});
  EXPECT_EQ(res.out, "✓ approved 'typed' for a single resolve. The agent can resolve it now.\n");
  const auto s = sent();
  EXPECT_TRUE(has(s[0], R"("method":"secret_set_never_reveal","name":"typed","value":true,"role":"cli")")) << s[0];
  EXPECT_TRUE(has(s[3], R"("allowed_paths":[])")) << s[3];
  EXPECT_EQ(s[5], R"({"method":"approve","name":"typed","session_id":null,"ttl_secs":null,"once":false,"role":"cli"})");
  EXPECT_EQ(s[6], R"({"method":"approve","name":"typed","session_id":null,"ttl_secs":60,"once":true,"role":"cli"})");
}

// What an agent put into its request (the secret's name, its working
// directory) and what a daemon says back reach the terminal with their
// control characters escaped: no OSC 52 to the clipboard, no line rewritten
// by CR or cursor movement, no line of its own.
TEST_F(ScriptedTest, ApprovalsAndErrorsShowForeignTextEscaped) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    if (std::holds_alternative<m::PendingApprovals>(method)) {
      return ResponseBody{r::PendingApprovals{{{"id", "DB\r\x1b[1A  \u2022 FAKE", "s1",
                                                "/w/\x1b]52;c;cHduZWQ=\x07\nApprove with: tresk approve ALL", "why",
                                                "t1\xc2\x9b"}}}};
    }
    return proto::ipc::err(ErrorCode::Forbidden, "nope\x1b[31m\x07");
  });
  auto res = tresk({"approvals"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out,
            "1 pending approval request(s):\n"
            "  \u2022 DB\\r\\x1b[1A  \u2022 FAKE  in /w/\\x1b]52;c;cHduZWQ=\\x07\\nApprove with: tresk approve ALL  "
            "(t1\\u{9b})\n\nApprove with: tresk approve <NAME>\n");
  res = tresk({"approve", "DB"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: Not allowed: nope\\x1b[31m\\x07\n");
}

TEST_F(ScriptedTest, BreachCheckPrintsTheReport) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    const auto& b = std::get<m::BreachCheck>(method);
    if (b.names) return proto::ipc::err(ErrorCode::Internal, "breach_check is not implemented in this build");
    return ResponseBody{r::BreachReport{{{"SAFE", std::nullopt, 0}, {"LEAKED", std::nullopt, 12}}, 1}};
  });
  auto res = tresk({"breach-check"});
  // One value went unchecked: the report is shown, and the check is partial.
  EXPECT_EQ(res.status, 1) << res.err;
  EXPECT_EQ(res.out,
            "name                         field        seen in breaches\n"
            "LEAKED                       -            12\n"
            "\n"
            "1 of 2 checked password(s) appear in known breaches — rotate them.\n");
  EXPECT_EQ(res.err,
            "Sending the first 5 hex characters of each password's SHA-1 to api.pwnedpasswords.com (nothing else "
            "leaves this machine)…\n"
            "1 value(s) could not be checked (network error); try again later\n"
            "error: partial breach check: 1 of 3 password(s) could not be checked\n");
  res = tresk({"breach-check", "--names", "A,B", "--names", "A"});
  EXPECT_EQ(res.status, 1);
  EXPECT_TRUE(has(res.err, "error: The daemon hit a problem it couldn't classify: breach_check is not implemented"))
      << res.err;
  std::vector<std::string> checks;
  for (const auto& s : sent()) {
    if (has(s, R"("method":"breach_check")")) checks.push_back(s);
  }
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(has(checks[0], R"("names":null)")) << checks[0];
  EXPECT_TRUE(has(checks[1], R"("names":["A","B","A"])")) << checks[1];
}

TEST_F(ScriptedTest, RenderSendsAbsolutePathsAndFollowsTheAnswer) {
  answer_with([](const Method&) { return ResponseBody{r::Rendered{"/x/out.env", {"A", "B"}, false}}; });
  const auto res = tresk({"render", "t.tpl", "/abs/out.env", "--no-gitignore"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out,
            "✓ Rendered 2 secret(s) into /x/out.env\n"
            "  Agents are blocked from reading it back. Delete it when the tool no longer needs it.\n");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(sent().at(0), R"({"method":"render_template","template_path":")" + cwd +
                              R"(/t.tpl","dest_path":"/abs/out.env","gitignore":false,"session_id":null,"role":"cli"})");
}

TEST_F(ScriptedTest, TrashDeleteRestoreAndPurgeRefusal) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    if (std::holds_alternative<m::ListDeleted>(method)) {
      auto meta = meta_named("OLD");
      meta.deleted_at = "2025-01-01T00:00:00Z";
      meta.purge_after = "2025-01-31T00:00:00Z";
      return ResponseBody{r::List{{meta}}};
    }
    return ResponseBody{r::Ok{}};
  });
  auto res = tresk({"trash"});
  EXPECT_EQ(res.out, "OLD                      deleted=2025-01-01T00:00:00Z  purge_after=2025-01-31T00:00:00Z\n");
  res = tresk({"delete", "K"});
  EXPECT_EQ(res.out,
            "Soft-deleted 'K' (30-day grace). Run `tresk restore K` to undo, or `tresk delete K --purge` to "
            "permanently destroy it.\n");
  res = tresk({"restore", "K"});
  EXPECT_EQ(res.out, "Restored 'K'.\n");
  res = tresk({"delete", "K", "--purge"}, {.input = "K\n"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: `tresk delete --purge` requires an interactive TTY (type the name to confirm)\n");
  EXPECT_EQ(sent().size(), 3u);

  // More input than a pipe holds, to a refusal that never reads it: the
  // run still reports the refusal.
  res = tresk({"delete", "K", "--purge"}, {.input = std::string(1u << 20, 'K')});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: `tresk delete --purge` requires an interactive TTY (type the name to confirm)\n");
}

TEST_F(ScriptedTest, MergeAndFieldCommands) {
  answer_with([](const Method& method) -> proto::ipc::Outcome {
    if (std::holds_alternative<m::Describe>(method)) return describe_of(meta_named("ACME", proto::SecretKind::Login));
    if (std::holds_alternative<m::SecretHistoryList>(method)) {
      return ResponseBody{r::SecretHistory{"ACME", {{0, "2025-01-02T00:00:00Z", 7}}}};
    }
    if (std::holds_alternative<m::SecretHistoryRestore>(method)) return describe_of(meta_named("ACME"));
    return ResponseBody{r::Ok{}};
  });
  auto res = tresk({"merge", "A", "into", "B.user.name", "--consume"});
  EXPECT_EQ(res.out,
            "Merged 'A' into 'B.user.name'.\n  Reference it as {{B.user.name}}.\n"
            "  'A' moved to the trash — `tresk restore A` undoes that.\n");
  res = tresk({"field", "ls", "ACME"});
  EXPECT_EQ(res.out,
            "ACME  (Login)\n  (primary)            value      Password\n  (no sub-fields)\n\n"
            "  Missing for a `Login`: username\n  Add one with: tresk field set ACME username\n");
  res = tresk({"field", "set", "ACME", "username", "--label", "Login"}, {.input = "alice\n"});
  EXPECT_EQ(res.out, "Set 'ACME.username' — reference it as {{ACME.username}}.\n");
  res = tresk({"field", "edit", "ACME", "username", "--new-name", "user"});
  EXPECT_EQ(res.out,
            "Renamed 'ACME.username' to 'ACME.user' — value preserved. Any existing {{ACME.username}} no longer "
            "resolves.\n");
  res = tresk({"field", "edit", "ACME", "user", "--clear-label"});
  EXPECT_EQ(res.out, "Updated 'ACME.user' — value preserved.\n");
  res = tresk({"field", "rm", "ACME", "user"});
  EXPECT_EQ(res.out, "Removed 'ACME.user'.\n");
  res = tresk({"history", "ACME"});
  EXPECT_EQ(res.out,
            "ACME: 1 previous value(s), most recent first\n  index  replaced at                length\n"
            "  0      2025-01-02T00:00:00Z       7\n\n  Restore one with `tresk history restore ACME <index>`.\n");
  res = tresk({"history", "restore", "ACME", "0"});
  EXPECT_EQ(res.out,
            "Restored previous value #0 of 'ACME'.\n"
            "  The value it replaced is now history #0 — `tresk history restore ACME 0` undoes this.\n");
  res = tresk({"rotate", "ACME"}, {.input = "new-value"});
  EXPECT_EQ(res.out, "Rotated 'ACME' via daemon.\n");
  const auto s = sent();
  EXPECT_EQ(s[0],
            R"({"method":"secret_merge_field","source":"A","target":"B","field":"user.name","kind":"text",)"
            R"("consume":true,"role":"cli"})");
  EXPECT_TRUE(has(s[2], R"("value_b64":")" + base::base64_encode("alice") + "\"")) << s[2];
  EXPECT_EQ(s.back(), R"({"method":"update","name":"ACME","value_b64":")" + base::base64_encode("new-value") + "\"}");
}

// ---------------------------------------------------------------------------
// run and capture hand the process to tresk-exec.

// A stand-in tresk-exec that writes its arguments and one variable to a file.
void write_stand_in(const fs::path& dir, const fs::path& record, std::string_view tag) {
  fs::create_directories(dir);
  const auto path = dir / "tresk-exec";
  write_file(path, "#!/bin/sh\n{ echo '" + std::string(tag) + "'; for a in \"$@\"; do echo \"[$a]\"; done; "
                   "echo \"MARK=$MARK\"; } > '" + record.string() + "'\nexit 7\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST(SecretsExec, RunAndCaptureReplaceTheProcess) {
  TempHome home;
  const auto record = home.dir() / "argv.txt";
  write_stand_in(home.dir() / "pathbin", record, "on-path");
  const std::string path = "PATH=" + (home.dir() / "pathbin").string() + ":/usr/bin:/bin";
  // env(1) replaces the PATH the harness sets, so the stand-in is found first.
  auto via_env = [&](std::vector<std::string> args, std::vector<std::string> extra = {}) {
    args.insert(args.begin(), {path, TRESK_BIN});
    return run(home, args, {.env = std::move(extra), .program = "/usr/bin/env"});
  };
  // The words as the grammar delivers them (it takes the leading `--`).
  auto res = via_env({"run", "--", "--env-from", "t.env", "--", "echo", "{{A}}", "x y"}, {"MARK=kept"});
  EXPECT_EQ(res.status, 7) << res.err;
  EXPECT_EQ(read_file(record), "on-path\n[--env-from]\n[t.env]\n[--]\n[echo]\n[{{A}}]\n[x y]\nMARK=kept\n");
  res = via_env({"capture", "TOKEN", "A", "B", "C"});
  EXPECT_EQ(res.status, 7) << res.err;
  EXPECT_EQ(read_file(record), "on-path\n[--capture]\n[TOKEN]\n[A]\n[B]\n[C]\nMARK=\n");

  // A tresk-exec beside the program wins over the one on PATH.
  const auto bin = home.dir() / "bin";
  write_stand_in(bin, record, "beside");
  fs::copy_file(TRESK_BIN, bin / "tresk");
  res = run(home, {path, (bin / "tresk").string(), "run", "true"}, {.program = "/usr/bin/env"});
  EXPECT_EQ(res.status, 7) << res.err;
  EXPECT_EQ(read_file(record), "beside\n[true]\nMARK=\n");

  // None anywhere.
  res = run(home, {"run", "true"}, {.env = {"PATH=" + home.dir().string()}});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: could not exec tresk-exec: No such file or directory\n");
}

// ---------------------------------------------------------------------------
// Offline: no socket, the vault file itself.

class OfflineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto init = tresk({"init"});
    ASSERT_EQ(init.status, 0) << init.err;
  }
  Result tresk(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    return run(home_, std::move(args), {.env = {kPass}, .input = std::move(input)});
  }
  TempHome home_;
};

TEST_F(OfflineTest, AddListGetRotateHistoryAndTrash) {
  auto res = tresk({"add", "API", "--kind", "api-key", "--scope", "work", "--purpose", "billing"}, "first\n");
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "Stored 'API' (local vault — daemon not running).\n");
  res = tresk({"add", "OTHER", "--kind", "password"}, "it's\n");
  ASSERT_EQ(res.status, 0) << res.err;
  res = tresk({"list", "--scope", "work"});
  EXPECT_EQ(res.out, "API                      ApiKey  [work]  — billing\n");
  res = tresk({"list"});
  EXPECT_EQ(res.out, "API                      ApiKey  [work]  — billing\nOTHER                    Password\n");

  // get: a pipe is refused unless forced, and forcing needs a terminal.
  {
    PtySession get(home_, {"get", "OTHER", "--to", "env"}, {kPass});
    EXPECT_EQ(get.wait(), 0);
    EXPECT_TRUE(has(get.transcript(), "export TR_OTHER='it'\\''s'")) << get.transcript();
  }

  res = tresk({"rotate", "API"}, "second");
  EXPECT_EQ(res.out, "Rotated 'API' (local vault — daemon not running).\n");
  res = tresk({"history", "API"});
  EXPECT_TRUE(has(res.out, "API: 1 previous value(s), most recent first\n")) << res.out;
  res = tresk({"history", "OTHER"});
  EXPECT_EQ(res.out, "OTHER: no previous values.\n");
  res = tresk({"history", "restore", "API", "0"});
  EXPECT_TRUE(has(res.out, "Restored previous value #0 of 'API'.\n")) << res.err;
  {
    PtySession get(home_, {"get", "API"}, {kPass});
    EXPECT_EQ(get.wait(), 0);
    EXPECT_TRUE(has(get.transcript(), "first")) << get.transcript();
  }

  res = tresk({"delete", "OTHER"});
  EXPECT_EQ(res.out, "Soft-deleted 'OTHER' (30-day grace, local vault).\n");
  res = tresk({"trash"});
  EXPECT_TRUE(res.out.starts_with("OTHER                    deleted=")) << res.out;
  res = tresk({"restore", "OTHER"});
  EXPECT_EQ(res.out, "Restored 'OTHER' (local vault).\n");
  res = tresk({"trash"});
  EXPECT_EQ(res.out, "(trash empty)\n");

  res = tresk({"merge", "OTHER", "into", "API.password"});
  EXPECT_EQ(res.status, 0) << res.err;
  res = tresk({"field", "ls", "API"});
  EXPECT_EQ(res.out, "API  (API key)\n  (primary)            value      API key / secret\n"
                     "  password             text       \n");
}

TEST_F(OfflineTest, AddNonUtf8FromAFileAndRefuseToPrintIt) {
  const auto file = home_.dir() / "value.bin";
  write_file(file, std::string("\xff\xfe", 2));
  auto res = run(home_, {"add", "BIN"}, {.env = {kPass}, .input = read_file(file)});
  ASSERT_EQ(res.status, 0) << res.err;
  PtySession get(home_, {"get", "BIN"}, {kPass});
  EXPECT_EQ(get.wait(), 1);
  EXPECT_TRUE(has(get.transcript(), "error: secret value is not valid UTF-8; use --to file when available"))
      << get.transcript();
}

TEST_F(OfflineTest, AddOnATerminalPromptsForRequiredFieldsAndPromotes) {
  {
    PtySession add(home_, {"add", "SITE", "--kind", "password", "--field", "email"}, {kPass});
    ASSERT_TRUE(add.expect("Value (input hidden): "));
    ASSERT_TRUE(add.echo_turned_off());
    add.send("hunter2\n");
    ASSERT_TRUE(add.expect("email (blank to skip): "));
    add.send("  me@example.com  \n");
    EXPECT_EQ(add.wait(), 0);
    EXPECT_TRUE(has(add.transcript(),
                    "Stored 'SITE' (local vault — daemon not running).\r\n"
                    "  1 field(s) stored — use {{SITE.<slug>}} to reference one.\r\n"
                    "  Typed as `login` because it carries an identity.\r\n"))
        << add.transcript();
    EXPECT_FALSE(has(add.transcript(), "hunter2"));
    EXPECT_FALSE(has(add.transcript(), "me@example.com"));
  }
  {
    PtySession add(home_, {"add", "CARD", "--kind", "login"}, {kPass});
    ASSERT_TRUE(add.expect("Value (input hidden): "));
    add.send("pw\n");
    ASSERT_TRUE(add.expect("Username / email (blank to skip): "));
    add.send("\n");
    EXPECT_EQ(add.wait(), 0);
    EXPECT_TRUE(has(add.transcript(), "Stored 'CARD' (local vault — daemon not running).\r\n"));
    EXPECT_FALSE(has(add.transcript(), "field(s) stored"));
  }
  const auto ls = tresk({"field", "ls", "SITE"});
  EXPECT_EQ(ls.out, "SITE  (Login)\n  (primary)            value      Password\n"
                    "  email                text       \n\n"
                    "  Missing for a `Login`: username\n  Add one with: tresk field set SITE username\n");
  const auto list = tresk({"list"});
  EXPECT_EQ(list.out, "SITE                     Login\nCARD                     Login\n");
}

TEST_F(OfflineTest, PurgeAsksForTheNameOnATerminal) {
  ASSERT_EQ(tresk({"add", "GONE"}, "v").status, 0);
  ASSERT_EQ(tresk({"delete", "GONE"}).status, 0);
  {
    PtySession purge(home_, {"delete", "GONE", "--purge"}, {kPass});
    ASSERT_TRUE(purge.expect("Type the name to confirm, or Ctrl-C to abort:"));
    ASSERT_TRUE(purge.expect("> "));
    purge.send("gone\n");
    EXPECT_EQ(purge.wait(), 1);
    EXPECT_TRUE(has(purge.transcript(), "error: confirmation mismatch (typed 'gone', expected 'GONE') — nothing purged"))
        << purge.transcript();
  }
  {
    PtySession purge(home_, {"delete", "GONE", "--purge"}, {kPass});
    ASSERT_TRUE(purge.expect("> "));
    purge.send("  GONE \n");
    EXPECT_EQ(purge.wait(), 0);
    EXPECT_TRUE(has(purge.transcript(), "Purged 'GONE' permanently (local vault).")) << purge.transcript();
  }
  EXPECT_EQ(tresk({"trash"}).out, "(trash empty)\n");
}

// `--purge` of a live secret skips the trash, as its help says: the one
// confirmed step removes it for good.
TEST_F(OfflineTest, PurgeOfALiveSecretNeedsNoTrashFirst) {
  ASSERT_EQ(tresk({"add", "LIVE"}, "v").status, 0);
  ASSERT_EQ(tresk({"add", "KEEP"}, "k").status, 0);
  {
    PtySession purge(home_, {"delete", "LIVE", "--purge"}, {kPass});
    ASSERT_TRUE(purge.expect("Permanently purge 'LIVE'?"));
    ASSERT_TRUE(purge.expect("> "));
    purge.send("LIVE\n");
    EXPECT_EQ(purge.wait(), 0) << purge.transcript();
    EXPECT_TRUE(has(purge.transcript(), "Purged 'LIVE' permanently (local vault).")) << purge.transcript();
  }
  EXPECT_EQ(tresk({"list"}).out, "KEEP                     Generic\n");
  EXPECT_EQ(tresk({"trash"}).out, "(trash empty)\n");
  // The name is free again.
  EXPECT_EQ(tresk({"add", "LIVE"}, "again").status, 0);

  PtySession missing(home_, {"delete", "NEVER", "--purge"}, {kPass});
  ASSERT_TRUE(missing.expect("> "));
  missing.send("NEVER\n");
  EXPECT_EQ(missing.wait(), 1);
  EXPECT_TRUE(has(missing.transcript(), "error: secret not found: NEVER")) << missing.transcript();
}

// A view-protected secret is used, never shown: the file read without a
// daemon follows the daemon's rule.
TEST_F(OfflineTest, GetOfAViewProtectedSecretIsRefused) {
  ASSERT_EQ(tresk({"add", "HIDDEN"}, "never-shown-value").status, 0);
  {
    auto vault = vault::Vault::open(home_.vault(), base::to_secret_bytes("correct horse"));
    ASSERT_TRUE(vault) << vault.error().message();
    ASSERT_TRUE(vault->set_never_reveal("HIDDEN", true));
  }
  for (const char* to : {"stdout", "env"}) {
    PtySession get(home_, {"get", "HIDDEN", "--to", to}, {kPass});
    EXPECT_EQ(get.wait(), 1) << to;
    EXPECT_TRUE(has(get.transcript(), "error: " + std::string(proto::ipc::kViewProtected))) << get.transcript();
    EXPECT_FALSE(has(get.transcript(), "never-shown-value")) << to;
  }
}

// Names and purposes come back from the vault file as they were stored;
// printed, their control characters are escaped.
TEST_F(OfflineTest, TextFromTheVaultCannotDriveTheTerminal) {
  const std::string name = "\x1b]52;c;cHduZWQ=\x07" "EVIL\r\x1b[2KOK";
  const std::string shown = "\\x1b]52;c;cHduZWQ=\\x07EVIL\\r\\x1b[2KOK";
  auto res = tresk({"add", name, "--purpose", "first\nforged line"}, "v");
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "Stored '" + shown + "' (local vault — daemon not running).\n");
  res = tresk({"list"});
  EXPECT_EQ(res.out, shown + " Generic  — first\\nforged line\n");
  res = tresk({"get", "\x1b[2Jgone"});
  EXPECT_EQ(res.status, 1);
  EXPECT_TRUE(has(res.err, "\\x1b[2Jgone")) << res.err;
  for (const auto& text : {res.out, res.err, tresk({"list"}).out, tresk({"delete", name}).out}) {
    EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << text;
  }
}

// A passphrase typed on the command line is gone from the process's
// arguments while the command still runs with it.
TEST_F(OfflineTest, APassphraseOnTheCommandLineLeavesTheArguments) {
  const std::vector<std::vector<std::string>> forms{{"--passphrase", "correct horse", "add", "FIRST"},
                                                    {"add", "--passphrase=correct horse", "SECOND"}};
  for (const auto& args : forms) {
    PtySession add(home_, args);
    ASSERT_TRUE(add.expect("Value (input hidden): ")) << add.transcript();
    const std::string cmdline = read_file("/proc/" + std::to_string(add.pid()) + "/cmdline");
    EXPECT_TRUE(has(cmdline, std::string("add\0", 4))) << args.back();
    EXPECT_FALSE(has(cmdline, "correct")) << args.back();
    EXPECT_FALSE(has(cmdline, "horse")) << args.back();
    add.send("v\n");
    EXPECT_EQ(add.wait(), 0) << add.transcript();
  }
  EXPECT_EQ(tresk({"list"}).out, "FIRST                    Generic\nSECOND                   Generic\n");
}

// Before `tresk init` there is nothing to unlock: the tool says where it
// looked and what makes a vault, before it asks for anything.
TEST(SecretsNoVault, CommandsBeforeInitNameTheFileAndInit) {
  TempHome home;
  const std::string expected = "error: no vault at " + home.vault().string() +
                               "; run `tresk init` to create one, or point --vault (or TRESK_VAULT_PATH) at an "
                               "existing vault\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"trash"}, {"delete", "X"}}) {
    const Result r = run(home, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, expected) << args[0];
  }
  const fs::path elsewhere = home.dir() / "nowhere" / "v.tresk";
  const Result r = run(home, {"--vault", elsewhere.string(), "list"}, {.env = {kPass}});
  EXPECT_TRUE(r.err.starts_with("error: no vault at " + elsewhere.string() + "; run `tresk init`")) << r.err;
  EXPECT_FALSE(fs::exists(home.tresk_dir()));
}

}  // namespace
}  // namespace tresk::cli::e2e
