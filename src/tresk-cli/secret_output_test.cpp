/*
 * Checks the text that the secret formatters return, mostly by comparing whole strings, so
 * padding, punctuation, line order and final newlines are part of what is tested. A typical test
 * builds records in memory, fills only the members it cares about and hands them to one formatter.
 * One test goes further and sends a list through write_shown to a temporary file, then reads the
 * bytes back. The tests share no state; what they have in common is a small builder for metadata
 * records.
 */
#include "tresk/cli/secret_output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tresk/base/normalize.hpp"
#include "tresk/base/terminal_text.hpp"

namespace tresk::cli {
namespace {

// Leaves everything but name, kind and creation time at its default, so an optional part shows up
// in the output only when the test sets it. The fixed time keeps the "created:" line predictable.
proto::SecretMeta meta(std::string name, proto::SecretKind kind = proto::SecretKind::ApiKey) {
  proto::SecretMeta m;
  m.name = std::move(name);
  m.kind = kind;
  m.created_at = "2025-01-02T03:04:05Z";
  return m;
}

// The name column is 24 characters wide and is followed by one space. STRIPE_KEY has 10 characters
// and gets 14 of padding, while the 31-character name is printed whole with just the separating
// space. A row without scope or purpose ends right after its kind, with no trailing blanks.
TEST(SecretOutput, ListRowsPadNamesAndShowScopeAndPurpose) {
  std::vector<proto::SecretMeta> rows{meta("STRIPE_KEY"), meta("A_VERY_LONG_SECRET_NAME_OVER_24", proto::SecretKind::CreditCard),
                                      meta("DB", proto::SecretKind::Database)};
  rows[0].scope = "work";
  rows[0].purpose = "billing";
  rows[2].purpose = "main db";
  EXPECT_EQ(format_list(rows).view(),
            "STRIPE_KEY               ApiKey  [work]  — billing\n"
            "A_VERY_LONG_SECRET_NAME_OVER_24 CreditCard\n"
            "DB                       Database  — main db\n");
  EXPECT_EQ(format_list({}).view(), "(empty)\n");
  // Controls are shown escaped, and the name is padded by the characters
  // shown, not by its bytes.
  std::vector<proto::SecretMeta> odd{meta("CL\xc3\x89\x1b")};
  odd[0].scope = "a\nb";
  odd[0].purpose = "x\ry";
  // The name shows as C, L, É and the four characters of \x1b, which makes 7, so 24 - 7 = 17
  // spaces follow.
  EXPECT_EQ(format_list(odd).view(), "CL\xc3\x89\\x1b" + std::string(17, ' ') + " ApiKey  [a\\nb]  — x\\ry\n");
}

// What `list` writes reaches the descriptor with every control, escape
// sequence and ill-formed byte of a name, scope or description made visible,
// written once: the text is what the escaper would leave unchanged, and
// each hostile cell shows in its escaped form.
TEST(SecretOutput, ListTableReachesTheDescriptorEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The explicit length 5 keeps the embedded NUL, which would otherwise end the string. The C1
  // literal is split in two because a hex escape would take the digits 31 as its own. The last
  // case is well-formed non-ASCII text and must come through unchanged.
  const Case cases[] = {
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                  // clear the screen
      {"\x1b]52;c;c2VjcmV0\a", "\\x1b]52;c;c2VjcmV0\\x07"},  // OSC 52: the clipboard
      {"\x1b]8;;http://x\x1b\\link", "\\x1b]8;;http://x\\x1b\\link"},
      {"a\rb\nc\td", "a\\rb\\nc\\td"},  // a line of its own
      {std::string("n\0ul\x7f", 5), "n\\x00ul\\x7f"},
      {"\xc2\x9b" "31m", "\\u{9b}31m"},                       // C1 CSI
      {"bad \xc3", "bad \\xc3"},                              // cut short at the end
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The first row carries the text in all three cells. The second has a plain name and the text
    // only as its purpose, which shows that the row after a hostile one is still laid out
    // normally.
    std::vector<proto::SecretMeta> rows{meta(c.text), meta("B")};
    rows[0].scope = c.text;
    rows[0].purpose = c.text;
    rows[1].purpose = c.text;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_shown(f, format_list(rows)));
    // A stream opened for update needs a repositioning call between writing and reading; this one
    // also returns to the first byte.
    std::rewind(f);
    std::string written;
    char buf[256];
    // Appending by length rather than as a C string keeps any NUL that reached the file, so the
    // comparison below would notice it.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) written.append(buf, n);
    std::fclose(f);
    // Breaks::Keep is needed because the newlines that end the rows belong to the table and must
    // survive this second pass.
    EXPECT_EQ(base::escape_controls(written, base::Breaks::Keep), written);
    const std::size_t count = base::char_count(c.shown);
    // The comparison comes first because the subtraction is unsigned: the link case shows 25
    // characters, and 24 - 25 would wrap to a huge count. The café case has 9 characters in 12
    // bytes and so gets 15 spaces.
    const std::size_t pad = count < 24 ? 24 - count : 0;
    EXPECT_EQ(written, c.shown + std::string(pad, ' ') + " ApiKey  [" + c.shown + "]  — " + c.shown + "\n" + "B" +
                           std::string(23, ' ') + " ApiKey  — " + c.shown + "\n");
  }
}

// These are the names used in the list and describe output. The field listing has its own wording,
// such as "Credit card" where the list prints CreditCard.
TEST(SecretOutput, KindDisplayNamesFollowTheKindOrder) {
  EXPECT_EQ(kind_display_name(proto::SecretKind::ApiKey), "ApiKey");
  EXPECT_EQ(kind_display_name(proto::SecretKind::SshKey), "SshKey");
  EXPECT_EQ(kind_display_name(proto::SecretKind::SecureNote), "SecureNote");
  EXPECT_EQ(kind_display_name(proto::SecretKind::Wifi), "Wifi");
}

// Every value starts in column 12, counted from zero, whatever the length of its label. Members
// left unset produce no line at all rather than an empty one.
TEST(SecretOutput, DescribeBlockListsOnlyPresentLinesInOrder) {
  auto m = meta("DB_PASSWORD", proto::SecretKind::Database);
  m.scope = "railway:api";
  m.env = proto::SecretEnv::Prod;
  m.tier = proto::SecretTier::Paid;
  m.purpose = "primary db";
  m.tags = {"ci", "prod"};
  m.notes = "rotate quarterly";
  m.last_used_at = "2025-02-01T00:00:00Z";
  // The last number is the days remaining. A negative value is printed as its size, so -3 becomes
  // "overdue by 3d".
  m.rotation = proto::RotationSchedule{90, "2025-01-01T00:00:00Z", "2025-04-01T00:00:00Z", -3};
  m.inventory.provider = "railway";
  m.inventory.provider_account = "team_1";
  m.inventory.project_ids = {"p1", "p2"};
  m.inventory.owner = "ops";
  m.inventory.dashboard_url = "https://railway.app";
  // The members are positional: the id goes in parentheses and the environment in brackets. The
  // second entry has only a provider and an address, and its line shows no empty brackets for the
  // rest.
  m.inventory.usages.push_back(proto::UsageRef{"vercel", "shop", "prj_1", std::nullopt, "production", {}, {}});
  m.inventory.usages.push_back(proto::UsageRef{"github", {}, {}, "https://x.dev", {}, {}, {}});
  m.inventory.links.push_back(proto::NamedLink{"logs", "https://logs.dev"});
  EXPECT_EQ(format_secret_meta(m),
            "name:       DB_PASSWORD\n"
            "kind:       Database\n"
            "scope:      railway:api\n"
            "env:        prod\n"
            "tier:       paid\n"
            "purpose:    primary db\n"
            "tags:       ci, prod\n"
            "notes:      rotate quarterly\n"
            "created:    2025-01-02T03:04:05Z\n"
            "last_used:  2025-02-01T00:00:00Z\n"
            "rotation:   every 90d — last 2025-01-01T00:00:00Z — next 2025-04-01T00:00:00Z (overdue by 3d)\n"
            "provider:   railway\n"
            "account:    team_1\n"
            "projects:   2 linked\n"
            "  - p1\n"
            "  - p2\n"
            "owner:      ops\n"
            "dashboard:  https://railway.app\n"
            "usage:      vercel shop (prj_1) [production]\n"
            "usage:      github https://x.dev\n"
            "link:       logs → https://logs.dev\n");
}

TEST(SecretOutput, RotationDueTexts) {
  auto m = meta("K");
  // The dates are deliberately not dates: the wording depends on days_remaining alone, with 0 as
  // today and a positive number as "in Nd".
  m.rotation = proto::RotationSchedule{30, "a", "b", 0};
  EXPECT_NE(format_secret_meta(m).find("(due today)\n"), std::string::npos);
  m.rotation->days_remaining = 12;
  EXPECT_NE(format_secret_meta(m).find("(in 12d)\n"), std::string::npos);
}

TEST(SecretOutput, StatsWithoutThirtyDayCallsIsOneLine) {
  proto::ipc::SecretStats s;
  // A last use is set, yet it is not printed, because zero calls in the 30-day window reduce the
  // output to the single line.
  s.last_resolved_at = "2025-01-01T00:00:00Z";
  EXPECT_EQ(format_secret_stats(s), "usage:      no audited calls in last 30d\n");
  // The counts are ok, denied and error, and the total is their sum: 1 + 2 + 0 = 3 and 5 + 2 + 1 =
  // 8. The tool counts are printed as given, in their given order, and need not add up to that
  // total; here they make 7.
  s.last_7d = {1, 2, 0};
  s.last_30d = {5, 2, 1};
  s.by_tool_30d = {{"resolve", 4}, {"exec", 3}};
  s.last_revealed_at = "2025-01-03T00:00:00Z";
  EXPECT_EQ(format_secret_stats(s),
            "usage 7d:   ok=1, denied=2, error=0 (3 total)\n"
            "usage 30d:  ok=5, denied=2, error=1 (8 total)\n"
            "by tool:    resolve=4, exec=3\n"
            "last use:   2025-01-01T00:00:00Z\n"
            "last show:  2025-01-03T00:00:00Z\n");
}

TEST(SecretOutput, TrashRowsShowQuestionMarksForMissingTimes) {
  std::vector<proto::SecretMeta> rows{meta("OLD")};
  // Only the deletion time is set, so the purge time falls back to a question mark and the row
  // keeps its shape.
  rows[0].deleted_at = "2025-01-01T00:00:00Z";
  EXPECT_EQ(format_trash(rows), "OLD                      deleted=2025-01-01T00:00:00Z  purge_after=?\n");
  EXPECT_EQ(format_trash({}), "(trash empty)\n");
}

TEST(SecretOutput, MergePlans) {
  proto::ipc::MergePlan plan;
  plan.survivor_id = "s1";
  plan.survivor_name = "Acme";
  // A survivor alone is not a plan: with nothing to absorb and nothing already merged, the output
  // is this one line.
  EXPECT_EQ(format_merge_plan(plan, false), "nothing to merge\n");

  // An already merged name is enough to produce the full report, even though no project is left to
  // absorb.
  plan.already_merged = {"Old Acme"};
  EXPECT_EQ(format_merge_plan(plan, false),
            "survivor: Acme (s1)\n"
            "  skip    Old Acme  (already merged)\n"
            "  no secrets are linked to the absorbed projects\n"
            "\n"
            "Preview only — nothing written. Re-run with --apply.\n");

  plan.already_merged.clear();
  // Ids and names are paired by position. With two ids and one name, only Acme Inc with a1 gets a
  // line, and a2 is not printed.
  plan.absorbed_ids = {"a1", "a2"};
  plan.absorbed_names = {"Acme Inc"};  // the shorter list decides
  plan.kept_aliases = {"acme", "acme-inc"};
  plan.affected_secrets = {"K1", "K2"};
  plan.discarded_fields = {"domain"};
  // With the flag set, the closing text reports a finished merge instead of a preview.
  EXPECT_EQ(format_merge_plan(plan, true),
            "survivor: Acme (s1)\n"
            "  absorb  Acme Inc  (a1)\n"
            "  aliases kept on the survivor: acme, acme-inc\n"
            "  2 secret(s) re-linked:\n"
            "    - K1\n"
            "    - K2\n"
            "  fields kept from the survivor (the absorbed value is dropped): domain\n"
            "\n"
            "Merged. The absorbed ids still resolve to the survivor.\n");
}

TEST(SecretOutput, FieldLsPointsOutMissingRequiredFields) {
  // The primary row is present even without sub-fields, and its label follows the kind. The
  // suggested command names the first missing field.
  EXPECT_EQ(format_field_ls("ACME", proto::SecretKind::Login, {}),
            "ACME  (Login)\n"
            "  (primary)            value      Password\n"
            "  (no sub-fields)\n"
            "\n"
            "  Missing for a `Login`: username\n"
            "  Add one with: tresk field set ACME username\n");

  // The cvv is present, so only the other two required fields are reported. Having no label leaves
  // that column blank, but the padding before it stays.
  std::vector<proto::SecretFieldMeta> card{{"cvv", proto::FieldKind::Password, std::nullopt, 0}};
  EXPECT_EQ(format_field_ls("CARD", proto::SecretKind::CreditCard, card),
            "CARD  (Credit card)\n"
            "  (primary)            value      Card number\n"
            "  cvv                  password   \n"
            "\n"
            "  Missing for a `Credit card`: cardholder, expiration\n"
            "  Add one with: tresk field set CARD cardholder\n");

  // Letter case counts: Username does not satisfy username.
  std::vector<proto::SecretFieldMeta> upper{{"Username", proto::FieldKind::Text, "User", 0}};
  EXPECT_NE(format_field_ls("L", proto::SecretKind::Login, upper).find("Missing for a `Login`: username"),
            std::string::npos);

  // A generic secret has no required fields, so the whole "Missing" part is left out.
  EXPECT_EQ(format_field_ls("G", proto::SecretKind::Generic, {}).find("Missing"), std::string::npos);
}

TEST(SecretOutput, History) {
  EXPECT_EQ(format_history("ACME", {}), "ACME: no previous values.\n");
  // Each entry holds the index, the replacement time and the length of the old value. The index is
  // what the restore command in the last line expects.
  std::vector<proto::ipc::SecretHistoryEntry> e{{0, "2025-01-02T00:00:00Z", 12}, {1, "2025-01-01T00:00:00Z", 8}};
  EXPECT_EQ(format_history("ACME", e),
            "ACME: 2 previous value(s), most recent first\n"
            "  index  replaced at                length\n"
            "  0      2025-01-02T00:00:00Z       12\n"
            "  1      2025-01-01T00:00:00Z       8\n"
            "\n"
            "  Restore one with `tresk history restore ACME <index>`.\n");
}

// Rows are ordered by days remaining: -3, then the two zeros in their input order. NONE has no
// schedule and is dropped, and LATER with 20 days falls outside a window of 14.
TEST(SecretOutput, RotationQueueSortsStablyAndFiltersByWindow) {
  std::vector<proto::SecretMeta> rows{meta("LATER"), meta("NONE"), meta("TODAY"), meta("OVERDUE"),
                                      meta("TODAY_TOO")};
  rows[0].rotation = proto::RotationSchedule{30, "x", "2025-02-20T00:00:00Z", 20};
  rows[2].rotation = proto::RotationSchedule{30, "x", "2025-02-01T00:00:00Z", 0};
  rows[3].rotation = proto::RotationSchedule{30, "x", "2025-01-29T00:00:00Z", -3};
  rows[4].rotation = proto::RotationSchedule{30, "x", "2025-02-01T00:00:00Z", 0};
  EXPECT_EQ(format_rotation_queue(rows, 14),
            "name                                due  next_due_at\n"
            "OVERDUE                      overdue 3d  2025-01-29T00:00:00Z\n"
            "TODAY                             today  2025-02-01T00:00:00Z\n"
            "TODAY_TOO                         today  2025-02-01T00:00:00Z\n");
  EXPECT_NE(format_rotation_queue(rows, 30).find("LATER                            in 20d  2025-02-20"),
            std::string::npos);
  // The window is an upper limit on days remaining, so with -5 even OVERDUE is left out, since -3
  // is greater than -5.
  EXPECT_EQ(format_rotation_queue(rows, -5),
            "nothing due within -5 days (only secrets with a rotation schedule are tracked)\n");
  // A long name widens its own line and is never cut.
  std::vector<proto::SecretMeta> longer{meta(std::string(40, 'N'))};
  longer[0].rotation = proto::RotationSchedule{1, "x", "y", 1};
  // The header line takes 53 characters with its newline, so the substring starts at the first
  // row. The due text is right-aligned in 10 characters after one space, which puts six spaces
  // before "in 1d".
  EXPECT_EQ(format_rotation_queue(longer, 14).substr(53), std::string(40, 'N') + "      in 1d  y\n");
}

TEST(SecretOutput, PendingApprovals) {
  EXPECT_EQ(format_pending_approvals({}), "No pending approval requests.\n");
  // Only the name, the directory and the time are printed; the id, "sess" and "deploy" do not
  // appear. Without a directory the "in" part disappears too.
  std::vector<proto::ipc::PendingApprovalInfo> r{
      {"id1", "DB", "sess", "/work/app", "deploy", "2025-01-01T00:00:00Z"},
      {"id2", "API", std::nullopt, std::nullopt, std::nullopt, "2025-01-02T00:00:00Z"}};
  EXPECT_EQ(format_pending_approvals(r),
            "2 pending approval request(s):\n"
            "  • DB  in /work/app  (2025-01-01T00:00:00Z)\n"
            "  • API  (2025-01-02T00:00:00Z)\n"
            "\n"
            "Approve with: tresk approve <NAME>\n");
}

TEST(SecretOutput, BreachReports) {
  // A default report has neither results nor failed lookups, which counts as success with nothing
  // to do.
  proto::ipc::result::BreachReport none;
  EXPECT_EQ(format_breach_report(none).out, "no password-like secrets to check\n");

  EXPECT_EQ(format_breach_report(none).failure, std::nullopt);

  // Nothing could be looked up: no "none found", and the command fails.
  proto::ipc::result::BreachReport offline;
  offline.failed = 3;
  auto o = format_breach_report(offline);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "3 value(s) could not be checked (network error); try again later\n");
  EXPECT_EQ(o.failure, "breach check failed: none of 3 password(s) could be checked");

