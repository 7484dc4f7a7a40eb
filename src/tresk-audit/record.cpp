/*
 * Turns an audit line into a record in two stages and converts MACs to and from hexadecimal. The
 * outer parse keeps the entry as text; read_record then parses that text as an AuditEntry, so a
 * line can pass the first stage and fail the second.
 */
#include "tresk/audit/record.hpp"

#include <algorithm>

#include "tresk/base/codec.hpp"
#include "tresk/base/json.hpp"

namespace tresk::audit {

std::expected<Record, std::string> read_raw_record(std::string_view line) {
  auto rec = base::json::from_json<Record>(line);
  if (!rec) return std::unexpected(std::string(rec.error().to_string().view()));
  return std::move(*rec);
}

std::expected<ReadRecord, std::string> read_record(std::string_view line) {
  auto rec = read_raw_record(line);
  if (!rec) return std::unexpected(std::move(rec.error()));
  auto entry = base::json::from_json<proto::AuditEntry>(rec->entry.text);
  if (!entry) return std::unexpected(std::string(entry.error().to_string().view()));
  return ReadRecord{std::move(*rec), std::move(*entry)};
}

std::string mac_hex(const Mac& mac) { return base::hex_encode(mac); }

std::optional<Mac> mac_from_hex(std::string_view hex) {
  Mac out{};
  // Checked before decoding, so that exactly 32 bytes reach the fixed array.
  if (hex.size() != 2 * out.size()) return std::nullopt;
  auto bytes = base::hex_decode(hex);
  if (!bytes) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace tresk::audit
