/*
 * Pins the JSON form of secret records and their enums, and the behaviour of rotation dates,
 * redaction, text checks and list filters. The record tests start from one minimal value and its
 * exact JSON text, then add fields and extend the expected text to match. Table tests list inputs
 * beside results and print the input or a label on failure, so a broken row can be found. Rotation
 * dates are computed against a fixed time, which keeps the expected day counts stable. Together
 * the cases separate three things that are easy to confuse: a key that is missing, a key that is
 * null, and a key set to an empty value.
 */
#include "tresk/proto/meta.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tresk/base/json.hpp"

namespace tresk::proto {
namespace {

using base::json::from_json;
using base::json::to_json;

// Sets just the three fields that the reader insists on and leaves the rest at their defaults.
// Each call returns a fresh record, so a test may change its copy freely.
SecretMeta minimal_meta() {
  SecretMeta m;
  m.name = "API_KEY";
  m.kind = SecretKind::ApiKey;
  m.created_at = "2025-01-01T00:00:00Z";
  return m;
}

// The exact text of minimal_meta(). Its last character is the closing brace, which later tests
// rely on when they insert further keys just before it.
constexpr std::string_view kMinimalJson =
    R"({"name":"API_KEY","kind":"api_key","scope":null,"created_at":"2025-01-01T00:00:00Z","last_used_at":null,)"
    R"("purpose":null,"tags":[],"notes":null,"env":null,"tier":null,"rotation":null,"deleted_at":null,)"
    R"("purge_after":null,"never_reveal":false,"approval":"always","allowed_paths":[]})";

// Casting the index to E assumes that the enumerators count up from zero in the same order as the
// names. If an enumerator were moved without its spelling, the written text would no longer equal
// the quoted name.
template <class E>
void expect_spellings_round_trip() {
  constexpr auto names = base::json::enum_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const E v = static_cast<E>(i);
    const std::string quoted = "\"" + std::string(names[i]) + "\"";
    EXPECT_EQ(to_json(v), quoted);
    auto back = from_json<E>(quoted);
    ASSERT_TRUE(back) << quoted;
    EXPECT_EQ(*back, v);
    // A variant may also arrive as an object with one key and a null value, such as
    // {"api_key":null}, and must give the same enumerator as the plain string.
    auto obj = from_json<E>("{" + quoted + ":null}");
    ASSERT_TRUE(obj) << quoted;
    EXPECT_EQ(*obj, v);
  }
}

TEST(Enums, SpellingsRoundTripInDeclarationOrder) {
  expect_spellings_round_trip<SecretKind>();
  expect_spellings_round_trip<SecretEnv>();
  expect_spellings_round_trip<SecretTier>();
  expect_spellings_round_trip<ApprovalMode>();
  expect_spellings_round_trip<FieldKind>();
  EXPECT_EQ(to_json(SecretKind::SecureNote), "\"secure_note\"");
  EXPECT_EQ(to_json(FieldKind::Totp), "\"totp\"");
}

TEST(Enums, ReadersRefuseOtherSpellings) {
  auto kind = from_json<SecretKind>(R"("API_KEY")");
  ASSERT_FALSE(kind);
  // Matches only the start of the list of variants, so new kinds can be added at its end without
  // touching this check.
  EXPECT_NE(kind.error().message.find("unknown variant `API_KEY`, expected one of `api_key`, `password`"),
            std::string::npos)
      << kind.error().message;
  EXPECT_NE(kind.error().message.find("`secure_note`"), std::string::npos);
  // Spellings must match exactly: no longer synonym, no change of case and no trimming of a
  // leading space. A number is refused as well, so an enumerator's position cannot be used in
  // place of its name.
  EXPECT_FALSE(from_json<SecretEnv>(R"("production")"));
  EXPECT_FALSE(from_json<ApprovalMode>(R"("Never")"));
  EXPECT_FALSE(from_json<SecretTier>(R"(" free")"));
  EXPECT_FALSE(from_json<FieldKind>("3"));
  // The object form needs exactly one key, so both an empty object and one with two valid variants
  // are refused.
  auto empty_map = from_json<SecretKind>("{}");
  ASSERT_FALSE(empty_map);
  EXPECT_NE(empty_map.error().message.find("map with a single key"), std::string::npos) << empty_map.error().message;
  EXPECT_FALSE(from_json<SecretKind>(R"({"api_key":null,"token":null})"));
  auto null_kind = from_json<SecretKind>("null");
  ASSERT_FALSE(null_kind);
  EXPECT_EQ(null_kind.error().message, "invalid type: null, expected string or map");
}

// The strictness order runs from Always through Ask to Never. The function is true when the first
// mode is at least as strict as the second, so equal modes pass, while going from Ask in second
// place to Never in first place does not.
TEST(Enums, ApprovalStrictnessOrder) {
  EXPECT_TRUE(is_tightening(ApprovalMode::Always, ApprovalMode::Ask));
  EXPECT_TRUE(is_tightening(ApprovalMode::Ask, ApprovalMode::Ask));
  EXPECT_TRUE(is_tightening(ApprovalMode::Ask, ApprovalMode::Never));
  EXPECT_FALSE(is_tightening(ApprovalMode::Never, ApprovalMode::Ask));
  EXPECT_FALSE(is_tightening(ApprovalMode::Ask, ApprovalMode::Always));
  EXPECT_TRUE(primary_value_is_password(SecretKind::Wifi));
  EXPECT_FALSE(primary_value_is_password(SecretKind::ApiKey));
}

TEST(SecretMetaJson, MinimalRecordWritesSixteenKeys) {
  EXPECT_EQ(to_json(minimal_meta()), kMinimalJson);
}

// Four keys are written only when they hold something, in the order inventory, fields, expires_at,
// pinned. The other sixteen appear even when null, false or empty.
TEST(SecretMetaJson, TrailingKeysAppearOnlyWhenSet) {
  SecretMeta m = minimal_meta();
  m.pinned = true;
  std::string expected(kMinimalJson);
  // Inserting at size() - 1 places the new key in front of the closing brace.
  expected.insert(expected.size() - 1, R"(,"pinned":true)");
  EXPECT_EQ(to_json(m), expected);

  // An empty provider still counts as present, so the inventory is not empty and its key has to
  // appear.
  m.inventory.provider = "";
  m.fields.push_back(SecretFieldMeta{"user", FieldKind::Text, std::nullopt, 0});
  m.expires_at = "2026-01-01";
  // Starts again from the minimal text because the earlier string already contains pinned, which
  // must now come last.
  expected = std::string(kMinimalJson);
  expected.insert(expected.size() - 1,
                  R"(,"inventory":{"provider":""},"fields":[{"name":"user","kind":"text","label":null,"order":0}])"
                  R"(,"expires_at":"2026-01-01","pinned":true)");
  EXPECT_EQ(to_json(m), expected);
}

TEST(SecretMetaJson, FullRecordRoundTrips) {
  SecretMeta m = minimal_meta();
  m.scope = "repo";
  m.last_used_at = "2025-02-01T00:00:00.5Z";
  m.purpose = "deploys";
  m.tags = {"a", "b"};
  m.notes = "n";
  m.env = SecretEnv::Prod;
  m.tier = SecretTier::Paid;
  // The negative day count is stored data: it has to survive writing and reading unchanged and is
  // not worked out again from the dates.
  m.rotation = RotationSchedule{90, "2025-01-01T00:00:00Z", "2025-04-01T00:00:00Z", -3};
  m.deleted_at = "2025-03-01T00:00:00Z";
  m.purge_after = "2025-04-01T00:00:00Z";
  m.never_reveal = true;
  m.approval = ApprovalMode::Ask;
  m.allowed_paths = {"/src"};
  m.inventory.owner = "ops";
  m.inventory.usages.push_back(UsageRef{"vercel", "web", std::nullopt, std::nullopt, "prod", "t1", "t2"});
  m.fields.push_back(SecretFieldMeta{"otp", FieldKind::Totp, "Code", 2});
  m.expires_at = "2026-01-01";
  m.pinned = true;
  const std::string text = to_json(m);
  EXPECT_NE(text.find(R"("rotation":{"interval_days":90,"last_rotated_at":"2025-01-01T00:00:00Z",)"
                      R"("next_due_at":"2025-04-01T00:00:00Z","days_remaining":-3})"),
            std::string::npos);
  auto back = from_json<SecretMeta>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, m);
}

