/*
 * Holds the fixed table of conventional extra fields for the kinds of secret and renders it as
 * text, beside three helpers for free text and the choice of a kind. Lookups go through of(),
 * which indexes the table by enum value; in_table_order builds the display order from it,
 * compact_line renders one kind, and typed_fields_hint joins those lines in display order.
 * clean_hint, short_purpose and promote_kind work on their arguments alone. The tables do not
 * change at run time, so a caller may keep the references that of() returns.
 */
#include "tresk/proto/templates.hpp"

#include <array>
#include <cstdlib>

#include "tresk/base/json_record.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::proto::templates {
namespace {

using proto::FieldKind;
using proto::SecretKind;

// These fill the `optional` member of FieldTemplate, so a required field is the one marked false.
constexpr bool kRequired = false;
constexpr bool kOptional = true;

// Row order is the order compact_line prints, and find_field matches slugs byte for byte, so
// moving a row or respelling a slug changes rendered text or lookups.
constexpr std::array<FieldTemplate, 4> kLogin{{
    {"username", "Username / email", FieldKind::Text, kRequired, "secrets.field.username"},
    {"url", "Website URL", FieldKind::Url, kOptional, "secrets.field.url"},
    {"otp", "2FA secret (TOTP)", FieldKind::Totp, kOptional, "secrets.field.otp"},
    {"recovery_codes", "Recovery codes", FieldKind::Note, kOptional, "secrets.field.recovery_codes"},
}};
// The username is optional here but required for a login; promote_kind moves a password entry that
// has a username to Login.
constexpr std::array<FieldTemplate, 2> kPassword{{
    {"username", "Username / email", FieldKind::Text, kOptional, "secrets.field.username"},
    {"url", "Website URL", FieldKind::Url, kOptional, "secrets.field.url"},
}};
constexpr std::array<FieldTemplate, 3> kApiKey{{
    {"access_key_id", "Access key ID", FieldKind::Text, kOptional, "secrets.field.access_key_id"},
    {"endpoint", "Endpoint URL", FieldKind::Url, kOptional, "secrets.field.endpoint"},
    {"account_id", "Account ID", FieldKind::Text, kOptional, "secrets.field.account_id"},
}};
constexpr std::array<FieldTemplate, 1> kToken{{
    {"url", "Website URL", FieldKind::Url, kOptional, "secrets.field.url"},
}};
constexpr std::array<FieldTemplate, 5> kDatabase{{
    {"username", "Username / email", FieldKind::Text, kRequired, "secrets.field.username"},
    {"host", "Host", FieldKind::Text, kRequired, "secrets.field.host"},
    {"port", "Port", FieldKind::Text, kOptional, "secrets.field.port"},
    {"database", "Database name", FieldKind::Text, kOptional, "secrets.field.database"},
    {"url", "Website URL", FieldKind::Url, kOptional, "secrets.field.url"},
}};
constexpr std::array<FieldTemplate, 4> kCloud{{
    {"access_key_id", "Access key ID", FieldKind::Text, kRequired, "secrets.field.access_key_id"},
    {"region", "Region", FieldKind::Text, kOptional, "secrets.field.region"},
    {"account_id", "Account ID", FieldKind::Text, kOptional, "secrets.field.account_id"},
    {"endpoint", "Endpoint URL", FieldKind::Url, kOptional, "secrets.field.endpoint"},
}};
constexpr std::array<FieldTemplate, 4> kCreditCard{{
    {"cardholder", "Cardholder", FieldKind::Text, kRequired, "secrets.field.cardholder"},
    {"cvv", "CVV", FieldKind::Password, kRequired, "secrets.field.cvv"},
    {"expiration", "Expiration (MM/YY)", FieldKind::Date, kRequired, "secrets.field.expiration"},
    {"pin", "PIN", FieldKind::Password, kOptional, "secrets.field.pin"},
}};
constexpr std::array<FieldTemplate, 3> kSshKey{{
    {"public_key", "Public key", FieldKind::Text, kOptional, "secrets.field.public_key"},
    {"passphrase", "Passphrase", FieldKind::Password, kOptional, "secrets.field.passphrase"},
    {"host", "Host", FieldKind::Text, kOptional, "secrets.field.host"},
}};
constexpr std::array<FieldTemplate, 2> kWifi{{
    {"ssid", "Network (SSID)", FieldKind::Text, kRequired, "secrets.field.ssid"},
    {"security", "Security (WPA2…)", FieldKind::Text, kOptional, "secrets.field.security"},
}};
constexpr std::array<FieldTemplate, 3> kIdentity{{
    {"email", "Email", FieldKind::Email, kOptional, "secrets.field.email"},
    {"phone", "Phone", FieldKind::Phone, kOptional, "secrets.field.phone"},
    {"address", "Address", FieldKind::Note, kOptional, "secrets.field.address"},
}};
constexpr std::array<FieldTemplate, 1> kCert{{
    {"passphrase", "Passphrase", FieldKind::Password, kOptional, "secrets.field.passphrase"},
}};

// Indexed by SecretKind.
const std::array<KindTemplate, 14> kTemplates{{
    {SecretKind::ApiKey, "API key", "API key / secret", kApiKey, "secrets.add.kind.api_key", "secrets.field.api_secret"},
    {SecretKind::Password, "Password", "Password", kPassword, "secrets.add.kind.password", "secrets.field.password"},
    {SecretKind::Token, "Token", "Token", kToken, "secrets.add.kind.token", "secrets.field.token"},
    {SecretKind::Env, "Env value", "Value", {}, "secrets.add.kind.env", "secrets.field.value"},
    {SecretKind::SshKey, "SSH key", "Private key", kSshKey, "secrets.add.kind.ssh_key", "secrets.field.private_key"},
    {SecretKind::Cert, "Certificate", "Certificate", kCert, "secrets.add.kind.cert", "secrets.field.cert"},
    {SecretKind::Generic, "Generic", "Value", {}, "secrets.add.kind.generic", "secrets.field.value"},
    {SecretKind::Login, "Login", "Password", kLogin, "secrets.add.kind.login", "secrets.field.password"},
    {SecretKind::Database, "Database", "Password", kDatabase, "secrets.add.kind.database", "secrets.field.password"},
    {SecretKind::Cloud, "Cloud credentials", "Secret access key", kCloud, "secrets.add.kind.cloud", "secrets.field.secret_key"},
    {SecretKind::CreditCard, "Credit card", "Card number", kCreditCard, "secrets.add.kind.credit_card", "secrets.field.card_number"},
    {SecretKind::Identity, "Identity", "Full name", kIdentity, "secrets.add.kind.identity", "secrets.field.full_name"},
    {SecretKind::Wifi, "Wi-Fi", "Password", kWifi, "secrets.add.kind.wifi", "secrets.field.password"},
    {SecretKind::SecureNote, "Secure note", "Note", {}, "secrets.add.kind.secure_note", "secrets.field.note"},
}};

// The order agents are shown: kinds with an account behind them first.
constexpr std::array<SecretKind, 14> kTableOrder{
    SecretKind::Login,  SecretKind::Password, SecretKind::ApiKey,   SecretKind::Token,      SecretKind::Database,
    SecretKind::Cloud,  SecretKind::CreditCard, SecretKind::SshKey, SecretKind::Wifi,       SecretKind::Identity,
    SecretKind::Cert,   SecretKind::SecureNote, SecretKind::Env,    SecretKind::Generic,
};

}  // namespace

