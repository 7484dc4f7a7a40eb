/*
 * Pins down the helpers behind the secret commands by comparing their results with exact values:
 * planned fields, requests in wire form, patches, and the messages shown to the user. The tests
 * share no state, and one of them touches the disk, inside its own temporary directory. Two local
 * helpers do the repeated work: one cuts the method object out of a serialized request, the other
 * unwraps a field plan and reports its error. Larger groups run as tables whose rows hold an input
 * and the expected text. Since texts are compared character by character, a change of wording,
 * spacing or JSON member order has to be made here as well.
 */
#include "tresk/cli/secret_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/proto/wire/client_codec.hpp"

namespace tresk::cli {
namespace {

using proto::FieldKind;
using proto::SecretKind;

// The method part of the request as the client writes it.
std::string wire(const proto::ipc::Method& method) {
  // The view below points into this object, so it has to stay alive until the result has been
  // copied into a string.
  const auto text = proto::ipc::write_request("id", method);
  const std::string_view v = text.view();
  // Searching with the opening brace finds the envelope's member and passes over the inner
  // "method":"list", whose value is a string.
  const auto at = v.find("\"method\":{");
  // The search text is 10 characters long, so at + 9 lands on the brace itself. From there size -
  // at - 9 characters remain, and taking one fewer drops the brace that closes the envelope. This
  // works only while the method is the last member of the request.
  return std::string(v.substr(at + 9, v.size() - at - 10));
}

// A failed plan is recorded as a test failure with its message and then turns into an empty
// vector, so the calling test goes on instead of throwing on a missing value.
std::vector<PlannedField> plan(SecretKind kind, std::vector<std::string> fields, bool interactive = false) {
  auto p = plan_add_fields(kind, fields, interactive);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p.value_or(std::vector<PlannedField>{});
}

// In the expected rows the second text is the label to show, and the third is set only when the
// user typed a label.
TEST(AddPlan, FieldTextsSplitAtTheFirstTwoColons) {
  // A bare slug borrows its label from the Login template, but the kind stays Text because none
  // was typed.
  EXPECT_EQ(plan(SecretKind::Login, {"otp"}),
            (std::vector<PlannedField>{{"otp", "2FA secret (TOTP)", std::nullopt, FieldKind::Text}}));
  // Here the slug is otp, the kind totp and the label "2FA seed"; the typed label replaces the
  // template's.
  EXPECT_EQ(plan(SecretKind::Login, {"otp:totp:2FA seed"}),
            (std::vector<PlannedField>{{"otp", "2FA seed", "2FA seed", FieldKind::Totp}}));
  // Only two colons separate, so the third one stays inside the label and gives "a:b".
  EXPECT_EQ(plan(SecretKind::Generic, {"note:note:a:b"}),
            (std::vector<PlannedField>{{"note", "a:b", "a:b", FieldKind::Note}}));
  // Empty kind and label parts count as not given: the kind falls back to Text and the shown label
  // to the slug.
  EXPECT_EQ(plan(SecretKind::Generic, {"user::"}),
            (std::vector<PlannedField>{{"user", "user", std::nullopt, FieldKind::Text}}));
  // Blanks around each of the three parts are trimmed, while the one inside "Main host" stays.
  EXPECT_EQ(plan(SecretKind::Generic, {" host : url : Main host "}),
            (std::vector<PlannedField>{{"host", "Main host", "Main host", FieldKind::Url}}));
  // The first occurrence of a slug wins.
  EXPECT_EQ(plan(SecretKind::Generic, {"username", "username:email"}),
            (std::vector<PlannedField>{{"username", "username", std::nullopt, FieldKind::Text}}));
}

TEST(AddPlan, BadFieldTextsFailWithTheirMessages) {
  const std::vector<std::string> no_slug{":text"};
  auto r = plan_add_fields(SecretKind::Generic, no_slug, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "--field needs a slug, e.g. --field username");
  // The kind is trimmed before it is looked up and quoted, and the lookup is case-sensitive, so
  // TEXT is refused. The message repeats the argument untrimmed, which is why two spaces stand
  // before the list of kinds.
  const std::vector<std::string> upper{"x: TEXT "};
  r = plan_add_fields(SecretKind::Generic, upper, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "unknown field kind 'TEXT' in --field x: TEXT  (text|password|otp|url|note|totp|email|phone|date)");
}

// The last argument says whether the user can be prompted. Without a terminal nobody could answer,
// so the plan holds just the fields that were asked for, here none.
TEST(AddPlan, RequiredTemplateFieldsOnlyOnATerminal) {
  EXPECT_TRUE(plan(SecretKind::Login, {}, false).empty());
  EXPECT_EQ(plan(SecretKind::Login, {}, true),
            (std::vector<PlannedField>{{"username", "Username / email", std::nullopt, FieldKind::Text}}));
  // The typed cvv comes first and is not added a second time; the remaining required fields follow
  // with the template's own kinds, such as Date for the expiration.
  EXPECT_EQ(plan(SecretKind::CreditCard, {"cvv"}, true),
            (std::vector<PlannedField>{{"cvv", "CVV", std::nullopt, FieldKind::Text},
                                       {"cardholder", "Cardholder", std::nullopt, FieldKind::Text},
                                       {"expiration", "Expiration (MM/YY)", std::nullopt, FieldKind::Date}}));
  EXPECT_TRUE(plan(SecretKind::ApiKey, {}, true).empty());
}

// Password and Generic become Login when a field has the slug email or username. The match is
// case-sensitive, so "Username" changes nothing, and a more specific kind such as ApiKey keeps its
// type even with an email field.
TEST(AddPlan, PromotionNeedsAnIdentityWithAValue) {
  auto field_spec = [](std::string slug) { return proto::FieldSpec{std::move(slug), FieldKind::Text, {}, {}}; };
  const std::vector<proto::FieldSpec> email{field_spec("email")};
  const std::vector<proto::FieldSpec> upper{field_spec("Username")};
  EXPECT_EQ(promote_kind(SecretKind::Password, email), SecretKind::Login);
  EXPECT_EQ(promote_kind(SecretKind::Generic, std::vector<proto::FieldSpec>{field_spec("username")}), SecretKind::Login);
  EXPECT_EQ(promote_kind(SecretKind::Generic, upper), SecretKind::Generic);
  EXPECT_EQ(promote_kind(SecretKind::Password, {}), SecretKind::Password);
  EXPECT_EQ(promote_kind(SecretKind::ApiKey, email), SecretKind::ApiKey);
}

TEST(AddPlan, Confirmation) {
  // The arguments after the name are: stored through the daemon, number of fields, and whether the
  // kind was promoted. A count of 0 leaves out the field line, as the next case shows.
  EXPECT_EQ(add_confirmation("X", true, 2, false),
            "Stored 'X' via daemon.\n  2 field(s) stored — use {{X.<slug>}} to reference one.\n");
  EXPECT_EQ(add_confirmation("X", false, 0, true),
            "Stored 'X' (local vault — daemon not running).\n  Typed as `login` because it carries an identity.\n");
}

TEST(Get, ShellEscape) {
  // Within single quotes a shell has no escape, so a quote is written by closing the string,
  // adding an escaped quote and opening it again: it's becomes 'it'\''s'.
  EXPECT_EQ(shell_escape("it's"), "'it'\\''s'");
  // Empty text still has to be quoted, or the shell would see no word at all.
  EXPECT_EQ(shell_escape(""), "''");
  // Dollar signs and double quotes have no meaning inside single quotes and pass through
  // unchanged.
  EXPECT_EQ(shell_escape("a b$c\"d"), "'a b$c\"d'");
  EXPECT_EQ(env_export_line("X", "it's").view(), "export TR_X='it'\\''s'");
}

// Filters that were not set are written as null, not left out, and the scope stands beside the
// filter object, not inside it.
TEST(Requests, ListCarriesTheFiltersAndTheCliRole) {
  List l;
  l.scope = "work";
  l.provider = "Stripe";
  l.env = proto::SecretEnv::Prod;
  EXPECT_EQ(wire(list_request(l)),
            R"({"method":"list","role":"cli","scope":"work","cwd":null,"project_only":false,)"
            R"("filter":{"provider":"Stripe","project":null,"client":null,"env":"prod","tier":null}})");
}

TEST(Requests, MetadataCommandsCheckTheirArgumentsFirst) {
  // One table covers both outcomes: a row holds either a request or an error, and the text is
  // compared with whichever is there.
  struct Case {
    std::expected<proto::ipc::Method, base::Error> request;
    std::string expected;  // the wire form, or the error text
  };
  Tag tag{"K", {}, {}};
  Tag tags{"K", {"Prod", "ci"}, {"old"}};
  Note clear_note{"K", std::nullopt, true};
  // A text together with the clear flag is not refused here; both go into the request as given.
  Note both{"K", "hello", true};
  Env staging{"K", proto::SecretEnv::Staging, false};
  Tier no_tier{"K", std::nullopt, false};
  Purpose purpose{"K", "billing", false};
  Scope scope_clear{"K", std::nullopt, true};
  // Zero days is a value of its own and is sent on as interval_days 0. Only a missing number
  // without the clear flag, as in the next line, is an error.
  Rotation zero{"K", 0u, false};
  Rotation none{"K", std::nullopt, false};
  // Tags, notes, env and tier travel as update_metadata, purpose and scope as update_basics, and
  // the rotation as set_rotation. The members a command does not concern are still written, as
  // null, false or an empty list.
  const std::vector<Case> cases{
      {metadata_request(tag), "pass at least one --add or --remove"},
      {metadata_request(tags),
       R"({"method":"update_metadata","name":"K","add_tags":["Prod","ci"],"remove_tags":["old"],"notes":null,)"
       R"("clear_notes":false,"env":null,"clear_env":false,"tier":null,"clear_tier":false,)"
       R"("clear_expires_at":false,"role":"cli"})"},
      {metadata_request(clear_note),
       R"({"method":"update_metadata","name":"K","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":true,)"
       R"("env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,)"
       R"("role":"cli"})"},
      {metadata_request(both),
       R"({"method":"update_metadata","name":"K","add_tags":[],"remove_tags":[],"notes":"hello","clear_notes":true,)"
       R"("env":null,"clear_env":false,"tier":null,"clear_tier":false,"clear_expires_at":false,)"
       R"("role":"cli"})"},
      {metadata_request(staging),
       R"({"method":"update_metadata","name":"K","add_tags":[],"remove_tags":[],"notes":null,"clear_notes":false,)"
       R"("env":"staging","clear_env":false,"tier":null,"clear_tier":false,)"
       R"("clear_expires_at":false,"role":"cli"})"},
      {metadata_request(no_tier), "pass one of free/test/paid or --clear"},
      {metadata_request(Note{"K", std::nullopt, false}), "pass either a note text or --clear"},
      {metadata_request(Purpose{"K", std::nullopt, false}), "pass either a purpose text or --clear"},
      {metadata_request(Scope{"K", std::nullopt, false}), "pass either a scope text or --clear"},
      {metadata_request(Env{"K", std::nullopt, false}), "pass one of dev/staging/prod or --clear"},
      {metadata_request(purpose),
       R"({"method":"update_basics","name":"K","purpose":"billing","clear_purpose":false,"scope":null,)"
       R"("clear_scope":false})"},
      {metadata_request(scope_clear),
       R"({"method":"update_basics","name":"K","purpose":null,"clear_purpose":false,"scope":null,)"
       R"("clear_scope":true})"},
      {metadata_request(zero), R"({"method":"set_rotation","name":"K","interval_days":0,"clear":false})"},
      {metadata_request(none), "pass a rotation cadence in days, or --clear"},
  };
  // A row that ends in the wrong outcome fails too, because JSON is then compared with an error
  // message or the other way round.
  for (const auto& c : cases) {
    if (c.request) {
      EXPECT_EQ(wire(*c.request), c.expected);
    } else {
      EXPECT_EQ(c.request.error().message(), c.expected);
    }
  }
}

TEST(Requests, InventoryUsageAndLinkPatches) {
  Inventory only_owner;
  only_owner.name = "K";
  // A clear flag alone is already a change, whereas a patch built from nothing but the name is a
  // no-op.
  only_owner.clear_owner = true;
  EXPECT_FALSE(inventory_patch(only_owner).is_noop());
  EXPECT_TRUE(inventory_patch(Inventory{.name = "K"}).is_noop());
  Inventory some{.name = "K", .provider = "Stripe", .account = "acct_1", .runbook = "https://r"};
  const auto p = inventory_patch(some);
  EXPECT_EQ(p.provider, "Stripe");
  EXPECT_EQ(p.provider_account, "acct_1");
  EXPECT_EQ(p.runbook_url, "https://r");

  Usage remove{"K", "Vercel", "Shop", "prj_1", "https://u", "Production", true};
  const auto removed = usage_patch(remove);
  // A usage is removed by a key made of platform, project id and environment, with the platform
  // and environment in lower case: Vercel, prj_1 and Production give vercel:prj_1:production. The
  // project name and the URL take no part in it.
  EXPECT_EQ(removed.remove_usage_keys, std::vector<std::string>{"vercel:prj_1:production"});
  EXPECT_TRUE(removed.add_usages.empty());
  // The same record with the flag turned off is added instead, and there the platform keeps its
  // spelling.
  remove.remove = false;
  const auto added = usage_patch(remove);
  ASSERT_EQ(added.add_usages.size(), 1u);
  EXPECT_EQ(added.add_usages[0].platform, "Vercel");
  EXPECT_EQ(added.add_usages[0].url, "https://u");
  EXPECT_TRUE(added.remove_usage_keys.empty());

  Link no_url{"K", "logs", std::nullopt, false};
  auto l = link_patch(no_url);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "--url is required unless --remove");
  // Removal goes by the label alone, so a URL given along with it is ignored.
  Link drop{"K", "logs", "https://ignored", true};
  l = link_patch(drop);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->remove_link_labels, std::vector<std::string>{"logs"});
  EXPECT_TRUE(l->add_links.empty());
}

