/*
 * Serialises values twice, through the JSON writer over a LineBuffer and through to_json, and
 * demands the same bytes. The awkward texts go through alone and then as fields of entries, and
 * each entry's output in turn becomes the raw entry of a record. The last test drives the buffer
 * by itself, with enough data to make it reallocate while it holds text.
 */
#include "line_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tresk/audit/record.hpp"
#include "tresk/base/json.hpp"

namespace tresk::audit {
namespace {

template <class T>
std::string fast(const T& v) {
  detail::LineBuffer out;
  base::json::Writer<detail::LineBuffer> w(out);
  base::json::Codec<T>::write(w, v);
  return std::string(out.view());
}

// Texts that need an escape at every position, and their neighbours that
// do not, so both the word-wise scan and its tail are crossed.
std::vector<std::string> awkward_texts() {
  std::vector<std::string> texts = {"", "plain", "caf\xc3\xa9 \xe2\x82\xac", std::string(64, 'f'),
                                    std::string(300, 'l'), std::string(299, 'l') + "\""};
  // Space follows the last control character 0x1f, '!' and '#' surround the quote 0x22, and '['
  // and ']' surround the backslash 0x5c, so a range that is off by one shows up.
  for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\t', '\x7f', ' ', '!', '#', '[', ']', '\x80'}) {
    // Twenty bytes make two 8-byte words and a tail of four.
    for (std::size_t pos = 0; pos < 20; ++pos) {
      std::string t(20, 'a');
      t[pos] = special;
      texts.push_back(t);
    }
  }
  return texts;
}

TEST(LineBuffer, WritesTheLayersBytesForEveryText) {
  for (const auto& t : awkward_texts()) {
    EXPECT_EQ(fast(t), base::json::to_json(t)) << base::json::debug_quote(t);
  }
}

TEST(LineBuffer, WritesTheLayersBytesForEntriesAndRecords) {
  std::vector<proto::AuditEntry> entries = {
      test::entry(1),
      proto::AuditEntry{.ts = "t", .tool = "audit_rotate", .actor = "daemon", .outcome = "ok"},
  };
  for (const auto& t : awkward_texts()) {
    proto::AuditEntry e = test::entry(2);
    e.tool = t;
    e.secret_name = t;
    e.outcome = t;
    e.peer_exe_path = t;
    e.destination = proto::destination::Browser{};
    entries.push_back(e);
  }
  for (const auto& e : entries) {
    const std::string text = fast(e);
    EXPECT_EQ(text, base::json::to_json(e));
    // The largest seq, 20 digits long.
    Record r{.seq = 18446744073709551615ULL, .prev_mac = std::string(64, '0'), .entry = {text},
             .mac = std::string(64, 'e')};
    EXPECT_EQ(fast(r), base::json::to_json(r));
  }
  const std::vector<std::uint32_t> list = {1, 2, 3};
  EXPECT_EQ(fast(list), base::json::to_json(list));
  EXPECT_EQ(fast(std::vector<std::uint32_t>{}), "[]");
}

TEST(LineBuffer, TheBufferGrowsAndKeepsWhatItHolds) {
  detail::LineBuffer b;
  std::string want;
  // Lengths run from 0 to 39 and add up to 9550 bytes, so the capacity doubles from 1024 up to
  // 16384 with text to carry over each time.
  for (int i = 0; i < 500; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 40), static_cast<char>('a' + i % 26));
    b.append(piece);
    want += piece;
  }
  EXPECT_EQ(b.view(), want);
  b.clear();
  EXPECT_EQ(b.size(), 0u);
}

}  // namespace
}  // namespace tresk::audit
