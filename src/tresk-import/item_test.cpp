/*
 * Exercises ItemBuilder and the list and URL helpers through their results. A builder test adds
 * fields, notes or tags, moves the builder into finish() and compares the item that comes out; the
 * tests of repeated names make bare items with named() and pass the list through one helper. The
 * limit cases use 34 fields against a limit of 32, and notes one character over their limit and
 * exactly at it.
 */
#include "tresk/import/item.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::import {
namespace {

using proto::FieldKind;
using proto::SecretKind;

// The wishes share one builder, so their order matters: "PIN" and "pin" clean to the same slug and
// the second is numbered, and "" and "--" both fall back to "field", giving field and field_2.
TEST(ItemBuilder, CleansSlugsAndKeepsThemUnique) {
  ItemBuilder b("line 1", "x", SecretKind::Login);
  const std::string_view wishes[] = {"PIN",
                                     "pin",
                                     "Security question?",
                                     "2fa backup",
                                     "",
                                     "value",
                                     "--",
                                     "Sicherheitsfrage",
                                     "Größe",
                                     "averyveryveryveryveryveryveryveryveryveryveryveryverylongslug_abcdefgh"};
  for (std::string_view wish : wishes) {
    b.add_field(wish, FieldKind::Text, wish, "v");
  }
  const ImportItem item = std::move(b).finish();
  EXPECT_EQ(testing::slugs_of(item),
            (std::vector<std::string>{"pin", "pin_2", "security_question", "f_2fa_backup", "field", "value_field",
                                      "field_2", "sicherheitsfrage", "gr_e",
                                      "averyveryveryveryveryveryveryveryveryveryveryveryverylongslug_ab"}));
  for (const auto& f : item.fields) EXPECT_LE(f.slug.size(), kMaxFieldNameChars);
  // The label keeps what the export called it.
  EXPECT_EQ(item.fields[8].label, "Größe");
  // Index 4 is the empty wish: a blank label is stored as no label, not as an empty string.
  EXPECT_FALSE(item.fields[4].label.has_value());
}

// The blank url, note and tag must vanish without a trace, which leaves two fields out of three
// calls.
TEST(ItemBuilder, EmptyValuesAddNothingAndPlainValuesAreTrimmed) {
  ItemBuilder b("", "x", SecretKind::Login);
  b.add_field("username", FieldKind::Text, std::nullopt, "  alice \n");
  b.add_field("url", FieldKind::Url, std::nullopt, "   ");
  b.add_field("secret", FieldKind::Password, std::nullopt, " spaced pass ");
  b.add_note("Empty", " \t");
  b.add_tag("  ");
  const ImportItem item = std::move(b).finish();
  ASSERT_EQ(item.fields.size(), 2u);
  EXPECT_EQ(item.fields[0].value.view(), "alice");
  EXPECT_EQ(item.fields[1].value.view(), " spaced pass ");  // a password is taken as it is
  EXPECT_TRUE(item.notes.empty());
  EXPECT_TRUE(item.tags.empty());
}

// The "Folder" line is added before the item's own notes yet comes out after them, since the
// builder keeps the two apart. "Dev" and "dev" normalize to one tag; the two tags that are refused
// share the closing "Tags" line.
TEST(ItemBuilder, NotesHoldTheExportsNotesThenTheUnmappedLines) {
  ItemBuilder b("", "x", SecretKind::Login);
  b.add_note("Folder", "Work");
  b.add_notes_text("  my own notes\n");
  b.add_note("Multi", "a\nb");
  b.add_tag("Dev");
  b.add_tag("dev");
  b.add_tag("Team Keys");
  b.add_tag("Привет");
  const ImportItem item = std::move(b).finish();
  EXPECT_EQ(item.notes.view(), "my own notes\n\nFolder: Work\nMulti: a\nb\nTags: Team Keys, Привет");
  EXPECT_EQ(item.tags, (std::vector<std::string>{"dev"}));
}

// 30 passwords and 4 text fields are two over the limit, so the last two text fields become note
// lines. With 34 passwords there is nothing that may move: two are left out, and the notes must
// stay empty so that no secret shows up there.
TEST(ItemBuilder, PlainFieldsPastTheLimitMoveToTheNotesSecretOnesNever) {
  ItemBuilder b("", "x", SecretKind::Generic);
  for (int i = 0; i < 30; ++i) b.add_field("hidden" + std::to_string(i), FieldKind::Password, std::nullopt, "s");
  for (int i = 0; i < 4; ++i)
    b.add_field("plain" + std::to_string(i), FieldKind::Text, "Plain " + std::to_string(i), "p");
  const ImportItem item = std::move(b).finish();
  ASSERT_EQ(item.fields.size(), kMaxFields);
  EXPECT_EQ(item.fields[30].slug, "plain0");
  EXPECT_EQ(item.fields[31].slug, "plain1");
  EXPECT_EQ(item.notes.view(), "Plain 2: p\nPlain 3: p");
  // A field moved to the notes is not lost, so there is nothing to remark on.
  EXPECT_TRUE(item.remarks.empty());

  ItemBuilder all_secret("", "y", SecretKind::Generic);
  for (int i = 0; i < 34; ++i) all_secret.add_field("k" + std::to_string(i), FieldKind::Password, std::nullopt, "s");
  const ImportItem cut = std::move(all_secret).finish();
  EXPECT_EQ(cut.fields.size(), kMaxFields);
  EXPECT_TRUE(cut.notes.empty());
  EXPECT_EQ(cut.remarks, (std::vector<std::string>{"the vault holds at most 32 sub-fields; left out: k32, k33"}));
}

TEST(ItemBuilder, NotesTooLongForTheVaultAreKeptWholeInANoteField) {
  ItemBuilder b("", "x", SecretKind::SecureNote);
  const std::string long_text(kMaxNotesChars + 1, 'n');
  b.add_notes_text(long_text);
  // Added after the long text but still first to claim "notes", because the overflow field takes
  // its slug only inside finish(); that is why it ends up as notes_2.
  b.add_field("notes", FieldKind::Text, std::nullopt, "taken");
  const ImportItem item = std::move(b).finish();
  ASSERT_EQ(item.fields.size(), 2u);
  EXPECT_EQ(item.fields[1].slug, "notes_2");
  EXPECT_EQ(item.fields[1].kind, FieldKind::Note);
  EXPECT_EQ(item.fields[1].value.view(), long_text);
  EXPECT_LE(base::unicode::scalar_count(item.notes.view()), kMaxNotesChars);
  // The short text left in the notes has to name the slug really given, not the one wished for.
  EXPECT_NE(item.notes.view().find("`notes_2`"), std::string_view::npos);

  // Exactly at the limit stays in the notes.
  ItemBuilder at("", "y", SecretKind::Login);
  at.add_notes_text(std::string(kMaxNotesChars, 'n'));
  EXPECT_TRUE(std::move(at).finish().fields.empty());
}

// The escape character turns into a space and the line end disappears, so a name cannot steer the
// terminal it is printed on. A name of nothing but such characters counts as missing, and label()
// then falls back to the origin alone.
TEST(ItemBuilder, NamesLoseControlCharactersAndANamelessItemHasAProblem) {
  ItemBuilder b("line 3", "  evil\x1b[31mname\t\n", SecretKind::Login);
  const ImportItem item = std::move(b).finish();
  EXPECT_EQ(item.name, "evil [31mname");
  EXPECT_FALSE(item.problem);
  EXPECT_EQ(item.label(), "line 3 'evil [31mname'");

  const ImportItem nameless = ItemBuilder("line 4", " \x7f ", SecretKind::Login).finish();
  EXPECT_EQ(nameless.problem, "the item has no name; not imported");
  EXPECT_EQ(nameless.label(), "line 4");
}

// Skips the builder, since the list helpers work from name and origin.
ImportItem named(std::string name, std::string origin) {
  ImportItem i;
  i.name = std::move(name);
  i.origin = std::move(origin);
  return i;
}

// "GitHub (2)" is a real item further down, so the second "GitHub" has to skip to 3 and the fourth
// item in line, also "GitHub", gets 4.
TEST(Names, DuplicatesOfAnExportAreNumberedWithoutTakingAnotherItemsName) {
  std::vector<ImportItem> items{named("GitHub", "line 2"), named("GitHub", "line 3"), named("GitHub (2)", "line 4"),
                                named("GitHub", "line 5"), named("Other", "line 6")};
  rename_duplicates(items);
  std::vector<std::string> names;
  for (const auto& i : items) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"GitHub", "GitHub (3)", "GitHub (2)", "GitHub (4)", "Other"}));
  EXPECT_EQ(items[1].remarks,
            (std::vector<std::string>{"renamed from 'GitHub': another item of the export has that name"}));
  EXPECT_TRUE(items[2].remarks.empty());
}