TEST(Requests, AclAndApproveTerms) {
  // Clearing wins over the listed paths and yields an empty list, which stands for no restriction.
  Acl clear{"K", {"/a", "/b"}, true};
  EXPECT_EQ(acl_paths(clear).value(), std::vector<std::string>{});
  // An empty list without the clear flag is an error, so that forgetting the paths does not lift
  // the restriction by accident.
  Acl nothing{"K", {}, false};
  EXPECT_EQ(acl_paths(nothing).error().message(), "pass at least one --allow-path, or --clear to remove restrictions");
  // The tilde is passed on as typed; it is not expanded at this stage.
  Acl two{"K", {"~/a", "/b"}, false};
  EXPECT_EQ(acl_paths(two).value(), (std::vector<std::string>{"~/a", "/b"}));

  // Without a duration the term is 900 seconds, and the single-use flag overrides a duration, as
  // the third case shows.
  EXPECT_EQ(approve_term(Approve{"K", false, std::nullopt, std::nullopt}), "for 900s");
  EXPECT_EQ(approve_term(Approve{"K", false, 60, std::nullopt}), "for 60s");
  EXPECT_EQ(approve_term(Approve{"K", true, 60, std::nullopt}), "for a single resolve");

  EXPECT_EQ(approval_confirmation("K", proto::ApprovalMode::Ask),
            "✓ 'K' approval = Ask — now requires `tresk approve` before an agent can resolve it.\n");
  EXPECT_EQ(acl_confirmation("K", {}), "✓ 'K' has no project restriction (any session may use it).\n");
  const std::vector<std::string> paths{"/home/u/a", "/b"};
  EXPECT_EQ(acl_confirmation("K", paths),
            "✓ 'K' is restricted to:\n    /home/u/a\n    /b\n"
            "  Agents resolve it only from sessions rooted in these directories.\n");
}

