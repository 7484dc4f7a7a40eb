/*
 * Checks the MAC against a second implementation, the hexadecimal conversion both ways, and the
 * rules for reading a record line. reference_mac builds the whole message and hands it to
 * libsodium, while record_mac resumes precomputed OpenSSL states, so a slip in the layout of one
 * makes the two differ. The line tests set read_raw_record beside read_record, which share the
 * outer parse and part ways on the entry.
 */
#include "tresk/audit/record.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>

#include "tresk/base/json.hpp"

namespace tresk::audit {
namespace {

// The reference HMAC: libsodium's one-shot HMAC-SHA256 over the message as
// the format defines it, independent of the precomputed-pad path.
Mac reference_mac(const std::array<std::uint8_t, 32>& key, std::uint64_t seq, const Mac& prev, std::string_view entry) {
  std::string msg;
  // Most significant byte first: i = 0 shifts by 56 and i = 7 by 0, the order record_mac gets from
  // its byteswap on a little-endian CPU.
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<char>(seq >> (56 - 8 * i)));
  msg.append(reinterpret_cast<const char*>(prev.data()), prev.size());
  msg.append(entry);
  Mac out{};
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

TEST(MacKey, MatchesHmacSha256OverSeqPrevAndEntryBytes) {
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // from_bytes wipes its source, so the original has to stay behind for reference_mac.
  std::array<std::uint8_t, 32> copy = key;
  auto mk = MacKey::from_bytes(copy);
  ASSERT_TRUE(mk);
  EXPECT_EQ(copy, (std::array<std::uint8_t, 32>{})) << "the source is wiped";

  Mac prev{};
  // The last value has eight different bytes, so exchanging any two of them would change the
  // message.
  for (std::uint64_t seq : {1ULL, 2ULL, 0x0102030405060708ULL}) {
    for (const std::string& e : {std::string("{}"), std::string(R"({"ts":"t","tool":"x"})"), std::string(300, 'a')}) {
      EXPECT_EQ(mk->record_mac(seq, prev, e), reference_mac(key, seq, prev, e)) << seq;
    }
    // Gives the next seq a prev that is not all zeros; zeros alone would hide a mistake in the
    // order of its bytes.
    prev = mk->record_mac(seq, prev, "{}");
  }
}

TEST(MacKey, RefusesKeysOfOtherLengths) {
  std::array<std::uint8_t, 33> long_key{1};
  EXPECT_FALSE(MacKey::from_bytes(long_key));
  EXPECT_EQ(long_key[0], 0) << "wiped even when refused";
  EXPECT_FALSE(MacKey::from_bytes(std::span<std::uint8_t>()));
}

TEST(MacHex, LowerCaseOutAnyCaseIn) {
  Mac m{};
  // Bytes a0 to bf: each has a letter as its first digit, so upper case really changes the text.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string hex = mac_hex(m);
  EXPECT_EQ(hex.substr(0, 6), "a0a1a2");
  EXPECT_EQ(mac_from_hex(hex), m);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(mac_from_hex(upper), m);
  EXPECT_FALSE(mac_from_hex(hex.substr(1)));        // odd
  EXPECT_FALSE(mac_from_hex(hex.substr(2)));        // 31 bytes
  EXPECT_FALSE(mac_from_hex(hex + "00"));           // 33 bytes
  // Still 64 characters long, so the length check passes and the decoder has to refuse it.
  EXPECT_FALSE(mac_from_hex("zz" + hex.substr(2))); // not hex
}

constexpr std::string_view kEntry =
    R"({"ts":"2026-01-01T00:00:00Z","tool":"x","secret_name":null,"destination":null,"actor":"daemon","outcome":"ok"})";

std::string zeros() { return std::string(64, '0'); }

TEST(Record, WritesTheFourKeysCompactInOrder) {
  Record r{.seq = 1, .prev_mac = zeros(), .entry = {std::string(kEntry)}, .mac = std::string(64, 'f')};
  // The entry stands without quotes around it, because its codec writes the text raw.
  EXPECT_EQ(base::json::to_json(r), R"({"seq":1,"prev_mac":")" + zeros() + R"(","entry":)" + std::string(kEntry) +
                                         R"(,"mac":")" + std::string(64, 'f') + R"("})");
}

TEST(Record, KeepsTheEntryTextExactlyAsInTheLine) {
  // Odd spacing inside the entry survives byte for byte; that text is what
  // the MAC covers.
  const std::string spaced = R"({ "ts" : "t","tool":"x", "actor":"daemon","outcome":"ok" })";
  // The keys come in another order, and an unknown one follows. Blanks between the colon and the
  // entry's opening brace, or after its closing brace, are not part of the entry's text; those
  // inside the braces are.
  const std::string line = R"({"mac":")" + zeros() + R"(", "entry":  )" + spaced + R"( ,"seq":7,"prev_mac":")" +
                           zeros() + R"(","later":[1,2]})";
  auto r = read_record(line);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->record.entry.text, spaced);
  EXPECT_EQ(r->record.seq, 7u);
  EXPECT_EQ(r->entry.tool, "x");
}

TEST(Record, LineReadingRules) {
  const std::string z = zeros();
  const std::string e(kEntry);
  struct Case {
    std::string line;
    bool raw_ok;     // reads as a record whose entry is any JSON
    bool entry_ok;   // and its entry reads as an AuditEntry
  };
  // An extra key, trailing blanks and the array form are accepted; a repeated key, a lacking mac,
  // a quoted seq, trailing text and a cut line are not. The entries [1,2] and {"tool":"x"} are
  // valid JSON but do not read as an AuditEntry, so only these two rows have flags that differ.
  const Case cases[] = {
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":)" + e + R"(,"mac":")" + z + R"("})", true, true},
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":)" + e + R"(,"mac":")" + z + R"(","fifth":0})", true, true},
      {R"({"seq":1,"seq":2,"prev_mac":")" + z + R"(","entry":)" + e + R"(,"mac":")" + z + R"("})", false, false},
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":)" + e + R"(})", false, false},                 // no mac
      {R"({"seq":"1","prev_mac":")" + z + R"(","entry":)" + e + R"(,"mac":")" + z + R"("})", false, false},
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":)" + e + R"(,"mac":")" + z + R"("} x)", false, false},
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":)" + e + R"(,"mac":")" + z + R"("}  )", true, true},
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":[1,2],"mac":")" + z + R"("})", true, false},
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":{"tool":"x"},"mac":")" + z + R"("})", true, false},
      {R"([1,")" + z + R"(",)" + e + R"(,")" + z + R"("])", true, true},  // array form
      {R"({"seq":1,"prev_mac":")" + z + R"(","entry":)" + e, false, false},  // torn
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_raw_record(c.line).has_value(), c.raw_ok) << c.line;
    EXPECT_EQ(read_record(c.line).has_value(), c.entry_ok) << c.line;
  }
}

}  // namespace
}  // namespace tresk::audit