TEST(SecretMetaJson, MissingKeysTakeTheirDefaults) {
  // The keys come in another order than the writer's, and the unknown value key with its nested
  // object is skipped.
  auto m = from_json<SecretMeta>(R"({"created_at":"t","kind":"password","name":"X","value":{"x":1}})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->kind, SecretKind::Password);
  EXPECT_EQ(m->approval, ApprovalMode::Always);
  EXPECT_FALSE(m->never_reveal);
  EXPECT_FALSE(m->pinned);
  EXPECT_TRUE(m->tags.empty());
  EXPECT_TRUE(m->inventory.is_empty());
  EXPECT_FALSE(m->rotation);
  EXPECT_FALSE(m->scope);

  // Optional fields accept null as not set. This does not extend to lists, booleans, approval or
  // inventory, whose null is refused in the next test.
  auto nulls = from_json<SecretMeta>(
      R"({"name":"X","kind":"env","created_at":"t","scope":null,"rotation":null,"env":null,"expires_at":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->env);
  EXPECT_FALSE(nulls->expires_at);
}

// Compares only the start of each message, because the rest may list variants or a position. With
// just a name given, both kind and created_at are missing and kind is the one reported, so the
// first gap in declaration order wins.
TEST(SecretMetaJson, ReaderRefusals) {
  struct Case {
    std::string_view input;
    std::string_view message_start;
  };
  const Case cases[] = {
      {R"({"name":"X","kind":"api_key"})", "missing field `created_at`"},
      {R"({"name":"X"})", "missing field `kind`"},
      {R"({"kind":"api_key","created_at":"t"})", "missing field `name`"},
      {R"({"name":"X","kind":"api_key","created_at":"t","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"X","kind":"api_key","created_at":"t","pinned":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"X","kind":"api_key","created_at":"t","approval":null})", "invalid type: null"},
      {R"({"name":"X","kind":"api_key","created_at":"t","inventory":null})", "invalid type: null"},
      {R"({"name":"X","kind":"api_key","created_at":"t","notes":"a","notes":null})", "duplicate field `notes`"},
      {R"({"name":"X","kind":"API_KEY","created_at":"t"})", "unknown variant `API_KEY`"},
      {R"({"name":"X","kind":"api_key","created_at":"t","tier":"gold"})",
       "unknown variant `gold`, expected one of `free`, `test`, `paid`"},
      {R"({"name":"X","kind":"api_key","created_at":"t","approval":"Never"})", "unknown variant `Never`"},
      {R"({"name":"X","kind":"api_key","created_at":"t","rotation":{"interval_days":-1,"last_rotated_at":"a",)"
       R"("next_due_at":"b","days_remaining":0}})",
       "invalid value"},
      {R"("X")", "invalid type: string \"X\", expected struct SecretMeta"},
  };
  for (const Case& c : cases) {
    auto r = from_json<SecretMeta>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.input << " -> " << r.error().message;
  }
}

// An array supplies the values by position in declaration order: name, kind, scope, created_at,
// last_used_at, purpose. Those six must be there even when null, and the fields after them fall
// back to defaults. The 20 in the message is the full field count, the sixteen fixed keys plus the
// four optional trailing ones.
TEST(SecretMetaJson, ArrayFormNeedsTheFirstSixValues) {
  auto six = from_json<SecretMeta>(R"(["X","api_key",null,"t",null,null])");
  ASSERT_TRUE(six) << six.error().to_string();
  EXPECT_EQ(six->name, "X");
  EXPECT_EQ(six->approval, ApprovalMode::Always);
  auto five = from_json<SecretMeta>(R"(["X","api_key",null,"t",null])");
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().message, "invalid length 5, expected struct SecretMeta with 20 elements");
}