// at() throws std::out_of_range for an enum value of 14 or more, and the kind stored in the row is
// then compared with the one asked for. Swapping two rows of the table therefore aborts on the
// first lookup of either one instead of returning the wrong fields.
const KindTemplate& of(proto::SecretKind kind) {
  const auto& t = kTemplates.at(static_cast<std::size_t>(kind));
  if (t.kind != kind) std::abort();
  return t;
}

const FieldTemplate* find_field(const KindTemplate& t, std::string_view slug) {
  for (const auto& f : t.fields) {
    if (f.slug == slug) return &f;
  }
  return nullptr;
}

// The pointers are gathered once, on the first call, and the array is static because the returned
// span merely refers to it.
std::span<const KindTemplate* const> in_table_order() {
  static const auto order = [] {
    std::array<const KindTemplate*, 14> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = &of(kTableOrder[i]);
    return out;
  }();
  return order;
}

// Token, for example, gives `token: url(url)?`: the kind, then slug, field kind in parentheses,
// and a question mark if the field is optional.
std::string compact_line(proto::SecretKind kind) {
  const KindTemplate& t = of(kind);
  std::string out(base::json::enum_name(kind));
  out += ": ";
  if (t.fields.empty()) {
    out += "(no extra fields — the primary value is the whole item)";
    return out;
  }
  bool first = true;
  for (const FieldTemplate& f : t.fields) {
    if (!first) out += ", ";
    first = false;
    out += f.slug;
    out += '(';
    out += base::json::enum_name(f.kind);
    out += ')';
    if (f.optional) out += '?';
  }
  return out;
}

