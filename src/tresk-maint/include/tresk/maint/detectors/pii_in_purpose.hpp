#pragma once
// pii_in_purpose: personal data in the purpose text. Purposes are metadata:
// they are listed to agents, printed and synced in the clear, so a card
// number or a phone number there leaks.
//
// Rule, each match bounded by non-digits (and, for a phone, no letter or
// digit right before its "+"):
//  - payment card number: 13 to 19 digits, single spaces or hyphens allowed
//    between digits, passing the Luhn check and starting as a card network
//    does (4: 13, 16 or 19 digits; 51-55 or 2221-2720: 16; 34 or 37: 15;
//    6011, 644-649 or 65: 16 to 19). Confidence high.
//  - US social security number: exactly ddd-dd-dddd, area not 000, 666 or
//    9xx, group not 00, serial not 0000. High when "ssn" or "social
//    security" occurs in the purpose, else low (part numbers take this form).
//  - phone number in international form: "+", a non-zero digit, then 8 to 15
//    digits in all, with up to two of space . - ( ) between digit groups
//    ("+1 (555) 123-4567"); no letter or digit right after it.
//    High when "phone", "tel", "mobile", "cell", "sms", "call" or "whatsapp"
//    occurs within 24 bytes before it, else low.
// E-mail addresses are not reported here: for account kinds they are the
// identity (identity_in_purpose), elsewhere they name who to ask.

#include <string_view>
#include <vector>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {

enum class PiiKind : std::uint8_t { CardNumber, SocialSecurityNumber, PhoneNumber };

struct PiiHit {
  PiiKind kind = PiiKind::CardNumber;
  Span span;
  Confidence confidence = Confidence::High;
  friend bool operator==(const PiiHit&, const PiiHit&) = default;
};

// In text order, never overlapping.
std::vector<PiiHit> find_pii_in_purpose(std::string_view purpose);

}  // namespace tresk::maint::completeness
