/*
 * Checks CsvReader by comparing what it yields for short texts with the rows or errors wanted. The
 * rows helper drives the reader through a text and gathers plain copies, so a whole result
 * compares in one EXPECT_EQ. Broken quoting goes through the same helper and is checked by line
 * number and message, and the last test holds the message to leaving the input out.
 */
#include "tresk/import/csv.hpp"

#include <gtest/gtest.h>

namespace tresk::import {
namespace {

struct Row {
  std::uint32_t line;
  std::vector<std::string> fields;
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failed comparison would print each Row as raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "line " << r.line << ":";
  for (const auto& f : r.fields) *os << " [" << f << "]";
}

// next() has three outcomes: an error, an empty result at the end of the text, or a record. An
// error discards the rows gathered before it.
std::expected<std::vector<Row>, CsvError> rows(std::string_view text) {
  CsvReader reader(text);
  std::vector<Row> out;
  while (true) {
    auto r = reader.next();
    if (!r) return std::unexpected(r.error());
    if (!*r) return out;
    Row row{(*r)->line, {}};
    for (const auto& f : (*r)->fields) row.fields.emplace_back(f.view());
    out.push_back(std::move(row));
  }
}

TEST(CsvReader, ReadsRfc4180AndWhatExportsWrite) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<Row> want;
  };
  const Case cases[] = {
      {"plain rows, LF", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"CRLF records", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"lone CR ends a record", "a\rb\r", {{1, {"a"}}, {2, {"b"}}}},
      {"no line break at the end", "a,b\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"byte order mark skipped", "\xEF\xBB\xBFname,url\n", {{1, {"name", "url"}}}},
      {"a BOM later is data", "x,\xEF\xBB\xBFy\n", {{1, {"x", "\xEF\xBB\xBFy"}}}},
      {"empty fields", ",a,,\n", {{1, {"", "a", "", ""}}}},
      {"trailing comma at the very end", "a,", {{1, {"a", ""}}}},
      {"quoted comma", "\"a,b\",c\n", {{1, {"a,b", "c"}}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", {{1, {"say \"hi\"", "x"}}}},
      {"only a doubled quote", "\"\"\"\"\n", {{1, {"\""}}}},
      {"empty quoted field", "\"\",a\n", {{1, {"", "a"}}}},
      {"embedded LF counts lines", "\"l1\nl2\",x\nnext\n", {{1, {"l1\nl2", "x"}}, {3, {"next"}}}},
      {"embedded CRLF kept and counted once", "\"l1\r\nl2\"\r\nnext\r\n", {{1, {"l1\r\nl2"}}, {3, {"next"}}}},
      {"quote inside an unquoted field is a character", "ab\"c,d\n", {{1, {"ab\"c", "d"}}}},
      {"blank line is one empty field", "a\n\nb\n", {{1, {"a"}}, {2, {""}}, {3, {"b"}}}},
      {"spaces are data", " a , b \n", {{1, {" a ", " b "}}}},
      {"non-ASCII", "Café,Пароль\n", {{1, {"Café", "Пароль"}}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = rows(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(CsvReader, RefusesBrokenQuotingWithTheLine) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::uint32_t line;
    std::string_view message;
  };
  const Case cases[] = {
      {"never closed", "a,b\n\"open\nstill open\n", 2, "a quoted field is not closed"},
      {"never closed after a multi-line field", "\"x\ny\",\"z\n", 2, "a quoted field is not closed"},
      {"text after closing quote", "a\n\"b\"c,d\n", 2, "text after the closing quote of a field"},
      {"text after closing quote past an embedded line", "\"b\nb\"c\n", 2, "text after the closing quote of a field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = rows(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().line, c.line);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(CsvReader, ErrorTextsNeverQuoteTheInput) {
  auto got = rows("\"hunter2\"oops\n");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message.find("hunter2"), std::string::npos);
  EXPECT_EQ(got.error().message.find("oops"), std::string::npos);
}

}  // namespace
}  // namespace tresk::import