TEST(Requests, MergeTargetSplitsAtTheFirstDot) {
  EXPECT_EQ(split_merge_target("B").error().message(),
            "destination must be TARGET.field, e.g. NAMECOM_API_TOKEN.username");
  // Only the first dot separates, so the field part may contain dots itself: "B.user.name" is
  // field "user.name" of B.
  const auto t = split_merge_target("B.user.name").value();
  EXPECT_EQ(t.name, "B");
  EXPECT_EQ(t.field, "user.name");
  Merge keep{"A", "into", "B.username", std::nullopt, FieldKind::Text, std::nullopt, false};
  EXPECT_EQ(merge_confirmation(keep, {"B", "username"}),
            "Merged 'A' into 'B.username'.\n  Reference it as {{B.username}}.\n"
            "  'A' kept, so any existing {{A}} still resolves.\n");
  // Consuming the source changes the closing line, so the search looks for that line alone.
  keep.consume = true;
  EXPECT_NE(merge_confirmation(keep, {"B", "username"}).find("  'A' moved to the trash — `tresk restore A` undoes that.\n"),
            std::string::npos);
}

TEST(MigrateInventory, ScopeTable) {
  // A row has three possible outcomes: line and patch for a scope that was understood, a line
  // without a patch for one that was not, and neither for a blank scope.
  struct Case {
    std::string scope;
    std::optional<std::string> line;  // nullopt: passed over
    std::optional<proto::InventoryPatch> patch;
  };
  auto patch = [](std::optional<std::string> provider, std::optional<std::string> project,
                  std::optional<std::string> account) {
    proto::InventoryPatch p;
    p.provider = std::move(provider);
    p.project = std::move(project);
    p.provider_account = std::move(account);
    return p;
  };
  // Providers are put in lower case and blanks after the colon are trimmed. A project ref in
  // parentheses becomes the account, but is dropped if the closing parenthesis is missing. What
  // follows github: is an account, not a project, and a scope without a colon is taken as a
  // project name.
  const std::vector<Case> cases{
      {"railway: api", "  fill  S                            scope 'railway: api' → provider=railway project=api\n",
       patch("railway", "api", {})},
      {"Stripe:billing", "  fill  S                            scope 'Stripe:billing' → provider=stripe project=billing\n",
       patch("stripe", "billing", {})},
      {"supabase:shop (project ref abc123)",
       "  fill  S                            scope 'supabase:shop (project ref abc123)' → provider=supabase "
       "project=shop account=abc123\n",
       patch("supabase", "shop", "abc123")},
      {"supabase:shop (project ref abc",
       "  fill  S                            scope 'supabase:shop (project ref abc' → provider=supabase project=shop\n",
       patch("supabase", "shop", {})},
      {"github:org/repo", "  fill  S                            scope 'github:org/repo' → provider=github account=org/repo\n",
       patch("github", {}, "org/repo")},
      {"billing-api", "  fill  S                            scope 'billing-api' → project=billing-api\n",
       patch({}, "billing-api", {})},
      {"project:", "  skip  S                            scope 'project:' (unrecognized)\n", std::nullopt},
      {"foo:bar", "  skip  S                            scope 'foo:bar' (unrecognized)\n", std::nullopt},
      {"   ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    proto::SecretMeta m;
    m.name = "S";
    m.scope = c.scope;
    const auto step = plan_migration(m);
    if (!c.line) {
      EXPECT_FALSE(step) << c.scope;
      continue;
    }
    ASSERT_TRUE(step) << c.scope;
    EXPECT_EQ(step->line, *c.line);
    EXPECT_EQ(step->patch, c.patch) << c.scope;
    // Holds for this table because its secrets start with no inventory at all. When the inventory
    // is filled already, a step can lack a patch without being unrecognized, as the next test
    // shows.
    EXPECT_EQ(step->unrecognized, !c.patch) << c.scope;
  }
  proto::SecretMeta absent;
  absent.name = "S";
  EXPECT_FALSE(plan_migration(absent));
}

TEST(MigrateInventory, FillsOnlyWhatIsAbsent) {
  proto::SecretMeta m;
  m.name = "S";
  m.scope = "railway:api";
  m.inventory.provider = "railway";
  m.inventory.project = "";  // present though empty: counts as set
  // The scope is understood but both targets are taken, so a step comes back with an empty line
  // and no patch, which is different from no step at all.
  const auto step = plan_migration(m);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->line, "");
  EXPECT_FALSE(step->patch);
  EXPECT_FALSE(step->unrecognized);

  // The dry run reports the second argument, the planned count of 6; the applied run reports the
  // third, the 5 that were written.
  EXPECT_EQ(migration_summary(false, 6, 0, 2),
            "6 secret(s) would be updated; 2 unrecognized scope(s) skipped. Re-run with --apply to write.\n");
  EXPECT_EQ(migration_summary(true, 6, 5, 2), "Applied inventory to 5 secret(s); 2 unrecognized scope(s) skipped.\n");
}