  // Some were: what was checked is shown, and the check is partial.
  proto::ipc::result::BreachReport partial;
  // The total in the failure text is checked plus failed: 2 + 1 = 3.
  partial.results = {{"A", std::nullopt, 0}, {"B", "password", 0}};
  partial.failed = 1;
  o = format_breach_report(partial);
  EXPECT_EQ(o.out, "checked 2 password(s): none found in known breaches\n");
  EXPECT_EQ(o.err, "1 value(s) could not be checked (network error); try again later\n");
  EXPECT_EQ(o.failure, "partial breach check: 1 of 3 password(s) could not be checked");

  proto::ipc::result::BreachReport two;
  // SAFE has a count of 0, so it is counted among the checked but gets no table row. LEAKED has no
  // field name, which is shown as a dash.
  two.results = {{"SAFE", std::nullopt, 0}, {"LEAKED", std::nullopt, 12}};
  o = format_breach_report(two);
  EXPECT_EQ(o.out,
            "name                         field        seen in breaches\n"
            "LEAKED                       -            12\n"
            "\n"
            "1 of 2 checked password(s) appear in known breaches — rotate them.\n");
  EXPECT_EQ(o.err, "");
  // Finding a breached password is a result, not a failure; only lookups that could not be made
  // set this member.
  EXPECT_EQ(o.failure, std::nullopt);
}

}  // namespace
}  // namespace tresk::cli
