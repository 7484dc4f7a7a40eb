#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/import/import.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;
using testing::MemorySink;

Items read_fixture(const std::string& file, Format format) {
  const std::string text = testing::read_testdata(file);
  auto items = read_csv_export(text, format, file);
  EXPECT_TRUE(items.has_value()) << items.error().message();
  return items.value_or(Items{});
}

TEST(OnePasswordCsv, LoginsWithTotpTagsAndDuplicates) {
  const Items items = read_fixture("onepassword.csv", Format::OnePasswordCsv);
  ASSERT_EQ(items.size(), 3u);

  const ImportItem& gh = items[0];
  EXPECT_EQ(gh.origin, "line 2");
  EXPECT_EQ(gh.name, "GitHub");
  EXPECT_EQ(gh.kind, SecretKind::Login);
  EXPECT_EQ(gh.value.view(), "pa,ss\"word");
  EXPECT_EQ(testing::slugs_of(gh), (std::vector<std::string>{"username", "url", "otp"}));
  EXPECT_EQ(testing::value_of(gh, "username"), "octo@example.com");
  EXPECT_EQ(testing::value_of(gh, "url"), "https://github.com/login");
  EXPECT_EQ(testing::value_of(gh, "otp"), "otpauth://totp/GitHub:octo?secret=JBSWY3DPEHPK3PXP&issuer=GitHub");
  EXPECT_EQ(gh.fields[2].kind, FieldKind::Totp);
  EXPECT_EQ(gh.notes.view(), "Recovery codes are in the safe.\r\nSecond line.");
  EXPECT_EQ(gh.tags, (std::vector<std::string>{"dev", "work"}));
  EXPECT_TRUE(gh.pinned);

  EXPECT_EQ(items[1].origin, "line 4");
  EXPECT_EQ(items[1].name, "Café Wi-Fi");
  EXPECT_EQ(items[1].value.view(), "wifi-pass-1");
  EXPECT_TRUE(items[1].fields.empty());
  EXPECT_TRUE(items[1].notes.empty());  // "false" favourite and archived columns say nothing

  const ImportItem& corp = items[2];
  EXPECT_EQ(corp.name, "GitHub (2)");
  EXPECT_EQ(corp.remarks,
            (std::vector<std::string>{"renamed from 'GitHub': another item of the export has that name"}));
  EXPECT_EQ(corp.tags, (std::vector<std::string>{"archived"}));
  EXPECT_EQ(corp.notes.view(), "Tags: Team Keys");
  EXPECT_FALSE(corp.pinned);
}

TEST(BitwardenCsv, LoginsNotesCustomFieldsAndFolders) {
  const Items items = read_fixture("bitwarden.csv", Format::BitwardenCsv);
  ASSERT_EQ(items.size(), 3u);

  const ImportItem& aws = items[0];
  EXPECT_EQ(aws.origin, "line 2");
  EXPECT_EQ(aws.name, "AWS Console");
  EXPECT_EQ(aws.kind, SecretKind::Login);
  EXPECT_EQ(aws.value.view(), "aws-secret-pass");
  EXPECT_EQ(testing::value_of(aws, "username"), "admin@example.com");
  EXPECT_EQ(testing::value_of(aws, "url"), "https://console.aws.amazon.com");
  EXPECT_EQ(testing::value_of(aws, "otp"), "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(aws.notes.view(),
            "Root account\n\nURL: https://signin.aws.amazon.com\nAccount ID: 123456789012\nRegion: eu-west-1");
  EXPECT_EQ(aws.tags, (std::vector<std::string>{"work"}));
  EXPECT_TRUE(aws.pinned);

  const ImportItem& note = items[1];
  EXPECT_EQ(note.origin, "line 4");
  EXPECT_EQ(note.kind, SecretKind::SecureNote);
  EXPECT_EQ(note.value.view(), "ssh to the bastion first\nthen the host");
  EXPECT_TRUE(note.notes.empty());
  EXPECT_TRUE(note.fields.empty());

  const ImportItem& mail = items[2];
  EXPECT_EQ(mail.origin, "line 6");
  EXPECT_EQ(mail.name, "Почта");
  EXPECT_EQ(mail.value.view(), "пароль");
  EXPECT_EQ(testing::value_of(mail, "username"), "ivan");
  // A folder the vault cannot keep as a tag, and a column it has no place
  // for, are written into the notes.
  EXPECT_EQ(mail.notes.view(), "Folder: Persönlich\nreprompt: 1");
  EXPECT_TRUE(mail.tags.empty());
}

