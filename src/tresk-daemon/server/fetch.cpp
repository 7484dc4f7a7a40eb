/*
 * Fetches the bytes a caller is about to release. The lookup opens the live body by name, then the
 * shared second function moves out the primary value or the named field, and a field of TOTP kind
 * is turned into a freshly computed code. Both kinds of result travel in one variant, which the
 * last function reduces to its bytes.
 */
#include "server/fetch.hpp"

#include "tresk/base/unicode.hpp"
#include "tresk/vault/totp.hpp"

namespace tresk::daemon::server {

std::expected<FetchedValue, std::string> resolve_field_or_totp(const vault::Vault& vault, std::string_view name,
                                                               const std::optional<std::string>& field,
                                                               std::uint64_t unix_now) {
  auto found = vault.find_live_body(name);
  if (!found) return std::unexpected(found.error().message());
  return take_field_or_totp(found->second, name, field, unix_now);
}

std::expected<FetchedValue, std::string> take_field_or_totp(vault::VaultSecretBody& body, std::string_view name,
                                                            const std::optional<std::string>& field,
                                                            std::uint64_t unix_now) {
  // The value is moved out of the caller's body, so the body must not be read for it again.
  if (!field) return PlainValue{std::move(body.value)};
  auto got = vault::Vault::take_field_with_kind(body, name, *field);
  if (!got) return std::unexpected(got.error().message());
  auto& [bytes, kind] = *got;
  if (kind != vault::FieldKind::Totp) return PlainValue{std::move(bytes)};

  const std::string_view seed = base::as_view(bytes);
  if (!base::unicode::is_valid_utf8(seed)) return std::unexpected(std::string("OTP seed is not valid UTF-8"));
  auto code = vault::totp::generate_totp(seed, unix_now);
  if (!code) return std::unexpected(std::string("Unable to generate an OTP code for this item"));
  TotpValue out;
  out.code = base::to_secret_bytes(code->code);
  out.period = code->period;
  out.expires_at = static_cast<std::int64_t>(code->step_end);
  // The digits were copied into `out` above; this wipes the plain copy, so it has to come after
  // that line.
  base::secure_zero(code->code.data(), code->code.size());
  return out;
}

// The reference points into `value` and must not outlive it.
const base::SecretBytes& released_bytes(const FetchedValue& value) {
  if (const auto* plain = std::get_if<PlainValue>(&value)) return plain->bytes;
  return std::get<TotpValue>(value).code;
}

}  // namespace tresk::daemon::server