// A missing order reads as 0, but a null order is refused. A missing label is simply unset.
TEST(SecretFieldMetaJson, LabelAndOrder) {
  auto f = from_json<SecretFieldMeta>(R"({"name":"pin","kind":"password"})");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->label);
  EXPECT_EQ(f->order, 0u);
  EXPECT_FALSE(from_json<SecretFieldMeta>(R"({"name":"pin","kind":"password","order":null})"));
  EXPECT_FALSE(from_json<SecretFieldMeta>(R"({"name":"pin","kind":"Password"})"));
  EXPECT_EQ(to_json(SecretFieldMeta{"pin", FieldKind::Otp, "PIN", 3}), R"({"name":"pin","kind":"otp","label":"PIN","order":3})");
}

// Every row is measured from the same fixed instant. 90 days after 2024-01-01 is 2024-03-31
// because of the leap day, and from there to now is 276 days, hence -276. Days count only when
// whole and round toward zero: 12 hours overdue gives 0, 25 hours overdue gives -1, and 36 hours
// ahead gives 1.
TEST(RotationSchedule, Compute) {
  const base::DateTime now = *base::parse_rfc3339("2025-01-01T00:00:00Z");
  // due is compared as text, so the rows also fix its format: the offset of the last rotation is
  // kept, and .120 comes back as .12. Intervals too large for the calendar end at the last instant
  // of year 9999 in that offset.
  struct Case {
    std::uint32_t days;
    std::string_view last;
    std::string_view due;
    std::int64_t remaining;
  };
  const Case cases[] = {
      {90, "2025-01-01T00:00:00Z", "2025-04-01T00:00:00Z", 90},
      {90, "2024-01-01T00:00:00Z", "2024-03-31T00:00:00Z", -276},
      {90, "2025-01-01T10:00:00+02:00", "2025-04-01T10:00:00+02:00", 90},
      {0, "2025-01-01T00:00:00.120Z", "2025-01-01T00:00:00.12Z", 0},
      {4294967295u, "2025-01-01T00:00:00+02:00", "9999-12-31T23:59:59.999999999+02:00", 2912807},
      {(1u << 31), "2025-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", 2912807},
      // Due 12 hours ago, 25 hours ago, 36 hours ahead.
      {1, "2024-12-30T12:00:00Z", "2024-12-31T12:00:00Z", 0},
      {1, "2024-12-29T23:00:00Z", "2024-12-30T23:00:00Z", -1},
      {2, "2024-12-31T12:00:00Z", "2025-01-02T12:00:00Z", 1},
  };
  for (const Case& c : cases) {
    auto r = RotationSchedule::compute(c.days, c.last, now);
    ASSERT_TRUE(r) << c.last;
    EXPECT_EQ(r->interval_days, c.days);
    // The last rotation is kept exactly as given, with .120 not shortened, although the due date
    // is reformatted.
    EXPECT_EQ(r->last_rotated_at, c.last);
    EXPECT_EQ(r->next_due_at, c.due) << c.last;
    EXPECT_EQ(r->days_remaining, c.remaining) << c.last;
  }
}

