#include "tresk/audit/record.hpp"

#include "tresk/proto/codec.hpp"
#include "tresk/proto/json.hpp"

namespace tresk::audit {

std::expected<Record, std::string> read_raw_record(std::string_view line) {
  auto rec = proto::json::from_json<Record>(line);
  if (!rec) return std::unexpected(rec.error().to_string());
  return std::move(*rec);
}

std::expected<ReadRecord, std::string> read_record(std::string_view line) {
  auto rec = read_raw_record(line);
  if (!rec) return std::unexpected(std::move(rec.error()));
  auto entry = proto::json::from_json<proto::AuditEntry>(rec->entry.text);
  if (!entry) return std::unexpected(entry.error().to_string());
  return ReadRecord{std::move(*rec), std::move(*entry)};
}

std::string mac_hex(const Mac& mac) { return proto::hex_encode(mac); }

std::optional<Mac> mac_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Mac out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace tresk::audit
