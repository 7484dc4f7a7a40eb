#pragma once
// The one reader of a value about to be released: a secret's primary value,
// one of its sub-fields, or a fresh code for a sub-field that holds a TOTP
// seed (the seed itself never leaves).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tresk/base/secret.hpp"
#include "tresk/vault/vault.hpp"

namespace tresk::daemon::server {

struct PlainValue {
  base::SecretBytes bytes;
};

struct TotpValue {
  base::SecretBytes code;  // the code's digits
  std::uint32_t period = 0;
  std::int64_t expires_at = 0;  // unix seconds: the end of the current step
};

using FetchedValue = std::variant<PlainValue, TotpValue>;

// Runs inside a vault step. `unix_now` is the wall clock in whole seconds.
// Failures are texts: a vault error's display text, "OTP seed is not valid
// UTF-8" or "Unable to generate an OTP code for this item".
std::expected<FetchedValue, std::string> resolve_field_or_totp(const vault::Vault& vault, std::string_view name,
                                                               const std::optional<std::string>& field,
                                                               std::uint64_t unix_now);

// The same out of `body`, the opened body of the secret `name`, whose
// value or field is moved out.
std::expected<FetchedValue, std::string> take_field_or_totp(vault::VaultSecretBody& body, std::string_view name,
                                                            const std::optional<std::string>& field,
                                                            std::uint64_t unix_now);

// The released bytes of a fetched value (the code's digits for a TOTP code).
const base::SecretBytes& released_bytes(const FetchedValue& value);

}  // namespace tresk::daemon::server