// Uses the overload that reads the clock, since whether a result exists depends only on the text.
// A date without a time, a leading space and a day that does not exist in the month all count as
// unparsable.
TEST(RotationSchedule, UnparsableLastRotationGivesNone) {
  for (std::string_view bad : {"", "2025-01-01", "yesterday", " 2025-01-01T00:00:00Z", "2025-02-30T00:00:00Z"}) {
    EXPECT_FALSE(RotationSchedule::compute(30, bad)) << bad;
  }
  EXPECT_TRUE(RotationSchedule::compute(30, "2025-01-01T00:00:00Z"));
}

// Trailing zeros of the fraction are dropped, so 120'000'000 ns prints as .12, while 1 ns needs
// all nine digits. An offset of -330 minutes prints as -05:30. In the last check '.' sorts before
// 'Z', which puts the later time first.
TEST(FormatTs, FractionOnlyWhenNotZero) {
  using std::chrono::year;
  const auto date = year{2025} / 3 / 4;
  EXPECT_EQ(base::format_ts(base::DateTime::from_civil(date, 5, 6, 7)), "2025-03-04T05:06:07Z");
  EXPECT_EQ(base::format_ts(base::DateTime::from_civil(date, 5, 6, 7, 120'000'000)), "2025-03-04T05:06:07.12Z");
  EXPECT_EQ(base::format_ts(base::DateTime::from_civil(date, 5, 6, 7, 999'999'999)), "2025-03-04T05:06:07.999999999Z");
  EXPECT_EQ(base::format_ts(base::DateTime::from_civil(date, 5, 6, 7, 1)), "2025-03-04T05:06:07.000000001Z");
  EXPECT_EQ(base::format_ts(base::DateTime::from_civil(date, 5, 6, 7, 0, std::chrono::minutes{-330})),
            "2025-03-04T05:06:07-05:30");
  EXPECT_TRUE(base::now_ts().ends_with("Z"));
  // Same second, with and without a fraction: text order is not time order.
  EXPECT_LT(std::string("2025-03-04T05:06:07.5Z"), std::string("2025-03-04T05:06:07Z"));
}

