#pragma once
// The enumerations of a secret's metadata. Each travels as its lower-case
// spelling (listed in enumerator order); readers take the spelling byte for
// byte, or a one-key object whose key is the spelling and whose value is null.

#include <array>
#include <cstdint>
#include <string_view>

namespace tresk::proto {

enum class SecretKind : std::uint8_t {
  ApiKey,
  Password,
  Token,
  Env,
  SshKey,
  Cert,
  Generic,
  Login,
  Database,
  Cloud,
  CreditCard,
  Identity,
  Wifi,
  SecureNote,
};
constexpr auto json_enum_names(SecretKind) {
  return std::array<std::string_view, 14>{"api_key", "password", "token",       "env",      "ssh_key",
                                          "cert",    "generic",  "login",       "database", "cloud",
                                          "credit_card", "identity", "wifi",    "secure_note"};
}

// The kinds whose primary value is a password (graded by the strength report,
// offered by browser fill).
constexpr bool primary_value_is_password(SecretKind k) {
  return k == SecretKind::Password || k == SecretKind::Login || k == SecretKind::Database ||
         k == SecretKind::Wifi;
}

// The deployment environment a credential serves.
enum class SecretEnv : std::uint8_t { Dev, Staging, Prod };
constexpr auto json_enum_names(SecretEnv) { return std::array<std::string_view, 3>{"dev", "staging", "prod"}; }

// The tier of the account or plan a credential belongs to.
enum class SecretTier : std::uint8_t { Free, Test, Paid };
constexpr auto json_enum_names(SecretTier) { return std::array<std::string_view, 3>{"free", "test", "paid"}; }

// Release policy for agent callers, in order of strictness: released without
// asking, only under a live grant, never. Enumerators compare in that order,
// so `b >= a` means b is at least as strict as a.
enum class ApprovalMode : std::uint8_t { Always, Ask, Never };
constexpr auto json_enum_names(ApprovalMode) { return std::array<std::string_view, 3>{"always", "ask", "never"}; }

// The model role may keep or tighten a policy, never loosen it.
constexpr bool is_tightening(ApprovalMode from, ApprovalMode to) { return to >= from; }

// The kind of one extra field of a secret. `Totp` holds a TOTP seed; the
// daemon releases the current code instead of the seed.
enum class FieldKind : std::uint8_t { Text, Password, Otp, Url, Note, Totp, Email, Phone, Date };
constexpr auto json_enum_names(FieldKind) {
  return std::array<std::string_view, 9>{"text", "password", "otp", "url", "note", "totp", "email", "phone", "date"};
}

}  // namespace tresk::proto
