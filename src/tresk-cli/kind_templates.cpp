/*
 * Holds fixed tables that give each kind of secret its labels and the extra fields that go with
 * its value, and two lookups over them. `of` turns a SecretKind into its row, and `find_field`
 * then searches that row's fields by slug. The rows are ordered by enumerator, which `of` checks
 * on each call. The tables never change at run time, so what the lookups return for these rows
 * stays valid for the whole run.
 */
#include "tresk/cli/kind_templates.hpp"

#include <array>
#include <cstdlib>

namespace tresk::cli::templates {
namespace {

using proto::FieldKind;
using proto::SecretKind;

// Names for the last member of a FieldTemplate, where true marks a field that may be left out; a
// bare `false` in the tables would be easy to read the wrong way round.
constexpr bool kRequired = false;
constexpr bool kOptional = true;

// The password is not listed because it is the secret's own value, labelled in kTemplates. The
// slug `otp` has the kind Totp, a seed that resolves to a live code, not the static code of the
// `otp` field kind.
constexpr std::array<FieldTemplate, 4> kLogin{{
    {"username", "Username / email", FieldKind::Text, kRequired},
    {"url", "Website URL", FieldKind::Url, kOptional},
    {"otp", "2FA secret (TOTP)", FieldKind::Totp, kOptional},
    {"recovery_codes", "Recovery codes", FieldKind::Note, kOptional},
}};
constexpr std::array<FieldTemplate, 2> kPassword{{
    {"username", "Username / email", FieldKind::Text, kOptional},
    {"url", "Website URL", FieldKind::Url, kOptional},
}};
constexpr std::array<FieldTemplate, 3> kApiKey{{
    {"access_key_id", "Access key ID", FieldKind::Text, kOptional},
    {"endpoint", "Endpoint URL", FieldKind::Url, kOptional},
    {"account_id", "Account ID", FieldKind::Text, kOptional},
}};
constexpr std::array<FieldTemplate, 1> kToken{{
    {"url", "Website URL", FieldKind::Url, kOptional},
}};
constexpr std::array<FieldTemplate, 5> kDatabase{{
    {"username", "Username / email", FieldKind::Text, kRequired},
    {"host", "Host", FieldKind::Text, kRequired},
    {"port", "Port", FieldKind::Text, kOptional},
    {"database", "Database name", FieldKind::Text, kOptional},
    {"url", "Website URL", FieldKind::Url, kOptional},
}};
constexpr std::array<FieldTemplate, 4> kCloud{{
    {"access_key_id", "Access key ID", FieldKind::Text, kRequired},
    {"region", "Region", FieldKind::Text, kOptional},
    {"account_id", "Account ID", FieldKind::Text, kOptional},
    {"endpoint", "Endpoint URL", FieldKind::Url, kOptional},
}};
constexpr std::array<FieldTemplate, 4> kCreditCard{{
    {"cardholder", "Cardholder", FieldKind::Text, kRequired},
    {"cvv", "CVV", FieldKind::Password, kRequired},
    {"expiration", "Expiration (MM/YY)", FieldKind::Date, kRequired},
    {"pin", "PIN", FieldKind::Password, kOptional},
}};
constexpr std::array<FieldTemplate, 3> kSshKey{{
    {"public_key", "Public key", FieldKind::Text, kOptional},
    {"passphrase", "Passphrase", FieldKind::Password, kOptional},
    {"host", "Host", FieldKind::Text, kOptional},
}};
constexpr std::array<FieldTemplate, 2> kWifi{{
    {"ssid", "Network (SSID)", FieldKind::Text, kRequired},
    {"security", "Security (WPA2…)", FieldKind::Text, kOptional},
}};
constexpr std::array<FieldTemplate, 3> kIdentity{{
    {"email", "Email", FieldKind::Email, kOptional},
    {"phone", "Phone", FieldKind::Phone, kOptional},
    {"address", "Address", FieldKind::Note, kOptional},
}};
constexpr std::array<FieldTemplate, 1> kCert{{
    {"passphrase", "Passphrase", FieldKind::Password, kOptional},
}};

// Indexed by SecretKind.
const std::array<KindTemplate, 14> kTemplates{{
    {SecretKind::ApiKey, "API key", "API key / secret", kApiKey},
    {SecretKind::Password, "Password", "Password", kPassword},
    {SecretKind::Token, "Token", "Token", kToken},
    {SecretKind::Env, "Env value", "Value", {}},
    {SecretKind::SshKey, "SSH key", "Private key", kSshKey},
    {SecretKind::Cert, "Certificate", "Certificate", kCert},
    {SecretKind::Generic, "Generic", "Value", {}},
    {SecretKind::Login, "Login", "Password", kLogin},
    {SecretKind::Database, "Database", "Password", kDatabase},
    {SecretKind::Cloud, "Cloud credentials", "Secret access key", kCloud},
    {SecretKind::CreditCard, "Credit card", "Card number", kCreditCard},
    {SecretKind::Identity, "Identity", "Full name", kIdentity},
    {SecretKind::Wifi, "Wi-Fi", "Password", kWifi},
    {SecretKind::SecureNote, "Secure note", "Note", {}},
}};

}  // namespace

// The kind's number is the row index, so SecretKind::Env (3) reads the fourth row. `at` throws for
// a number past the table, and a row that names another kind aborts, so an enumerator moved
// without its row cannot hand out the wrong labels.
const KindTemplate& of(proto::SecretKind kind) {
  const auto& t = kTemplates.at(static_cast<std::size_t>(kind));
  if (t.kind != kind) std::abort();
  return t;
}

// Exact match within one template; null when the kind has no such field, as for every slug of Env,
// whose list is empty. The same slug can differ between kinds: `host` is required for a database
// but optional for an SSH key.
const FieldTemplate* find_field(const KindTemplate& t, std::string_view slug) {
  for (const auto& f : t.fields) {
    if (f.slug == slug) return &f;
  }
  return nullptr;
}

}  // namespace tresk::cli::templates