TEST(RedactedForModel, DropsSensitiveInventoryAndNotes) {
  SecretMeta m = minimal_meta();
  m.notes = "call Bob";
  m.scope = "s";
  m.purpose = "p";
  m.inventory.owner = "bob";
  m.inventory.links.push_back(NamedLink{"Logs", "https://logs"});
  // The temporary copy selects the overload for expiring records and leaves m intact for the
  // second half of the test.
  auto text = to_json(SecretMeta(m).redacted_for_model());
  // Owner and links were all the inventory held, so once they are cleared it is empty and the
  // writer drops the whole key.
  EXPECT_EQ(text.find("inventory"), std::string::npos);
  EXPECT_NE(text.find(R"("notes":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("scope":"s")"), std::string::npos);

  m.inventory.provider = "stripe";
  m.inventory.provider_account = "acct";
  m.inventory.client = "acme";
  m.inventory.project = "shop";
  m.inventory.dashboard_url = "https://d";
  m.inventory.runbook_url = "https://r";
  m.inventory.usages.push_back(UsageRef{"vercel"});
  m.inventory.party_links.push_back(SecretPartyLink{"p1", SecretPartyRole::Owner, true, std::nullopt});
  m.inventory.project_ids = {"pid"};
  m.fields.push_back(SecretFieldMeta{"user", FieldKind::Text, std::nullopt, 0});
  // Calling on a named record selects the const overload, which works on a copy.
  const SecretMeta r = m.redacted_for_model();
  // Lists what must survive: provider, project, usages, party links and project ids. Comparing
  // whole inventories catches both a field that leaks and one that is cleared by mistake.
  SecretInventory want;
  want.provider = "stripe";
  want.project = "shop";
  want.usages = m.inventory.usages;
  want.party_links = m.inventory.party_links;
  want.project_ids = {"pid"};
  EXPECT_EQ(r.inventory, want);
  EXPECT_FALSE(r.notes);
  EXPECT_EQ(r.fields, m.fields);
  EXPECT_EQ(r.purpose, m.purpose);
  EXPECT_EQ(m.notes, "call Bob");  // the const form leaves the source alone
  // All forms must agree, so the in-place result is compared with the copy made above.
  SecretMeta in_place = m;
  in_place.redact_for_model_in_place();
  EXPECT_EQ(in_place, r);
}

TEST(DescriptiveFieldProblem, DelimitersBeforeLength) {
  const std::string delimiter = "contains a tool-call delimiter \xe2\x80\x94 looks like a malformed call; resend with clean text";
  struct Case {
    std::string text;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"plain purpose", std::nullopt},
      {std::string(8192, 'a'), std::nullopt},
      {std::string(8193, 'a'), "is too long (max 8192 bytes)"},
      {[] {  // 4097 characters, 8194 bytes: the limit counts bytes
         std::string s;
         for (int i = 0; i < 4097; ++i) s += "\xc3\xa9";
         return s;
       }(),
       "is too long (max 8192 bytes)"},
      {"x</parameter>", delimiter},
      {"</purpose>", delimiter},
      {"a</scope>b", delimiter},
      {"<parameter name=\"x\">", delimiter},
      {std::string(9000, 'a') + "</scope>", delimiter},
      {"<parameter>", std::nullopt},
      {"</SCOPE>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = descriptive_field_problem(c.text);
    // The view is turned into an owned string so that both sides of the comparison have the same
    // optional type.
    EXPECT_EQ(p ? std::optional<std::string>(std::string(*p)) : std::nullopt, c.problem) << c.text.substr(0, 40);
  }
  // Two lone lead bytes plus 8191 letters make 8193 bytes. Text that is not valid UTF-8 is still
  // measured in bytes and gets the ordinary length message.
  EXPECT_EQ(std::string(*descriptive_field_problem(std::string(2, '\xc3') + std::string(8191, 'a'))),
            "is too long (max 8192 bytes)");
}

// A filter writes null for each criterion that is not set, whereas an inventory leaves such keys
// out. Reading accepts both forms, so an empty object equals a default filter.
TEST(ListFilterJson, WritesAllFiveKeysAndReadsEmptyObject) {
  EXPECT_EQ(to_json(ListFilter{}), R"({"provider":null,"project":null,"client":null,"env":null,"tier":null})");
  ListFilter f;
  f.provider = "aws";
  f.env = SecretEnv::Prod;
  EXPECT_EQ(to_json(f), R"({"provider":"aws","project":null,"client":null,"env":"prod","tier":null})");
  auto empty = from_json<ListFilter>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ListFilter{});
  auto back = from_json<ListFilter>(to_json(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, f);
  EXPECT_FALSE(from_json<ListFilter>(R"({"env":"production"})"));
}