TEST(BitwardenCsv, CollectionsAreSplitAndNamesAreNeverChanged) {
  const std::string text =
      "collections,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
      "\"Engineering,Ops Team, infra/prod \",login,A,,,0,,,pw,\n"
      "Privat – Familie,login,B,,,0,,,pw,\n";
  auto got = read_csv_export(text, Format::BitwardenCsv, "bw.csv");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].tags, (std::vector<std::string>{"engineering", "infra/prod"}));
  EXPECT_EQ((*got)[0].notes.view(), "Collection: Ops Team");
  EXPECT_TRUE((*got)[1].tags.empty());
  EXPECT_EQ((*got)[1].notes.view(), "Collection: Privat – Familie");

  auto folder = read_csv_export(
      "folder,type,name,login_password\nPrivat – Familie,login,C,pw\nWork Stuff,login,D,pw\n", Format::BitwardenCsv,
      "bw.csv");
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ((*folder)[0].notes.view(), "Folder: Privat – Familie");
  EXPECT_EQ((*folder)[1].notes.view(), "Folder: Work Stuff");
  EXPECT_TRUE((*folder)[1].tags.empty());
}

TEST(BrowserCsv, ChromeFirefoxAndSafari) {
  const Items chrome = read_fixture("chrome.csv", Format::BrowserCsv);
  ASSERT_EQ(chrome.size(), 2u);
  EXPECT_EQ(chrome[0].name, "accounts.google.com");
  EXPECT_EQ(chrome[0].value.view(), "g-pass");
  EXPECT_EQ(testing::value_of(chrome[0], "username"), "alice@example.com");
  EXPECT_EQ(chrome[1].name, "news.example.com");  // named after its site when the export names nothing
  EXPECT_EQ(chrome[1].notes.view(), "reading list");

  const Items firefox = read_fixture("firefox.csv", Format::BrowserCsv);
  ASSERT_EQ(firefox.size(), 2u);
  EXPECT_EQ(firefox[0].name, "www.example.com");
  EXPECT_EQ(firefox[1].name, "www.example.com (2)");
  EXPECT_EQ(firefox[1].value.view(), "ff-pass-2");
  EXPECT_EQ(testing::value_of(firefox[1], "username"), "bob");
  EXPECT_EQ(firefox[0].notes.view(),
            "formActionOrigin: https://www.example.com\nguid: {8f2a}\ntimeCreated: 1700000000000\n"
            "timeLastUsed: 1700000000000\ntimePasswordChanged: 1700000000000");

  const Items safari = read_fixture("safari.csv", Format::BrowserCsv);
  ASSERT_EQ(safari.size(), 1u);
  EXPECT_EQ(safari[0].name, "example.org (carol)");
  EXPECT_EQ(testing::value_of(safari[0], "otp"),
            "otpauth://totp/example.org:carol?secret=GEZDGNBVGY3TQOJQ&issuer=example.org");
  EXPECT_EQ(safari[0].notes.view(), "shared with Dave");
}

TEST(CsvExports, EveryUnmappedColumnIsKeptInTheNotes) {
  const std::string text =
      "name,url,username,password,Security Question,Answer,Two,Two\n"
      "Bank,https://bank.example,me,pw,Pet?,Rex,first,second\n";
  auto items = read_csv_export(text, Format::BrowserCsv, "x.csv");
  ASSERT_TRUE(items.has_value()) << items.error().message();
  EXPECT_EQ((*items)[0].notes.view(), "Security Question: Pet?\nAnswer: Rex\nTwo: first\nTwo: second");
}

