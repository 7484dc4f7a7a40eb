/*
 * Picks the prompt language from the environment and supplies the wording in it. detect_locale
 * yields a Locale, which strings takes to choose the fixed texts and localized_label to choose a
 * field's label; fill then puts a value into a text that holds {}. The texts are compile-time
 * constants and the choice is not cached, so each detect_locale call reads the environment afresh.
 */
#include "tresk/mcp/locale.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "tresk/base/packed_texts.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::mcp {
namespace {

// Filled by position, so both languages must keep the member order of PromptStrings: two texts
// swapped would still compile and show up in the wrong place.
constexpr PromptStrings kEnglish{
    "Enter your {}",
    "for {}",
    "(optional — leave blank to skip)",
    "Stored encrypted in Vantrel; the model never sees it.",
    "Step",
    "of",
    "Do not paste it into chat.",
    "Stored encrypted; the model never sees it.",
    "The agent says: ",
};

constexpr PromptStrings kSpanish{
    "Ingrese su {}",
    "para {}",
    "(opcional — deje en blanco para omitir)",
    "Se guarda cifrado en Vantrel; el modelo nunca lo ve.",
    "Paso",
    "de",
    "No lo pegue en el chat.",
    "Se guarda cifrado; el modelo nunca lo ve.",
    "El agente dice: ",
};

// The size is written out by hand: an extra row needs it raised, and a size above the row count
// would leave empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kSpanishLabelPairs{{
    {"secrets.field.password", "Contraseña"},
    {"secrets.field.username", "Usuario / correo"},
    {"secrets.field.url", "URL del sitio"},
    {"secrets.field.otp", "Secreto 2FA (TOTP)"},
    {"secrets.field.recovery_codes", "Códigos de recuperación"},
    {"secrets.field.api_secret", "Clave / secreto de API"},
    {"secrets.field.access_key_id", "Access key ID"},
    {"secrets.field.endpoint", "URL del endpoint"},
    {"secrets.field.account_id", "ID de cuenta"},
    {"secrets.field.token", "Token"},
    {"secrets.field.host", "Host"},
    {"secrets.field.port", "Puerto"},
    {"secrets.field.database", "Nombre de la base de datos"},
    {"secrets.field.secret_key", "Secret access key"},
    {"secrets.field.region", "Región"},
    {"secrets.field.card_number", "Número de tarjeta"},
    {"secrets.field.cardholder", "Titular"},
    {"secrets.field.cvv", "CVV"},
    {"secrets.field.expiration", "Caducidad (MM/AA)"},
    {"secrets.field.pin", "PIN"},
    {"secrets.field.private_key", "Clave privada"},
    {"secrets.field.public_key", "Clave pública"},
    {"secrets.field.passphrase", "Passphrase"},
    {"secrets.field.ssid", "Red (SSID)"},
    {"secrets.field.security", "Seguridad (WPA2…)"},
    {"secrets.field.full_name", "Nombre completo"},
    {"secrets.field.email", "Correo"},
    {"secrets.field.phone", "Teléfono"},
    {"secrets.field.address", "Dirección"},
    {"secrets.field.cert", "Certificado"},
    {"secrets.field.note", "Nota"},
    {"secrets.field.value", "Valor"},
}};
// Key and label by turns, without a pointer to relocate at start.
constexpr auto kSpanishLabelTexts = base::flatten_pairs(kSpanishLabelPairs);
constexpr auto kSpanishLabels = base::pack_texts<base::text_chars(kSpanishLabelTexts)>(kSpanishLabelTexts);

}  // namespace

Locale detect_locale() {
  for (const char* name : {"TRESK_LANG", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || !base::unicode::is_valid_utf8(raw)) continue;
    const std::string_view value = base::unicode::trim(raw);
    // Exact matches only: C moves on to the next variable, but C.UTF-8 counts as a choice and
    // gives English, as does fr_FR, even when a later variable says es_MX.
    if (value.empty() || value == "C" || value == "POSIX") continue;
    const bool spanish = value.size() >= 2 && (value[0] == 'e' || value[0] == 'E') && (value[1] == 's' || value[1] == 'S');
    return spanish ? Locale::Spanish : Locale::English;
  }
  return Locale::English;
}

const PromptStrings& strings(Locale locale) { return locale == Locale::Spanish ? kSpanish : kEnglish; }

std::string localized_label(Locale locale, const std::optional<std::string_view>& key, std::string_view label) {
  if (locale == Locale::Spanish && key) {
    // Even entries are keys and odd ones their labels, hence the step of two. Keys match byte for
    // byte; one that is not found falls through to the caller's label.
    for (std::size_t i = 0; i < kSpanishLabels.size(); i += 2) {
      if (kSpanishLabels[i] == *key) return std::string(kSpanishLabels[i + 1]);
    }
  }
  return std::string(label);
}

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    // The inserted value is not scanned again, so a {} inside it stays: "for {}" filled with "a{}"
    // gives "for a{}". At the last character compare sees just one byte, so a lone { there is
    // copied as it is.
    if (pattern.compare(i, 2, "{}") == 0) {
      out += value;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace tresk::mcp