// The bare record has no provider, project, client, env or tier, so a filter that sets one of them
// must reject it and only the empty filter accepts it. The full record differs in letter case from
// the filters, which shows that text is compared without regard to ASCII case.
TEST(ListFilterMatches, Table) {
  SecretMeta bare = minimal_meta();
  SecretMeta full = minimal_meta();
  full.inventory.provider = "AWS";
  full.inventory.project = "Shop";
  full.inventory.client = "Acme";
  full.env = SecretEnv::Prod;
  full.tier = SecretTier::Paid;

  // Builds a filter within a table row: the callback sets the criteria on a default filter, which
  // is then returned.
  auto filter = [](auto&& set) {
    ListFilter f;
    set(f);
    return f;
  };
  struct Case {
    const char* what;
    ListFilter f;
    bool bare;
    bool full;
  };
  const Case cases[] = {
      {"empty", ListFilter{}, true, true},
      {"provider case", filter([](ListFilter& f) { f.provider = "aws"; }), false, true},
      {"project case", filter([](ListFilter& f) { f.project = "SHOP"; }), false, true},
      {"client", filter([](ListFilter& f) { f.client = "acme"; }), false, true},
      {"client differs", filter([](ListFilter& f) { f.client = "acme2"; }), false, false},
      {"env", filter([](ListFilter& f) { f.env = SecretEnv::Prod; }), false, true},
      {"env differs", filter([](ListFilter& f) { f.env = SecretEnv::Dev; }), false, false},
      {"tier", filter([](ListFilter& f) { f.tier = SecretTier::Paid; }), false, true},
      {"all", filter([](ListFilter& f) {
         f.provider = "aws";
         f.project = "shop";
         f.client = "ACME";
         f.env = SecretEnv::Prod;
         f.tier = SecretTier::Paid;
       }),
       false, true},
      // ASCII case only: a non-ASCII letter must match exactly.
      {"provider non-ascii", filter([](ListFilter& f) { f.provider = "\xc3\x89"; }), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.f.matches(bare), c.bare) << c.what;
    EXPECT_EQ(c.f.matches(full), c.full) << c.what;
  }
  // The two letters differ only in case, but folding covers ASCII alone, so they do not match.
  SecretMeta accent = minimal_meta();
  accent.inventory.provider = "\xc3\xa9";  // é
  EXPECT_FALSE(filter([](ListFilter& f) { f.provider = "\xc3\x89"; }).matches(accent));  // É
}

TEST(FieldSpecJson, LabelOptionalValueRequired) {
  auto f = from_json<FieldSpec>(R"({"slug":"user","kind":"text","value_b64":"YQ=="})");
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_FALSE(f->label);
  // The value stays in its encoded form; reading the record does not decode it.
  EXPECT_EQ(f->value_b64.view(), "YQ==");
  auto missing = from_json<FieldSpec>(R"({"slug":"user","kind":"text","label":"User"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `value_b64`");
  // An unset label is left out here, unlike in SecretFieldMeta, which writes it as null.
  EXPECT_EQ(to_json(*f), R"({"slug":"user","kind":"text","value_b64":"YQ=="})");
  f->label = "User";
  EXPECT_EQ(to_json(*f), R"({"slug":"user","kind":"text","label":"User","value_b64":"YQ=="})");
  auto wrong = from_json<FieldSpec>("[]");
  ASSERT_FALSE(wrong);
  auto wrong_type = from_json<FieldSpec>("1");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().message, "invalid type: integer `1`, expected struct FieldSpec");
}

// An unset purpose is written as null, yet the reader accepts input without the key and skips the
// unknown x. The value itself is required, as the last check shows.
TEST(FirstSecretJson, PurposeWrittenAsNull) {
  FirstSecret s;
  s.name = "GH";
  s.kind = SecretKind::Token;
  s.value_b64 = base::SecretString(std::string_view("dG9r"));
  EXPECT_EQ(to_json(s), R"({"name":"GH","kind":"token","value_b64":"dG9r","purpose":null})");
  auto back = from_json<FirstSecret>(R"({"kind":"token","name":"GH","value_b64":"dG9r","x":1})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_FALSE(from_json<FirstSecret>(R"({"name":"GH","kind":"token"})"));
}

}  // namespace
}  // namespace tresk::proto