TEST(RunCapture, ExecProgramPrefersTheOneBesideTheTool) {
  base::testing::TempDir dir;
  // With no such file beside the tool, the bare program name is returned.
  EXPECT_EQ(exec_program(dir.path() / "tresk"), "tresk-exec");
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // next call. It is not made executable, so its presence is enough for it to be chosen.
  std::ofstream(dir.path() / "tresk-exec") << "#!/bin/sh\n";
  EXPECT_EQ(exec_program(dir.path() / "tresk"), (dir.path() / "tresk-exec").string());
}

TEST(Render, PathsAndConfirmation) {
  EXPECT_EQ(absolute_text("t.tpl", "/work"), "/work/t.tpl");
  EXPECT_EQ(absolute_text("/etc/t.tpl", "/work"), "/etc/t.tpl");
  // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, encoded as ef bf bd, so the
  // path can be carried as valid text.
  EXPECT_EQ(absolute_text(std::string("a\xff"), "/w"), "/w/a\xef\xbf\xbd");
  proto::ipc::result::Rendered r{"/w/.env", {"A", "B"}, true};
  EXPECT_EQ(render_confirmation(r),
            "✓ Rendered 2 secret(s) into /w/.env (added to .gitignore)\n"
            "  Agents are blocked from reading it back. Delete it when the tool no longer needs it.\n");
  r.gitignored = false;
  const auto text = render_confirmation(r);
  // Only the first line depends on the flag, so the text is cut just after its first newline
  // before comparing.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "✓ Rendered 2 secret(s) into /w/.env\n");
}

TEST(BreachCheck, NoticeNamesTheRangeService) {
  // The host is an argument, so the notice names the server it is given. A SHA-1 has 40 hex
  // characters, of which the notice says 5 are sent.
  EXPECT_EQ(breach_notice("api.pwnedpasswords.com"),
            "Sending the first 5 hex characters of each password's SHA-1 to api.pwnedpasswords.com (nothing else "
            "leaves this machine)…\n");
}

}  // namespace
}  // namespace tresk::cli
