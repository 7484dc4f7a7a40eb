// secret_list's result written from the reply's bytes against the one
// written from the strictly read, redacted records: the same bytes whenever
// the direct writer accepts a reply, and a decline for anything odd.

#include "tresk/mcp/list_answer.hpp"

#include <gtest/gtest.h>

#include "tresk/proto/wire/client_codec.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::mcp {
namespace {

namespace ipc = proto::ipc;
using proto::SecretMeta;

constexpr std::string_view kId = "6f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10";

// Wraps the records as a successful list reply and writes it with the protocol's own writer, so
// the tests work on the bytes that writer gives rather than on hand-typed JSON.
std::string reply_text(const std::vector<SecretMeta>& secrets, std::string_view id = kId) {
  const ipc::Response response{std::string(id), ipc::Outcome{ipc::ResponseBody{ipc::result::List{secrets}}}};
  const auto text = ipc::write_response(response);
  return std::string(text.data(), text.size());
}

// What the strict way answers for the same reply.
std::string strict_result(std::string_view reply) {
  auto read = ipc::read_response(reply);
  EXPECT_TRUE(read) << reply;
  auto list = std::get<ipc::result::List>(std::get<ipc::ResponseBody>(read->outcome));
  // Redaction has to come before list_result: the expected text must be built from records already
  // stripped, or the comparison would demand the hidden members.
  for (auto& m : list.secrets) m.redact_for_model_in_place();
  return to_compact(list_result(list));
}

// Sets just the name and the creation time and leaves the rest at its defaults. The decline cases
// count on those defaults showing up in the reply as kind api_key, an empty tags list and
// never_reveal false.
SecretMeta named(std::string name) {
  SecretMeta m;
  m.name = std::move(name);
  m.created_at = "2025-01-02T03:04:05Z";
  return m;
}

// A record with its optional parts filled in. Its values are tied to text further down: the
// decline cases search the reply for its tags, notes, interval_days and pinned, and the
// hidden-text check looks for pieces of its notes and inventory. Change one here and those
// patterns must follow.
SecretMeta everything() {
  SecretMeta m = named("STRIPE_LIVE");
  m.kind = proto::SecretKind::Login;
  m.scope = "billing";
  m.last_used_at = "2025-02-01T00:00:00Z";
  m.purpose = "payments";
  m.tags = {"prod", "ci"};
  m.notes = "call Bob on +1 555 0100";
  m.env = proto::SecretEnv::Prod;
  m.tier = proto::SecretTier::Paid;
  m.rotation = proto::RotationSchedule{30, "2025-01-01T00:00:00Z", "2025-01-31T00:00:00Z", -5};
  m.deleted_at = "2025-03-01T00:00:00Z";
  m.purge_after = "2025-04-01T00:00:00Z";
  m.never_reveal = true;
  m.approval = proto::ApprovalMode::Ask;
  // Out of alphabetical order, as are the project_ids below, so sorting on one side only would
  // give different bytes.
  m.allowed_paths = {"/w/b", "/w/a"};
  m.inventory.provider = "stripe";
  m.inventory.provider_account = "acct_secret_owner";
  m.inventory.client = "Acme Corp";
  m.inventory.project = "shop";
  m.inventory.dashboard_url = "https://dash.example.com";
  m.inventory.runbook_url = "https://runbook.example.com";
  m.inventory.owner = "owner@example.com";
  m.inventory.usages = {proto::UsageRef{.platform = "vercel", .project_name = "web", .env = "prod"}};
  m.inventory.links = {{"wiki", "https://wiki.example.com"}};
  m.inventory.party_links = {
      proto::SecretPartyLink{.party_id = "p1", .role = proto::SecretPartyRole::Billing, .primary = true}};
  m.inventory.project_ids = {"pr_2", "pr_1"};
  m.fields = {proto::SecretFieldMeta{"username", proto::FieldKind::Text, "User", 0},
              proto::SecretFieldMeta{"otp", proto::FieldKind::Totp, std::nullopt, 1}};
  m.expires_at = "2026-01-01";
  m.pinned = true;
  return m;
}

TEST(ListResultDirect, WritesWhatTheRedactedRecordsGive) {
  SecretMeta texts = named("caf\u00e9 \u65e5\u672c \U0001F389");
  texts.purpose = "quote \" backslash \\ line\nfeed\ttab \x01\x1f del \x7f \u2028 end";
  texts.scope = "";
  texts.tags = {"", "\u00fcber", "a\"b", "x\\y"};
  texts.allowed_paths = {"/home/\u00e9/\"odd\"\n"};
  texts.notes = "multi\nline \"notes\" \\ here";
  SecretMeta client_only = named("DB");
  client_only.inventory.client = "Acme Corp";
  client_only.inventory.owner = "owner@example.com";
  SecretMeta kept_inventory = named("KEPT");
  kept_inventory.inventory.provider = "github";
  SecretMeta empty_lists = everything();
  empty_lists.tags = {};
  empty_lists.allowed_paths = {};
  empty_lists.fields = {};
  empty_lists.inventory = {};
  empty_lists.expires_at.reset();
  empty_lists.pinned = false;
  empty_lists.rotation.reset();
  SecretMeta long_purpose = named("LONG");
  long_purpose.purpose = std::string(5000, 'p') + "\u00e9" + std::string(17, '"');
  std::vector<SecretMeta> many;
  for (int i = 0; i < 300; ++i) {
    // Each third record is a full one, which makes 100 full and 200 bare. The number is appended
    // once more below, so i = 1 gives SECRET_11 and i = 3 gives STRIPE_LIVE3.
    SecretMeta m = i % 3 == 0 ? everything() : named("SECRET_" + std::to_string(i));
    m.name += std::to_string(i);
    m.purpose = "the credential number " + std::to_string(i);
    many.push_back(std::move(m));
  }
  const struct {
    const char* what;
    std::vector<SecretMeta> secrets;
  } cases[] = {
      {"empty", {}},
      {"one bare", {named("A")}},
      {"every member", {everything()}},
      {"unicode and escapes", {texts}},
      {"an inventory the redaction empties", {client_only}},
      {"an inventory the redaction keeps", {kept_inventory}},
      {"members left out", {empty_lists}},
      {"a long text", {long_purpose}},
      {"many", many},
      {"nothing carried from one secret to the next",
       {everything(), named("B"), kept_inventory, client_only, named("C"), empty_lists, named("D")}},
  };
  for (const auto& c : cases) {
    const std::string reply = reply_text(c.secrets);
    const auto direct = list_result_direct(reply, kId);
    ASSERT_TRUE(direct) << c.what;
    const std::string written = to_compact(*direct);
    // Compared as text, so member order and the choice of escape count as well as the values.
    EXPECT_EQ(written, strict_result(reply)) << c.what;
    // Equality alone would miss a leak that both ways share, so the output is searched too. The
    // pattern multi\\nline is a backslash and an n, the form a line break has in written JSON.
    for (const char* hidden : {"call Bob", "multi\\nline", "acct_secret", "Acme", "owner@", "dash.example",
                               "runbook.example", "wiki"}) {
      EXPECT_EQ(written.find(hidden), std::string::npos) << c.what << ": " << hidden;
    }
  }
}

// A reply the direct writer declines is one it has not checked the way the
// strict reader does: it goes the strict way, which decides.
TEST(ListResultDirect, DeclinesWhatItCannotVouchFor) {
  const std::string good = reply_text({everything(), named("B")});
  // The unedited reply must be accepted first; otherwise the cases below could be declined for a
  // reason other than their edit.
  ASSERT_TRUE(list_result_direct(good, kId));
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    // Only the first match is replaced. The name B, the empty tags list and never_reveal false are
    // found in the second record, the other patterns in the full one before it.
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const struct {
    const char* what;
    std::string reply;
  } cases[] = {
      {"another id", reply_text({named("A")}, "7f1c2c9e-3b7a-4d2e-9a51-0c8e7f4b2d10")},
      {"a prefix of the id", reply_text({named("A")}, kId.substr(0, 10))},
      {"an error", R"({"id":")" + std::string(kId) + R"(","status":"err","code":"locked","message":"locked"})"},
      {"another kind", R"({"id":")" + std::string(kId) + R"(","status":"ok","result":{"kind":"ok"}})"},
      {"white space", edited(R"("name":"B")", R"("name": "B")")},
      {"members out of order", edited(R"("name":"B","kind":"api_key")", R"("kind":"api_key","name":"B")")},
      {"a member given twice", edited(R"("name":"B")", R"("name":"B","name":"B")")},
      {"an unknown member", edited(R"("name":"B")", R"("name":"B","colour":"red")")},
      {"an unknown member at the end", edited(R"("pinned":true)", R"("pinned":true,"x":1)")},
      {"a member the daemon always writes left out", edited(R"(,"tags":[])", "")},
      {"an escaped slash", edited(R"("name":"B")", R"("name":"\/B")")},
      {"a needless unicode escape", edited(R"("name":"B")", R"("name":"\u0042")")},
      {"an upper-case hex escape", edited(R"("name":"B")", R"("name":"\u001F")")},
      {"a long escape where a short one is written", edited(R"("name":"B")", R"("name":"\u000a")")},
      {"a raw control", edited(R"("name":"B")", "\"name\":\"\x01\"")},
      {"ill-formed UTF-8", edited(R"("name":"B")", "\"name\":\"\xc3\x28\"")},
      {"a surrogate in UTF-8", edited(R"("name":"B")", "\"name\":\"\xed\xa0\x80\"")},
      {"an unknown kind", edited(R"("name":"B","kind":"api_key")", R"("name":"B","kind":"rocket")")},
      {"a text where a list goes", edited(R"("tags":["prod","ci"])", R"("tags":"prod")")},
      {"a number where a boolean goes", edited(R"("never_reveal":false)", R"("never_reveal":0)")},
      {"a rotation the direct reader declines", edited(R"("interval_days":30)", R"("interval_days":30.0)")},
      {"notes of the wrong type", edited(R"("notes":"call Bob on +1 555 0100")", R"("notes":5)")},
      {"trailing bytes", good + " "},
      {"cut short", good.substr(0, good.size() - 3)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(list_result_direct(c.reply, kId)) << c.what << ": " << c.reply;
  }
}

}  // namespace
}  // namespace tresk::mcp
