#pragma once
// One line of an audit file and the MAC that chains it to the line before.
//
//   {"seq":1,"prev_mac":"00…00","entry":{…},"mac":"…"}\n
//
// The MAC is HMAC-SHA256 under the directory's key over seq (8 bytes,
// big-endian), the previous record's MAC (32 raw bytes, zeros for seq 1) and
// the entry's bytes exactly as they stand in the line. The writer serialises
// the entry once and puts the very same bytes into the line; a verifier takes
// the entry's text from the line and never rebuilds it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "tresk/proto/audit_entry.hpp"
#include "tresk/base/json_record.hpp"

namespace tresk::audit {

using Mac = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kKeySize = 32;

// A JSON value held as the exact text it had in its document.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

struct RawJsonCodec {
  static std::string expected() { return "any valid JSON value"; }
  static base::json::ReadResult read(const base::json::Reader& r, const base::json::Node& n, RawJson& out) {
    out.text.assign(r.doc->text().substr(n.start, n.end - n.start));
    return {};
  }
  template <class W>
  static void write(W& w, const RawJson& v) {
    w.raw(v.text);
  }
};

// A record line. `entry` is any JSON value as far as the line is concerned;
// read_record also requires it to read as an AuditEntry.
struct Record {
  std::uint64_t seq = 0;
  std::string prev_mac;  // hexadecimal as written
  RawJson entry;
  std::string mac;  // hexadecimal as written

  static constexpr std::string_view json_name = "Record";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("seq", &Record::seq),
        field("prev_mac", &Record::prev_mac),
        field<RawJsonCodec>("entry", &Record::entry),
        field("mac", &Record::mac),
    };
  }
  friend bool operator==(const Record&, const Record&) = default;
};

// A line that reads as a record together with its entry.
struct ReadRecord {
  Record record;
  proto::AuditEntry entry;
};

// The line (without its line feed) as a record whose entry may be any JSON
// value; the error is the parser's text. This is what verification reads.
std::expected<Record, std::string> read_raw_record(std::string_view line);
// The same, the entry also read as an AuditEntry.
std::expected<ReadRecord, std::string> read_record(std::string_view line);

// Lower-case hexadecimal of a MAC.
std::string mac_hex(const Mac& mac);
// A MAC from its hexadecimal (either letter case); nothing for an odd
// length, a non-hex character or a length other than 32 bytes.
std::optional<Mac> mac_from_hex(std::string_view hex);

// The audit key, held in locked, guard-paged memory together with the keyed
// hash states derived from it; wiped when released. Movable, not copyable.
class MacKey {
 public:
  // Takes exactly 32 bytes and wipes the source; nothing for another length.
  static std::optional<MacKey> from_bytes(std::span<std::uint8_t> bytes) noexcept;

  MacKey(MacKey&&) noexcept;
  MacKey& operator=(MacKey&&) noexcept;
  MacKey(const MacKey&) = delete;
  MacKey& operator=(const MacKey&) = delete;
  ~MacKey();

  // HMAC-SHA256 of seq || prev || entry.
  Mac record_mac(std::uint64_t seq, const Mac& prev, std::string_view entry) const noexcept;

 private:
  struct State;
  explicit MacKey(State* s) noexcept : state_(s) {}
  State* state_;
};

}  // namespace tresk::audit