std::string typed_fields_hint() {
  std::string out = "Conventional fields by kind (`?` = optional) — ";
  bool first = true;
  for (const KindTemplate* t : in_table_order()) {
    // The skip comes before `first` is cleared, so a kind without fields leaves no stray
    // separator.
    if (t->fields.empty()) continue;
    if (!first) out += "; ";
    first = false;
    out += compact_line(t->kind);
  }
  out += '.';
  return out;
}

std::optional<std::string> clean_hint(const std::optional<std::string>& hint) {
  if (!hint) return std::nullopt;
  std::string folded;
  // A run of white space is only remembered here. One space is written when the next visible
  // character arrives and something precedes it, so leading and trailing runs vanish: "  a \n b "
  // becomes "a b".
  bool gap = false;
  base::unicode::for_each_scalar(*hint, [&](char32_t c, std::string_view raw) {
    if (base::unicode::is_white_space(c)) {
      gap = true;
      return;
    }
    if (gap && !folded.empty()) folded += ' ';
    gap = false;
    folded.append(raw);
  });
  if (folded.empty()) return std::nullopt;
  // The limit counts scalars, not bytes, and includes the ellipsis: 161 characters become 159 plus
  // one.
  constexpr std::size_t kMax = 160;
  if (base::unicode::scalar_count(folded) <= kMax) return folded;
  std::string cut(base::unicode::truncate_scalars(folded, kMax - 1));
  cut += "…";
  return cut;
}

std::optional<std::string> short_purpose(const std::optional<std::string>& purpose) {
  if (!purpose) return std::nullopt;
  // Trimming comes first, or a leading newline would make the first line empty.
  std::string_view text = base::unicode::trim(*purpose);
  if (text.empty()) return std::nullopt;
  if (auto nl = text.find('\n'); nl != std::string_view::npos) {
    text = text.substr(0, nl);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  // The period needs a space after it, so "v1.2 key" is not cut. A period at the very end is left
  // to the loop below.
  if (auto stop = text.find(". "); stop != std::string_view::npos) text = text.substr(0, stop);
  if (auto dash = text.find(" — "); dash != std::string_view::npos) text = text.substr(0, dash);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  text = base::unicode::trim(text);
  constexpr std::size_t kMax = 100;
  if (base::unicode::scalar_count(text) <= kMax) return std::string(text);
  // 99 scalars are kept so that the ellipsis brings the total to 100 at most. rfind gives a byte
  // offset, so the 50 below counts bytes.
  std::string_view head = base::unicode::truncate_scalars(text, kMax - 1);
  // Cut at a word boundary unless that would leave almost nothing.
  if (auto space = head.rfind(' '); space != std::string_view::npos && space > 50) head = head.substr(0, space);
  std::string out(head);
  out += "…";
  return out;
}

// Only the two loosest kinds can change, and only to Login; a kind such as ApiKey stays as chosen
// even with a username. Slugs are compared exactly, so "user" or "Email" does not promote.
proto::SecretKind promote_kind(proto::SecretKind kind, std::span<const std::string> slugs) {
  if (kind != SecretKind::Generic && kind != SecretKind::Password) return kind;
  for (const auto& s : slugs) {
    if (s == "email" || s == "username") return SecretKind::Login;
  }
  return kind;
}

}  // namespace tresk::proto::templates
