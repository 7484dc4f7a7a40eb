/*
 * Builds small ZIP archives in temporary directories, runs them through read_onepux and checks the
 * items or the exact error messages. The fixture reads one sample export before each of its tests,
 * which then look at the items by position. The error cases damage an archive in one way each, and
 * the cost tests feed in shapes that are large, repetitive, deeply nested or highly compressed.
 * One test goes through run_file_import instead, to cover recognition of the format and the
 * handling of conflicts.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>

#include "test_support.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/import/import.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using testing::MemorySink;

struct Entry {
  std::string name;
  std::string content;
};

// Writes a ZIP archive; entries are stored uncompressed when `store` is set,
// so that a test can find and change their bytes.
void write_zip(const std::filesystem::path& path, const std::vector<Entry>& entries, bool store = false) {
  // The assertions in this helper return only from the helper itself; a test that calls it goes on
  // after a failure.
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << error;
  for (const Entry& e : entries) {
    // libzip does not copy the content here but reads it when the archive is closed, so entries
    // must stay alive until zip_close.
    zip_source_t* src = zip_source_buffer(zip, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    if (store) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // The data is compressed and written only here, so this is where most write errors would show.
  ASSERT_EQ(zip_close(zip), 0);
}

// A failed read is recorded as a test failure and gives an empty string, so the caller carries on
// with no bytes.
std::string bytes_of(const std::filesystem::path& p) {
  auto b = base::fs::read_file(p);
  EXPECT_TRUE(b.has_value());
  return b.value_or("");
}

// Reads the file and hands over its bytes. read_onepux does not open the path itself and needs it
// only for its messages.
std::expected<Items, ImportError> read_archive(const std::filesystem::path& p) {
  const std::string bytes = bytes_of(p);
  return read_onepux(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), p);
}

// Packs the sample export afresh for each test. The entries around export.data show that the
// reader picks the right one by name and ignores the rest.
class OnePux : public ::testing::Test {
 protected:
  void SetUp() override {
    write_zip(archive_, {{"export.attributes", "{\"version\": 3}"},
                         {"export.data", testing::read_testdata("onepux/export.data")},
                         {"files/abc__manual.pdf", "%PDF"}});
    auto read = read_archive(archive_);
    // A fatal failure in SetUp keeps the test body from running, so the tests may index items_
    // without checking that the read succeeded.
    ASSERT_TRUE(read.has_value()) << read.error().message();
    items_ = std::move(*read);
  }
  // Members are initialised in the order they are declared, so the directory has to come before
  // the path built from it.
  base::testing::TempDir dir_{"tresk-1pux"};
  std::filesystem::path archive_ = dir_ / "export.1pux";
  Items items_;
};

// The order of this list matters: the other tests of the fixture address the items by their index
// in it.
TEST_F(OnePux, ReadsEveryLiveItemOfEveryVault) {
  std::vector<std::string> names;
  for (const auto& i : items_) names.push_back(i.name);
  // The trashed item is left out; two items called Dropbox are told apart.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Dropbox", "Safe", "Visa Gold", "Jane — Ausweis", "Example API", "Dropbox (2)"}));
}

TEST_F(OnePux, LoginWithTotpAndSectionFields) {
  const ImportItem& login = items_[0];
  EXPECT_EQ(login.origin, "export.data line 9");
  EXPECT_EQ(login.kind, SecretKind::Login);
  EXPECT_EQ(login.value.view(), "dropbox-pass");
  EXPECT_EQ(testing::value_of(login, "username"), "jane@example.com");
  EXPECT_EQ(testing::value_of(login, "url"), "https://www.dropbox.com/login");
  EXPECT_EQ(testing::value_of(login, "otp"), "otpauth://totp/Dropbox:jane?secret=JBFHX9CSUMMI2IFV");
  EXPECT_EQ(testing::field_of(login, "otp")->kind, FieldKind::Totp);
  ASSERT_NE(testing::field_of(login, "recovery_key"), nullptr);
  EXPECT_EQ(testing::field_of(login, "recovery_key")->kind, FieldKind::Password);
  // The label is prefixed with the section's title, while the slug comes from the field's title
  // alone.
  EXPECT_EQ(testing::field_of(login, "recovery_key")->label, "Security / recovery key");
  EXPECT_EQ(testing::value_of(login, "recovery_key"), "RK-1234");
  // What has no field of its own ends up in the notes: after the item's own text and a blank line
  // come the second address, the leftover fields with their section and a tag.
  EXPECT_EQ(login.notes.view(),
            "Family plan\n\nWebsite: https://dropbox.com\nremember: on\nSecurity / member since: 2021-01-01\n"
            "Tags: cloud storage");
  // "family" stays a tag, while "cloud storage" shows up only in the notes above.
  EXPECT_EQ(login.tags, (std::vector<std::string>{"family"}));
  EXPECT_TRUE(login.pinned);
  EXPECT_EQ(login.notes.view().find("old-dropbox"), std::string_view::npos);
}

TEST_F(OnePux, NoteCardIdentityApiAndPasswordItems) {
  const ImportItem& note = items_[1];
  EXPECT_EQ(note.kind, SecretKind::SecureNote);
  // The text of a note becomes the secret itself, so the notes must stay empty and not repeat it.
  EXPECT_EQ(note.value.view(), "Safe combination: 12-34-56");
  EXPECT_TRUE(note.notes.empty());

  const ImportItem& card = items_[2];
  EXPECT_EQ(card.kind, SecretKind::CreditCard);
  EXPECT_EQ(card.value.view(), "4012888888881881");
  EXPECT_EQ(testing::value_of(card, "cardholder"), "Jane Doe");
  EXPECT_EQ(testing::value_of(card, "cvv"), "987");
  EXPECT_EQ(testing::value_of(card, "expiration"), "12/27");
  EXPECT_EQ(testing::value_of(card, "pin"), "0000");
  EXPECT_EQ(card.notes.view(), "type: visa");
  // The archived state survives as a tag.
  EXPECT_EQ(card.tags, (std::vector<std::string>{"archived"}));

  const ImportItem& id = items_[3];
  EXPECT_EQ(id.kind, SecretKind::Identity);
  EXPECT_EQ(id.value.view(), "Jane Q Doe");
  EXPECT_EQ(testing::value_of(id, "email"), "jane@example.com");
  EXPECT_EQ(testing::value_of(id, "phone"), "+1 555 0100");
  // The parts of an address are joined by commas into a single line.
  EXPECT_EQ(testing::value_of(id, "address"), "1 Main St, Springfield, us, 62701, IL");
  EXPECT_EQ(id.notes.view(), "Identification / birth date: 1980-01-01");

  const ImportItem& api = items_[4];
  EXPECT_EQ(api.kind, SecretKind::ApiKey);
  EXPECT_EQ(api.value.view(), "api-secret-value");
  EXPECT_EQ(testing::value_of(api, "access_key_id"), "AKIAEXAMPLE");
  EXPECT_EQ(testing::value_of(api, "endpoint"), "https://api.example.com");

  const ImportItem& pw = items_[5];
  EXPECT_EQ(pw.kind, SecretKind::Password);
  EXPECT_EQ(pw.value.view(), "router-admin");
  // The remark on the new name comes last because duplicates are renamed only after every item has
  // been mapped.
  EXPECT_EQ(pw.remarks, (std::vector<std::string>{"its attached files are not imported",
                                                  "renamed from 'Dropbox': another item of the export has that name"}));
}

TEST_F(OnePux, RunFileImportKnowsTheArchiveBySignature) {
  // The neutral extension gives no hint of the format, so it has to be recognised by the content.
  const auto renamed = dir_ / "export.bin";
  std::filesystem::copy_file(archive_, renamed);
  MemorySink sink;
  // A secret of the same name is already there. Under the Skip policy it must keep its value,
  // which leaves five of the six items to import.
  sink.secrets["Safe"].value = "kept";
  auto got = run_file_import(renamed, std::nullopt, ConflictPolicy::Skip, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 5 secrets, skipped 1, errored 0");
  EXPECT_EQ(sink.secrets["Safe"].value, "kept");
  EXPECT_EQ(sink.secrets["Visa Gold"].field_value("expiration"), "12/27");
  EXPECT_EQ(sink.secrets["Jane — Ausweis"].value, "Jane Q Doe");
}

// Checks whole messages, so a change of wording or position in any of them shows up here. Each
// case writes its own archive to the same path, replacing the one before.
TEST(OnePuxErrors, BrokenArchivesNameTheFile) {
  base::testing::TempDir dir("tresk-1pux-bad");
  const auto p = dir / "bad.1pux";
  struct Case {
    std::string_view name;
    std::function<void()> make;
    std::string message;
  };
  const std::string good = testing::read_testdata("onepux/export.data");
  const Case cases[] = {
      {"not a ZIP", [&] { ASSERT_TRUE(base::fs::write_file_atomic(p, std::string_view("{\"hunter2\": 1}"))); },
       p.string() + ": not a .1pux archive: Not a zip archive"},
      {"no export.data",
       [&] {
         write_zip(p, {{"export.attributes", "{}"}});
       },
       p.string() + ": the archive holds no export.data"},
      {"export.data not JSON",
       [&] {
         // The missing bracket makes the brace at column 48 the first character that does not fit.
         write_zip(p, {{"export.data", "{\"accounts\": [{\"vaults\": [{\"items\": [\"hunter2\" }]}]}"}});
       },
       p.string() + ": export.data: not a valid export: expected `,` or `]` at line 1 column 48"},
      {"an item not an object",
       [&] {
         // This is valid JSON of the wrong shape. The reported column 46 is the closing quote of
         // the string that stands where an object belongs.
         write_zip(p, {{"export.data", "{\"accounts\": [{\"vaults\": [{\"items\": [\"hunter2\"]}]}]}"}});
       },
       p.string() +
           ": export.data: not a valid export: invalid type: a string, expected struct Item at line 1 column 46"},
      {"no accounts",
       [&] {
         // An empty object parses and reads without error, so only the check for accounts can
         // refuse it.
         write_zip(p, {{"export.data", "{}"}});
       },
       p.string() + ": export.data lists no accounts; is this a .1pux export?"},
      {"damaged entry",
       [&] {
         // Stored without compression so that the password can be found as plain text in the
         // archive's bytes.
         write_zip(p, {{"export.data", good}}, true);
         std::string bytes = bytes_of(p);
         const auto at = bytes.find("dropbox-pass");
         ASSERT_NE(at, std::string::npos);
         // Changing one letter keeps the length and the JSON intact, so that nothing but the
         // checksum can give the damage away.
         bytes[at] = 'D';
         ASSERT_TRUE(base::fs::write_file_atomic(p, bytes));
       },
       p.string() + ": export.data: CRC error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto got = read_archive(p);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ImportError::Kind::Malformed);
    EXPECT_EQ(got.error().message(), c.message);
    // The word stands for a secret in the input: messages may name a position or a type, but must
    // not quote the content.
    EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos);
  }
}

// Wraps the items in one account with one vault, all on a single line as long as the items hold no
// line break.
std::string export_of_items(const std::string& items) {
  return "{\"accounts\": [{\"vaults\": [{\"items\": [" + items + "]}]}]}";
}

// Joins n copies with commas, without one at the end: "a" three times gives "a,a,a", and n = 0
// gives an empty string. Reserving first avoids repeated copying for the large inputs below.
std::string repeated(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve((part.size() + 1) * n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += part;
  }
  return out;
}

// Shapes that once cost the reader time growing with the square (or cube) of
// their size: here each would take hours that way, and takes well under a
// second read in one pass. Stored, not deflated, so that the archive is as
// large as what it holds.
TEST(OnePuxCost, HostileShapesReadInOnePass) {
  const testing::HangGuard guard(60);
  base::testing::TempDir dir("tresk-1pux-cost");
  const auto p = dir / "hostile.1pux";
  constexpr std::size_t kItems = 60000;
  constexpr std::size_t kFields = 20000;

  // Every item of one name: each becomes "x (n)" in one step.
  write_zip(p, {{"export.data", export_of_items(repeated(R"({"categoryUuid":"001","overview":{"title":"x"}})",
                                                          kItems))}},
            true);
  auto dups = read_archive(p);
  ASSERT_TRUE(dups.has_value()) << dups.error().message();
  ASSERT_EQ(dups->size(), kItems);
  // The first item keeps the plain name and the second becomes "x (2)", so the last number equals
  // the count of items.
  EXPECT_EQ(dups->back().name, "x (" + std::to_string(kItems) + ")");
  EXPECT_EQ(dups->back().origin, "export.data line 1");

  // One item with thousands of like-named secret fields: each gets the next
  // free slug, and those past the vault's limit are named in one remark.
  const std::string field = R"({"title":"k","value":{"concealed":"v"}})";
  write_zip(p, {{"export.data", export_of_items(R"({"categoryUuid":"001","overview":{"title":"x"},)"
                                                R"("details":{"sections":[{"title":"s","fields":[)" +
                                                repeated(field, kFields) + "]}]}}")}},
            true);
  auto fields = read_archive(p);
  ASSERT_TRUE(fields.has_value()) << fields.error().message();
  ASSERT_EQ(fields->size(), 1u);
  const ImportItem& item = fields->front();
  // Of the 20000 fields only as many as the limit allows are kept.
  ASSERT_EQ(item.fields.size(), kMaxFields);
  EXPECT_EQ(item.fields[0].slug, "k");
  EXPECT_EQ(item.fields[1].slug, "k_2");
  ASSERT_EQ(item.remarks.size(), 1u);
  // The numbering goes on past the limit: the remark ends with k_20000, the slug the last dropped
  // field would have had.
  EXPECT_TRUE(item.remarks[0].ends_with(", k_" + std::to_string(kFields))) << item.remarks[0].substr(0, 80);

  // A value of many elements nested a hundred levels deep flattens in one
  // pass into the notes.
  constexpr std::size_t kElements = 300000;
  // Only the innermost array holds the strings; the other 99 each hold nothing but the next array.
  const std::string deep = std::string(100, '[') + repeated("\"ab\"", kElements) + std::string(100, ']');
  write_zip(p, {{"export.data", export_of_items(R"({"categoryUuid":"005","overview":{"title":"x"},)"
                                                R"("details":{"password":"p","notesPlain":)" + deep + "}}")}},
            true);
  auto nested = read_archive(p);
  ASSERT_TRUE(nested.has_value()) << nested.error().message();
  ASSERT_EQ(nested->size(), 1u);
  const ImportField* notes = testing::field_of(nested->front(), "notes");
  ASSERT_NE(notes, nullptr);
  // Each "ab" gives two characters and each gap between two of them a comma and a space: 2n + 2(n
  // - 1) = 4n - 2, or 1199998 for 300000 elements. The nesting itself adds nothing.
  EXPECT_EQ(notes->value.size(), kElements * 4 - 2);
}

// A zip bomb: export.data may unpack to 1 MiB whatever the archive's size,
// beyond that to at most a hundred times the archive, and never past 256 MiB.
TEST(OnePuxCost, ExportDataThatUnpacksFarBeyondTheArchiveIsRefused) {
  base::testing::TempDir dir("tresk-1pux-bomb");
  const auto p = dir / "bomb.1pux";
  // Spaces between JSON tokens are allowed and compress extremely well, so the document stays
  // valid and only its size can be the reason for refusal.
  const std::string padding(8u << 20, ' ');
  write_zip(p, {{"export.data", "{\"accounts\": []" + padding + "}"}});
  // Makes sure the test hits the intended limit: an archive below 83886 bytes may unpack to less
  // than 8 MiB, which the padding alone already exceeds.
  ASSERT_LT(std::filesystem::file_size(p), (8u << 20) / 100);
  auto bomb = read_archive(p);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().kind(), ImportError::Kind::Malformed);
  EXPECT_EQ(bomb.error().message(), p.string() +
                                        ": export.data unpacks to more than 100 times the archive's size; it is "
                                        "refused as a likely zip bomb");

  // Small ones read whatever they compress to.
  write_zip(p, {{"export.data", "{\"accounts\": []" + std::string(900u << 10, ' ') + "}"}});
  auto small = read_archive(p);
  ASSERT_TRUE(small.has_value()) << small.error().message();
  // The accounts list is there but empty, so the read succeeds with no items.
  EXPECT_TRUE(small->empty());
}

}  // namespace
}  // namespace tresk::import