TEST(CsvExports, MalformedFilesNameTheFileAndLine) {
  struct Case {
    std::string_view name;
    Format format;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"1Password: a row too short", Format::OnePasswordCsv,
       "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\nA,,,hunter2\n",
       "e.csv: line 2: 4 fields, but the header row has 9"},
      {"Bitwarden: an unclosed quote", Format::BitwardenCsv,
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
       ",,login,A,\"hunter2,,,,,,\n",
       "e.csv: line 2: a quoted field is not closed"},
      {"browser: text after a quote", Format::BrowserCsv, "name,url,username,password\nA,u,me,\"hunter2\"x\n",
       "e.csv: line 2: text after the closing quote of a field"},
      {"browser: no password column", Format::BrowserCsv, "name,url,username\nA,u,me\n",
       "e.csv: line 1: the header row has no \"password\" column; is this a browser CSV export?"},
      {"Bitwarden: no name column", Format::BitwardenCsv, "folder,login_password\n,x\n",
       "e.csv: line 1: the header row has no \"name\" column; is this a Bitwarden CSV export?"},
      {"Bitwarden: a browser export read as Bitwarden", Format::BitwardenCsv, "name,url,username,password\nA,u,me,x\n",
       "e.csv: line 1: the header row has no \"login_password\" column; is this a Bitwarden CSV export?"},
      {"1Password: not UTF-8", Format::OnePasswordCsv, "Title,Password\nCaf\xe9,hunter2\n",
       "e.csv: line 2: not UTF-8 text (export the file again as UTF-8)"},
      {"empty file", Format::BrowserCsv, "\n\n", "e.csv: the file is empty; a header row was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_csv_export(c.text, c.format, "e.csv");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), ImportError::Kind::Malformed);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// A row is read in one pass over its cells, however many columns of one
// meaning the header repeats (this shape once cost the square of its width).
TEST(CsvExports, AWideRowReadsInOnePass) {
  const testing::HangGuard guard(60);
  constexpr std::size_t kColumns = 300000;
  std::string text = "name,password";
  for (std::size_t i = 0; i < kColumns; ++i) text += ",notes";
  text += "\nA,pw";
  for (std::size_t i = 0; i < kColumns; ++i) text += i < kColumns / 2 ? std::string(",") : ",v" + std::to_string(i);
  text += "\n";
  auto got = read_csv_export(text, Format::BrowserCsv, "wide.csv");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  // The first non-empty notes cell is the notes; every later one a line.
  const ImportItem& item = got->front();
  EXPECT_EQ(item.value.view(), "pw");
  ASSERT_NE(testing::field_of(item, "notes"), nullptr);
  EXPECT_TRUE(testing::field_of(item, "notes")->value.view().starts_with("v150000\n\nnotes: v150001\nnotes: v150002\n"));
}

TEST(CsvExports, AHeaderOnlyFileImportsNothing) {
  auto items = read_csv_export("name,url,username,password\r\n", Format::BrowserCsv, "x.csv");
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

TEST(CsvExports, RunFileImportDetectsTheDialectAndSendsEveryRow) {
  MemorySink sink;
  auto got = run_file_import(testing::testdata("bitwarden.csv"), std::nullopt, ConflictPolicy::Abort, sink);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->summary(), "imported 3 secrets, skipped 0, errored 0");
  ASSERT_TRUE(sink.secrets.contains("AWS Console"));
  const testing::Stored& aws = sink.secrets["AWS Console"];
  EXPECT_EQ(aws.kind, SecretKind::Login);
  EXPECT_EQ(aws.value, "aws-secret-pass");
  EXPECT_EQ(aws.field_value("otp"), "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(aws.tags, (std::vector<std::string>{"work"}));
  EXPECT_TRUE(aws.pinned);
  EXPECT_EQ(sink.secrets["Server notes"].kind, SecretKind::SecureNote);
  EXPECT_EQ(sink.secrets["Почта"].value, "пароль");

  // A format given by the caller is used as given.
  MemorySink as_chrome;
  auto forced = run_file_import(testing::testdata("chrome.csv"), Format::BrowserCsv, ConflictPolicy::Abort, as_chrome);
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(forced->imported, 2u);
  auto wrong = run_file_import(testing::testdata("chrome.csv"), Format::BitwardenCsv, ConflictPolicy::Abort, sink);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ImportError::Kind::Malformed);
}

}  // namespace
}  // namespace tresk::import
