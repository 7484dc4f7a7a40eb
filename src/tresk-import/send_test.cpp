/*
 * Sends small sets of items to the in-memory sink and checks the counts and notes that come back,
 * the requests in order, and what is stored at the end. The policy tests start from a vault that
 * already holds some of the names; the sending tests make the sink refuse or vanish, to tell a
 * failure that costs one item from one that ends the run. The last test takes a thousand items
 * from an export file to the sink. Each run gets its own sink, so no stored state or call log
 * carries over.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>

#include "test_support.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/import/import.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using proto::ipc::ErrorCode;
using testing::MemorySink;

ImportItem login(std::string name, std::string password, std::string user = "", std::string notes = "") {
  ItemBuilder b("line 1", name, SecretKind::Login);
  b.set_value(base::SecretString(std::string_view(password)));
  b.add_field("username", FieldKind::Text, std::nullopt, user);
  b.add_notes_text(notes);
  return std::move(b).finish();
}

// Only A has a user name and notes, so A alone can lead to set_field and update_metadata requests.
std::vector<ImportItem> three() {
  std::vector<ImportItem> items;
  items.push_back(login("A", "a-new", "alice", "imported notes"));
  items.push_back(login("B", "b-new"));
  items.push_back(login("C", "c-new"));
  return items;
}

// The vault holds A and C already.
MemorySink with_a_and_c() {
  MemorySink sink;
  for (const char* n : {"A", "C"}) {
    // Differs from the Login kind the items carry, so a test can see whether an update changed it.
    sink.secrets[n].kind = SecretKind::ApiKey;
    sink.secrets[n].value = std::string(n) + "-old";
    sink.secrets[n].notes = "own notes";
    sink.secrets[n].fields.push_back({"username", testing::StoredField{FieldKind::Text, "User", "old-user"}});
  }
  return sink;
}

TEST(ConflictPolicy, SkipKeepsWhatTheVaultHas) {
  MemorySink sink = with_a_and_c();
  auto got = send_items(three(), ConflictPolicy::Skip, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 1 secrets, skipped 2, errored 0");
  // A's new notes are not sent either: a skipped item makes no request.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"list", "add_with_fields B"}));
  EXPECT_EQ(sink.secrets["A"].value, "A-old");
  EXPECT_EQ(sink.secrets["A"].notes, "own notes");
}

TEST(ConflictPolicy, UpdateOverwritesValueAndFieldsAndKeepsTheKind) {
  MemorySink sink = with_a_and_c();
  auto got = send_items(three(), ConflictPolicy::Update, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 3 secrets, skipped 0, errored 0");
  // A takes three requests, for value, sub-field and metadata; B is new and takes one add; C has
  // just a value to change.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"list", "update A", "secret_set_field A.username",
                                                  "update_metadata A", "add_with_fields B", "update C"}));
  const testing::Stored& a = sink.secrets["A"];
  EXPECT_EQ(a.kind, SecretKind::ApiKey);
  EXPECT_EQ(a.value, "a-new");
  EXPECT_EQ(a.field_value("username"), "alice");
  EXPECT_EQ(a.field("username")->label, "User");  // a field without a label keeps the stored one
  EXPECT_EQ(a.notes, "imported notes");
  // C came without notes or fields: only its value changes.
  EXPECT_EQ(sink.secrets["C"].value, "c-new");
  EXPECT_EQ(sink.secrets["C"].notes, "own notes");
  EXPECT_EQ(sink.secrets["C"].field_value("username"), "old-user");
}

TEST(ConflictPolicy, UpdateWithoutAValueLeavesTheStoredValue) {
  MemorySink sink = with_a_and_c();
  std::vector<ImportItem> items;
  // The empty password makes update() leave out its value request, so the sub-field is the one
  // write.
  items.push_back(login("A", "", "alice"));
  auto got = send_items(std::move(items), ConflictPolicy::Update, sink);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"list", "secret_set_field A.username"}));
  EXPECT_EQ(sink.secrets["A"].value, "A-old");
  EXPECT_EQ(sink.secrets["A"].field_value("username"), "alice");
}

TEST(ConflictPolicy, AbortSendsTheOthersThenListsTheConflictingNames) {
  MemorySink sink = with_a_and_c();
  auto got = send_items(three(), ConflictPolicy::Abort, sink);
  ASSERT_FALSE(got.has_value());
  const ImportError& e = got.error();
  EXPECT_EQ(e.kind(), ImportError::Kind::Conflicts);
  EXPECT_EQ(e.message(),
            "2 names are already in the vault and were not imported: 'A', 'C' (use --on-conflict update or "
            "--on-conflict skip to import them); the other items were sent: imported 1 secrets, skipped 0, "
            "errored 0");
  EXPECT_EQ(e.conflicting_names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(e.outcome().imported, 1u);
  // Nothing was written for a conflicting name.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"list", "add_with_fields B"}));
  EXPECT_EQ(sink.secrets["A"].value, "A-old");

  // One conflict and nothing sent: the message uses the singular and ends without counts.
  MemorySink all_taken = with_a_and_c();
  std::vector<ImportItem> only_a;
  only_a.push_back(login("A", "x"));
  auto one = send_items(std::move(only_a), ConflictPolicy::Abort, all_taken);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message(),
            "1 name is already in the vault and was not imported: 'A' (use --on-conflict update or --on-conflict "
            "skip to import it); nothing else was imported");
}

// The reader names the second login "Mail (2)", so just the first meets the stored "Mail". Skip
// then gives one skipped and one imported, Update changes "Mail" to p1 and adds the other, and
// Abort reports "Mail" but still adds "Mail (2)".
TEST(ConflictPolicy, DuplicateNamesOfOneExportUnderEachPolicy) {
  // Two logins called "Mail" in one Bitwarden CSV, and a "Mail" in the vault.
  const std::string csv =
      "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
      ",,login,Mail,,,0,,first,p1,\n"
      ",,login,Mail,,,0,,second,p2,\n";
  struct Case {
    ConflictPolicy policy;
    // Empty where the run is expected to end in an error.
    std::string summary;
    std::string mail;
    std::string mail2;
  };
  const Case cases[] = {
      {ConflictPolicy::Skip, "imported 1 secrets, skipped 1, errored 0", "vault", "p2"},
      {ConflictPolicy::Update, "imported 2 secrets, skipped 0, errored 0", "p1", "p2"},
      {ConflictPolicy::Abort, "", "vault", "p2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    auto items = read_csv_export(csv, Format::BitwardenCsv, "x.csv");
    ASSERT_TRUE(items.has_value());
    MemorySink sink;
    sink.secrets["Mail"].value = "vault";
    auto got = send_items(std::move(*items), c.policy, sink);
    if (c.summary.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().conflicting_names(), (std::vector<std::string>{"Mail"}));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->summary(), c.summary);
    }
    EXPECT_EQ(sink.secrets["Mail"].value, c.mail);
    EXPECT_EQ(sink.secrets["Mail (2)"].value, c.mail2);
  }
}

TEST(Sending, ARefusedItemIsErroredWithItsNameAndTheRunGoesOn) {
  MemorySink sink;
  // The listing does not show B, yet its add is refused, as for a soft-deleted name. B was not
  // known as taken, so it counts as errored and not as a conflict, even under Abort.
  sink.refuse_add["B"] = MemorySink::err(ErrorCode::AlreadyExists,
                                         "secret already exists: B (soft-deleted \u2014 use restore or purge first)");
  sink.refuse_add["C"] = MemorySink::err(ErrorCode::Internal, "vault save failed: No space left on device");
  auto got = send_items(three(), ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 1 secrets, skipped 0, errored 2");
  EXPECT_EQ(got->notes,
            (std::vector<std::string>{
                "line 1 'B': not imported: secret already exists: B (soft-deleted \u2014 use restore or purge first)",
                "line 1 'C': not imported: vault save failed: No space left on device"}));
  // Notes are printed as plain text, so no password may show up in one.
  for (const std::string& n : got->notes) {
    EXPECT_EQ(n.find("b-new"), std::string::npos);
    EXPECT_EQ(n.find("c-new"), std::string::npos);
  }
}

TEST(Sending, AFailureThatStopsEveryRequestEndsTheRunAndSaysHowFarItGot) {
  MemorySink gone;
  // One write is let through. A has notes, so its second request is the one that fails, after A
  // was counted.
  gone.gone_after = 1;
  auto got = send_items(three(), ConflictPolicy::Abort, gone);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ImportError::Kind::Daemon);
  // A's add went through; its metadata request was the first to fail.
  EXPECT_EQ(got.error().message(),
            "the import stopped at line 1 'A': connect /tmp/tresk.sock: Connection refused; so far: imported 1 "
            "secrets, skipped 0, errored 0");
  // The failed request is logged too; B and C are not tried.
  EXPECT_EQ(gone.calls, (std::vector<std::string>{"list", "add_with_fields A", "update_metadata A"}));

  MemorySink locked;
  // This failure has a code, but one that stops the run. It hits the first add, before any item is
  // counted, hence "nothing was imported" in place of counts.
  locked.refuse_add["A"] = MemorySink::err(ErrorCode::Locked, "vault is locked");
  auto l = send_items(three(), ConflictPolicy::Abort, locked);
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().message(), "the import stopped at line 1 'A': vault is locked; nothing was imported");
  EXPECT_EQ(locked.count("add_with_fields"), 1u);

  MemorySink unlisted;
  // A failed listing ends the run before the first item, so the message names no item.
  unlisted.refuse_list = SinkError{std::nullopt, "daemon unreachable"};
  auto u = send_items(three(), ConflictPolicy::Abort, unlisted);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().message(), "asking the daemon for the vault's secrets: daemon unreachable");
  EXPECT_EQ(unlisted.calls, (std::vector<std::string>{"list"}));
}

TEST(Sending, ATotpSeedTheVaultRefusesCostsOnlyTheSeed) {
  ItemBuilder b("line 9", "Steam", SecretKind::Login);
  b.set_value(base::SecretString(std::string_view("steam-pass")));
  b.add_field("username", FieldKind::Text, std::nullopt, "gamer");
  // No refusal is set on the sink for this: its own field check turns the seed down with
  // BadRequest, and the importer tries again without the otp field. The item still counts as
  // imported, with one note.
  b.add_field("otp", FieldKind::Totp, std::nullopt, "steam://NOTBASE32!");
  std::vector<ImportItem> items;
  items.push_back(std::move(b).finish());
  MemorySink sink;
  auto got = send_items(std::move(items), ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->summary(), "imported 1 secrets, skipped 0, errored 0");
  EXPECT_EQ(got->notes, (std::vector<std::string>{
                            "line 9 'Steam': its TOTP seed was refused (invalid input: OTP secret or URI is invalid) "
                            "and left out"}));
  EXPECT_EQ(sink.secrets["Steam"].value, "steam-pass");
  EXPECT_EQ(sink.secrets["Steam"].field_value("username"), "gamer");
  EXPECT_EQ(sink.secrets["Steam"].field("otp"), nullptr);
}

TEST(Sending, MetadataThatCannotBeStoredIsANoteNotALostSecret) {
  MemorySink sink;
  // Applies to each metadata request, but A is the sole item with notes, so a single note comes
  // back for three imported items.
  sink.refuse_metadata = MemorySink::err(ErrorCode::BadRequest, "invalid input: notes");
  auto got = send_items(three(), ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->summary(), "imported 3 secrets, skipped 0, errored 0");
  EXPECT_EQ(got->notes,
            (std::vector<std::string>{
                "line 1 'A': imported, but its notes, tags and pin were not stored: invalid input: notes"}));
  EXPECT_EQ(sink.secrets["A"].value, "a-new");
}

TEST(Outcome, PrintSummaryWritesTheCountsLineAndTheNotesApart) {
  ImportOutcome o{997, 2, 1, {"line 7 'X': not imported: vault is full"}};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  o.print_summary(out, err);
  auto slurp = [](std::FILE* f) {
    // After writing, the position is at the end of the file, so without this fread would find
    // nothing. The file is closed below, so each can be read once.
    std::rewind(f);
    std::string s;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
    std::fclose(f);
    return s;
  };
  EXPECT_EQ(slurp(out), "imported 997 secrets, skipped 2, errored 1\n");
  EXPECT_EQ(slurp(err), "line 7 'X': not imported: vault is full\n");
}

// A thousand logins in one Bitwarden JSON export, each read back from the
// sink as the vault would hold it.
TEST(Sending, AThousandItemsArriveItemByItem) {
  std::string json = "{\"encrypted\": false, \"folders\": [], \"items\": [\n";
  for (int i = 0; i < 1000; ++i) {
    // JSON allows no comma after the last item, so it goes before each one but the first.
    if (i > 0) json += ",\n";
    // Doubled braces come out as single ones. {1} and {2} stand outside quotes because they are
    // filled with JSON literals or a string that has its own: item 21 is a favorite with a seed,
    // item 7 a favorite with null, item 3 has a seed alone.
    json += fmt::format(
        "{{\"id\": \"id-{0}\", \"type\": 1, \"name\": \"Site {0} — ünï\", \"notes\": \"note {0}\", \"favorite\": {1},"
        " \"login\": {{\"uris\": [{{\"uri\": \"https://s{0}.example.com/login\"}}], \"username\": \"user{0}\","
        " \"password\": \"pw-{0}-\\\"q\\\"\", \"totp\": {2}}}}}",
        i, i % 7 == 0 ? "true" : "false", i % 3 == 0 ? "\"JBSWY3DPEHPK3PXP\"" : "null");
  }
  json += "\n]}";
  base::testing::TempDir dir("tresk-1000");
  const auto path = dir / "bitwarden.json";
  ASSERT_TRUE(base::fs::write_file_atomic(path, json, {.mode = 0600, .durable = false}));

  MemorySink sink;
  auto got = run_file_import(path, std::nullopt, ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The empty list means no item led to a remark or a refusal.
  EXPECT_EQ(*got, (ImportOutcome{1000, 0, 0, {}}));
  ASSERT_EQ(sink.secrets.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = fmt::format("Site {} — ünï", i);
    SCOPED_TRACE(name);
    ASSERT_TRUE(sink.secrets.contains(name));
    const testing::Stored& s = sink.secrets[name];
    EXPECT_EQ(s.kind, SecretKind::Login);
    // The export holds the inner quotes as escapes; the stored password must have plain quotes.
    EXPECT_EQ(s.value, fmt::format("pw-{}-\"q\"", i));
    EXPECT_EQ(s.field_value("username"), fmt::format("user{}", i));
    EXPECT_EQ(s.field_value("url"), fmt::format("https://s{}.example.com/login", i));
    // The same divisors as in the export: 334 of the items have a seed and 143 are pinned.
    if (i % 3 == 0) {
      EXPECT_EQ(s.field_value("otp"), "JBSWY3DPEHPK3PXP");
      EXPECT_EQ(s.field("otp")->kind, FieldKind::Totp);
    } else {
      EXPECT_EQ(s.field("otp"), nullptr);
    }
    EXPECT_EQ(s.notes, fmt::format("note {}", i));
    EXPECT_EQ(s.pinned, i % 7 == 0);
  }
  // One listing, then per item the add and its metadata.
  EXPECT_EQ(sink.count("list"), 1u);
  // Exactly one add per item also shows that no seed was refused and tried again.
  EXPECT_EQ(sink.count("add_with_fields"), 1000u);
  // Each item has notes, so this count does not depend on the pin.
  EXPECT_EQ(sink.count("update_metadata"), 1000u);
}

}  // namespace
}  // namespace tresk::import
