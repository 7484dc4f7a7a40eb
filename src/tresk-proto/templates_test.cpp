/*
 * Checks the template table, the text rendered from it and the text helpers against exact values.
 * The tests share no state and call the functions directly. Renaming a slug, reordering rows or
 * changing an optional flag shows up as a difference in the rendered catalogue strings.
 */
#include "tresk/proto/templates.hpp"

#include <gtest/gtest.h>

#include "tresk/base/json_record.hpp"

namespace tresk::proto::templates {
namespace {

TEST(KindTemplates, EveryKindHasItsOwnTemplate) {
  // 14 is the size of the table, so a new kind needs this bound raised as well or it goes
  // unchecked.
  for (std::size_t i = 0; i < 14; ++i) {
    const auto kind = static_cast<SecretKind>(i);
    EXPECT_EQ(of(kind).kind, kind);
    // This ties the title key to the kind's JSON name, as in "secrets.add.kind.api_key" for
    // ApiKey.
    EXPECT_EQ(of(kind).title_key, "secrets.add.kind." + std::string(base::json::enum_name(kind)));
  }
  for (auto kind : {SecretKind::SecureNote, SecretKind::Env, SecretKind::Generic}) EXPECT_TRUE(of(kind).fields.empty());
  const auto order = in_table_order();
  ASSERT_EQ(order.size(), 14u);
  EXPECT_EQ(order.front()->kind, SecretKind::Login);
  EXPECT_EQ(order.back()->kind, SecretKind::Generic);
  const auto* host = find_field(of(SecretKind::Database), "host");
  ASSERT_NE(host, nullptr);
  EXPECT_FALSE(host->optional);
  EXPECT_EQ(host->label_key, "secrets.field.host");
  // Slugs are case-sensitive, so an upper-case spelling finds nothing.
  EXPECT_EQ(find_field(of(SecretKind::Database), "HOST"), nullptr);
}

TEST(KindTemplates, RenderForTheCatalogue) {
  EXPECT_EQ(compact_line(SecretKind::Login), "login: username(text), url(url)?, otp(totp)?, recovery_codes(note)?");
  EXPECT_EQ(compact_line(SecretKind::CreditCard),
            "credit_card: cardholder(text), cvv(password), expiration(date), pin(password)?");
  EXPECT_EQ(compact_line(SecretKind::Env), "env: (no extra fields — the primary value is the whole item)");
  EXPECT_EQ(typed_fields_hint(),
            "Conventional fields by kind (`?` = optional) — login: username(text), url(url)?, otp(totp)?, "
            "recovery_codes(note)?; password: username(text)?, url(url)?; api_key: access_key_id(text)?, "
            "endpoint(url)?, account_id(text)?; token: url(url)?; database: username(text), host(text), port(text)?, "
            "database(text)?, url(url)?; cloud: access_key_id(text), region(text)?, account_id(text)?, "
            "endpoint(url)?; credit_card: cardholder(text), cvv(password), expiration(date), pin(password)?; "
            "ssh_key: public_key(text)?, passphrase(password)?, host(text)?; wifi: ssid(text), security(text)?; "
            "identity: email(email)?, phone(phone)?, address(note)?; cert: passphrase(password)?.");
}

TEST(TextHelpers, CleanHint) {
  EXPECT_EQ(clean_hint(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_hint(" \t\n "), std::nullopt);
  // U+2003 is white space outside ASCII and folds like the rest; the arrow is kept because its
  // bytes are copied whole.
  EXPECT_EQ(clean_hint("  Stripe   →\nAPI\u2003keys  "), "Stripe → API keys");
  EXPECT_EQ(clean_hint(std::string(160, 'a')), std::string(160, 'a'));
  EXPECT_EQ(clean_hint(std::string(200, 'a')), std::string(159, 'a') + "…");
  // Characters, not bytes.
  std::string accents;
  // 161 two-byte characters take 322 bytes, and the cut still leaves 159 whole characters before
  // the ellipsis.
  for (int i = 0; i < 161; ++i) accents += "é";
  std::string cut;
  for (int i = 0; i < 159; ++i) cut += "é";
  EXPECT_EQ(clean_hint(accents), cut + "…");
}

TEST(TextHelpers, ShortPurpose) {
  EXPECT_EQ(short_purpose(std::nullopt), std::nullopt);
  EXPECT_EQ(short_purpose("\n\n"), std::nullopt);
  EXPECT_EQ(short_purpose("Twilio SMS — for the bakery"), "Twilio SMS");
  EXPECT_EQ(short_purpose("Deploys the site. Rotated monthly."), "Deploys the site");
  EXPECT_EQ(short_purpose("Billing key..."), "Billing key");
  EXPECT_EQ(short_purpose("first line\r\n" + std::string(300, 'x')), "first line");
  // Over 100 characters: cut at the last space of the first 99 when it lies
  // past byte 50, else hard at 99.
  const std::string far = std::string(60, 'a') + " " + std::string(89, 'b');
  // The first 99 characters hold 60 a's, the space and 38 b's. The space is at byte 60, past 50,
  // so the text is cut there.
  EXPECT_EQ(short_purpose(far), std::string(60, 'a') + "…");
  const std::string near = std::string(40, 'a') + " " + std::string(109, 'b');
  // Here the space is at byte 40, so cutting at it would lose too much and all 99 characters stay.
  EXPECT_EQ(short_purpose(near), near.substr(0, 99) + "…");
}

TEST(TextHelpers, PromoteKind) {
  // "user" is close to a recognised slug but does not match, so the last check expects no
  // promotion.
  const std::vector<std::string> email{"email"}, username{"username"}, user{"user"};
  EXPECT_EQ(promote_kind(SecretKind::Generic, email), SecretKind::Login);
  EXPECT_EQ(promote_kind(SecretKind::Password, username), SecretKind::Login);
  EXPECT_EQ(promote_kind(SecretKind::ApiKey, username), SecretKind::ApiKey);
  EXPECT_EQ(promote_kind(SecretKind::Password, user), SecretKind::Password);
}

}  // namespace
}  // namespace tresk::proto::templates
