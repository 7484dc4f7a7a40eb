// Feeds arbitrary bytes to the readers of what the programs find on disk or
// in parameters: vault files, backups, sealed bodies (after decryption),
// audit lines, the codecs and TOTP URIs. The first byte picks the reader.
// Whatever a reader accepts must survive its writer unchanged, and a
// decoder may only accept the one text its encoder writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "tresk/audit/record.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/vault/records.hpp"
#include "tresk/vault/sealed.hpp"
#include "tresk/vault/totp.hpp"

namespace {

using namespace tresk;

void check(bool ok) {
  if (!ok) std::abort();
}

template <class Decoded, class Encode>
void canonical(const Decoded& decoded, std::string_view text, Encode encode) {
  if (!decoded) return;
  const auto& bytes = *decoded;
  check(encode(std::span<const std::uint8_t>(bytes.data(), bytes.size())) == text);
}

void codecs(std::string_view text) {
  canonical(base::base64_decode(text), text, [](auto b) { return base::base64_encode(b); });
  canonical(base::base64_decode_secret(text), text, [](auto b) { return base::base64_encode(b); });
  canonical(base::base64url_decode(text), text, [](auto b) { return base::base64url_encode(b); });
  canonical(base::base64url_decode_secret(text), text, [](auto b) { return base::base64url_encode(b); });
  canonical(base::base32_decode(text), text, [](auto b) { return base::base32_encode(b); });
  if (auto hex = base::hex_decode(text)) check(hex->size() * 2 == text.size());
  (void)base::hex_decode_secret(text);
  (void)base::base32_decode_lenient(text);
  if (auto pct = base::percent_decode(text)) check(base::percent_decode(base::percent_encode(*pct)) == *pct);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (which % 6) {
    case 0:
      if (auto file = vault::read_vault_file(text)) {
        const std::string written = vault::write_vault_file(*file);
        auto again = vault::read_vault_file(written);
        check(again.has_value() && vault::write_vault_file(*again) == written);
      }
      break;
    case 1:
      if (auto file = vault::read_backup_file(text)) {
        const std::string written = vault::write_backup_file(*file);
        auto again = vault::read_backup_file(written);
        check(again.has_value() && vault::write_backup_file(*again) == written);
      }
      break;
    case 2:
      (void)vault::read_secret_body(rest);
      (void)vault::read_party_body(rest);
      (void)vault::read_entity_body(rest);
      break;
    case 3:
      (void)audit::read_record(text);
      break;
    case 4:
      codecs(text);
      break;
    case 5:
      (void)vault::totp::parse_uri(text);
      break;
  }
  return 0;
}