TEST(Names, LaterAssignmentsReplaceEarlierOnes) {
  std::vector<ImportItem> items{named("A", "line 1"), named("B", "line 2"), named("A", "line 3"), named("A", "line 4")};
  // Only the last assignment has a value, which shows that the survivor is moved over whole.
  items[3].value = base::SecretString(std::string_view("last"));
  keep_last_of_each_name(items);
  ASSERT_EQ(items.size(), 2u);
  // "B" comes first because the surviving "A" keeps the position of its last assignment.
  EXPECT_EQ(items[0].name, "B");
  EXPECT_EQ(items[1].origin, "line 4");
  EXPECT_EQ(items[1].value.view(), "last");
  EXPECT_EQ(items[1].remarks,
            (std::vector<std::string>{"set more than once; this last value is imported (line 1, line 3 left out)"}));
}

// Covers user info, port, upper case, an IPv6 literal, a missing scheme and a fragment straight
// after the host; text with spaces has no host.
TEST(Names, UrlHost) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://accounts.google.com/signin?x=1", "accounts.google.com"},
      {"https://user:pw@Example.COM:8443/x", "example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"example.org/login", "example.org"},
      {"  https://a.b#frag ", "a.b"},
      {"", ""},
      {"not a url", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

}  // namespace
}  // namespace tresk::import
