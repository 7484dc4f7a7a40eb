/*
 * Exercises the .env reader at two levels. The first tests call read_dotenv on text and compare
 * names and values, the handling of repeated keys, and the exact messages for malformed lines. The
 * last one writes a real file and runs the whole import into an in-memory sink, to show what each
 * conflict policy leaves there and what a missing file reports.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/testing/temp_dir.hpp"
#include "tresk/import/import.hpp"
#include "tresk/import/readers.hpp"

namespace tresk::import {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks the kind of each item on the way, so the tables below need to spell out only names and
// values.
Pairs pairs_of(const Items& items) {
  Pairs out;
  for (const auto& i : items) {
    EXPECT_EQ(i.kind, proto::SecretKind::Env);
    out.emplace_back(i.name, std::string(i.value.view()));
  }
  return out;
}

TEST(Dotenv, ReadsTheForms) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Pairs want;
  };
  // Some cases pin choices that are easy to break. A "#" starts a comment in a bare value only
  // after a blank, so "x#not-a-comment" stays whole. An unknown escape such as \x keeps its
  // backslash. The BOM literal is split in two because "A" is a hexadecimal digit and would
  // otherwise be read as part of the \xBF escape.
  const Case cases[] = {
      {"bare", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"blanks around", "  A =  1  \n", {{"A", "1"}}},
      {"export prefix", "export TOKEN=abc\nexport\tB=2\n", {{"TOKEN", "abc"}, {"B", "2"}}},
      {"comments and blank lines",
       "# top\n\n  # indented\nA=1 # trailing\nB=x#not-a-comment\n",
       {{"A", "1"}, {"B", "x#not-a-comment"}}},
      {"value that starts with #", "A=#hash\nB= #comment\n", {{"A", "#hash"}, {"B", ""}}},
      {"empty value", "EMPTY=\n", {{"EMPTY", ""}}},
      {"single quotes are literal", "A='x \\n $HOME # y'\n", {{"A", "x \\n $HOME # y"}}},
      {"double quotes with escapes", "A=\"l1\\nl2\\t\\\"q\\\" \\\\ \\$ \\x\"\n", {{"A", "l1\nl2\t\"q\" \\ $ \\x"}}},
      {"quoted value over lines",
       "KEY=\"-----BEGIN\nAAAA\n-----END\"\nNEXT=1\n",
       {{"KEY", "-----BEGIN\nAAAA\n-----END"}, {"NEXT", "1"}}},
      {"comment after closing quote", "A=\"v\"  # note\n", {{"A", "v"}}},
      {"equals sign in the value", "URL=postgres://u:p@h/db?a=b\n", {{"URL", "postgres://u:p@h/db?a=b"}}},
      {"CRLF and no final line break", "A=1\r\nB='2'\r\nC=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"BOM",
       "\xEF\xBB\xBF"
       "A=1\n",
       {{"A", "1"}}},
      {"dotted and dashed keys", "app.name=x\nmy-key=y\n", {{"app.name", "x"}, {"my-key", "y"}}},
      {"non-ASCII value", "GREETING=Grüße, мир\n", {{"GREETING", "Grüße, мир"}}},
      {"exported is a key too", "exported=1\n", {{"exported", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_dotenv(c.text, ".env");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(pairs_of(*got), c.want);
  }
}

TEST(Dotenv, TheLastAssignmentWinsAndSaysSo) {
  auto got = read_dotenv("A=1\nB=2\nA=3\n", ".env");
  ASSERT_TRUE(got.has_value());
  // The kept item stands where the last assignment was: A, B, A becomes B, A, and not A, B.
  EXPECT_EQ(pairs_of(*got), (Pairs{{"B", "2"}, {"A", "3"}}));
  EXPECT_EQ(got->back().origin, "line 3");
  EXPECT_EQ(got->back().remarks,
            (std::vector<std::string>{"set more than once; this last value is imported (line 1 left out)"}));
}

TEST(Dotenv, MalformedLinesNameTheFileAndLineButNeverTheValue) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"A=1\nnot an assignment hunter2\n", "app/.env: line 2: expected KEY=VALUE; the \"=\" is missing"},
      // A token pasted on a line of its own reads as a key without "=".
      {"A=1\nhunter2\n", "app/.env: line 2: expected KEY=VALUE; the \"=\" is missing"},
      {"export hunter2 x\n", "app/.env: line 1: expected KEY=VALUE; the \"=\" is missing"},
      {"A=1\n=hunter2\n", "app/.env: line 2: expected KEY=VALUE"},
      {"1A=hunter2\n", "app/.env: line 1: expected KEY=VALUE"},
      {"A=1\nB=\"hunter2\n\nC=3\n", "app/.env: line 2: a double-quoted value is not closed"},
      {"B='hunter2\n", "app/.env: line 1: a single-quoted value is not closed"},
      {"A=\"x\nhunter2\" trailing\n", "app/.env: line 2: text after the closing quote of a value"},
      {"A=1\nB=caf\xe9\n", "app/.env: line 2: not UTF-8 text"},
  };
  for (const Case& c : cases) {
    // The relative path is never opened; it only has to appear at the front of the message.
    auto got = read_dotenv(c.text, "app/.env");
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), ImportError::Kind::Malformed);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos);
  }
}

TEST(Dotenv, RunImportsThroughTheSinkUnderEachPolicy) {
  base::testing::TempDir dir("tresk-dotenv");
  const auto path = dir / ".env";
  // One name is new, one is already in the sink and one begins with a non-ASCII letter, so the run
  // also covers such keys from file to sink.
  ASSERT_TRUE(base::fs::write_file_atomic(path, std::string_view("NEW=n1\nTAKEN=t2\nÜBER=ü\n")).has_value());

  struct Case {
    ConflictPolicy policy;
    std::string taken_after;
    ImportOutcome counts;
  };
  // The counts are imported, skipped and errored. The file has three items and one conflict:
  // Update imports all 3, and Skip imports 2 and skips 1.
  const Case cases[] = {
      {ConflictPolicy::Update, "t2", {3, 0, 0, {}}},
      {ConflictPolicy::Skip, "old", {2, 1, 0, {}}},
  };
  for (const Case& c : cases) {
    // A new sink for each policy, so what one run stored cannot become a conflict in the next.
    testing::MemorySink sink;
    sink.secrets["TAKEN"].value = "old";
    // Differs from the Env kind that the reader gives its items, so a changed kind would show.
    sink.secrets["TAKEN"].kind = proto::SecretKind::ApiKey;
    auto got = run_dotenv_import(path, c.policy, sink);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.counts);
    EXPECT_EQ(sink.secrets["NEW"].value, "n1");
    EXPECT_EQ(sink.secrets["NEW"].kind, proto::SecretKind::Env);
    EXPECT_EQ(sink.secrets["ÜBER"].value, "ü");
    EXPECT_EQ(sink.secrets["TAKEN"].value, c.taken_after);
    EXPECT_EQ(sink.secrets["TAKEN"].kind, proto::SecretKind::ApiKey);  // an update keeps the kind
  }

  // Abort does not hold back the items without a conflict: NEW is stored although the run returns
  // an error, and TAKEN keeps its old value.
  testing::MemorySink sink;
  sink.secrets["TAKEN"].value = "old";
  auto aborted = run_dotenv_import(path, ConflictPolicy::Abort, sink);
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(aborted.error().kind(), ImportError::Kind::Conflicts);
  EXPECT_EQ(aborted.error().message(),
            "1 name is already in the vault and was not imported: 'TAKEN' (use --on-conflict update or "
            "--on-conflict skip to import it); the other items were sent: imported 2 secrets, skipped 0, errored 0");
  EXPECT_EQ(sink.secrets["TAKEN"].value, "old");
  EXPECT_EQ(sink.secrets["NEW"].value, "n1");

  // The same sink can be used again, because reading the file fails before any item exists.
  auto missing = run_dotenv_import(dir / "absent.env", ConflictPolicy::Abort, sink);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ImportError::Kind::Io);
  EXPECT_EQ(missing.error().message(), "reading " + (dir / "absent.env").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tresk::import
