/*
 * Finds card, social security and phone numbers in free text and returns their byte spans in
 * ascending order without overlap. The scan runs left to right: a plus sign tries a phone number,
 * and the first digit of a run tries a card and then a social security number. A hit moves the
 * scan to its end. The matchers get the whole text and a position, so they can look at the
 * neighbouring bytes themselves.
 */
#include "tresk/maint/detectors/pii_in_purpose.hpp"

#include <array>
#include <optional>
#include <string>

#include "ascii.hpp"

namespace tresk::maint::completeness {
namespace {

// Digits with runs of at most `max_run` bytes of `seps` between them, from
// `start` (a digit). Returns the end and the digits read.
std::size_t read_grouped_digits(std::string_view text, std::size_t start, std::string_view seps, std::size_t max_run,
                                std::string& digits) {
  std::size_t i = start;
  std::size_t end = start;
  while (i < text.size()) {
    if (ascii::digit(text[i])) {
      digits.push_back(text[i]);
      end = ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < text.size() && run < max_run && seps.find(text[i + run]) != std::string_view::npos) ++run;
    // Separators are taken only when a digit follows them, so the end never includes trailing
    // ones: "12 34 x" with max_run 1 gives the digits 1234 and end 5.
    if (run == 0 || i + run >= text.size() || !ascii::digit(text[i + run])) break;
    i += run;
  }
  return end;
}

bool luhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      // Taking off 9 equals adding the two digits of the product: 8 doubled is 16, which counts as
      // 1 + 6 = 7.
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// std::stoi throws when there is no number to read, so callers pass text already known to be
// digits.
int prefix(std::string_view digits, std::size_t n) { return std::stoi(std::string(digits.substr(0, n))); }

bool card_network(std::string_view d) {
  const auto n = d.size();
  if (d[0] == '4') return n == 13 || n == 16 || n == 19;
  if (n == 16 && ((prefix(d, 2) >= 51 && prefix(d, 2) <= 55) || (prefix(d, 4) >= 2221 && prefix(d, 4) <= 2720))) {
    return true;
  }
  if (n == 15 && (prefix(d, 2) == 34 || prefix(d, 2) == 37)) return true;
  if (n >= 16 && n <= 19 &&
      (prefix(d, 4) == 6011 || prefix(d, 2) == 65 || (prefix(d, 3) >= 644 && prefix(d, 3) <= 649))) {
    return true;
  }
  return false;
}

std::optional<PiiHit> card_at(std::string_view text, std::size_t start) {
  std::string digits;
  const std::size_t end = read_grouped_digits(text, start, " -", 1, digits);
  if (end < text.size() && ascii::digit(text[end])) return std::nullopt;
  // The length test must stay first, because card_network reads d[0] and the leading digits
  // without checking for them.
  if (digits.size() < 13 || digits.size() > 19 || !card_network(digits) || !luhn(digits)) return std::nullopt;
  return PiiHit{PiiKind::CardNumber, {start, end}, Confidence::High};
}

std::optional<PiiHit> ssn_at(std::string_view text, std::size_t start) {
  if (start + 11 > text.size()) return std::nullopt;
  const auto s = text.substr(start, 11);
  for (std::size_t i = 0; i < 11; ++i) {
    const bool dash = i == 3 || i == 6;
    if (dash ? s[i] != '-' : !ascii::digit(s[i])) return std::nullopt;
  }
  const std::size_t end = start + 11;
  // A dash followed by a digit means a longer number: "123-45-6789-0" is refused, while a dash
  // before a space is accepted.
  if (end < text.size() && (ascii::digit(text[end]) || (text[end] == '-' && end + 1 < text.size() &&
                                                         ascii::digit(text[end + 1])))) {
    return std::nullopt;
  }
  if (start > 0 && text[start - 1] == '-') return std::nullopt;
  const int area = prefix(s, 3);
  // Area 000, 666 and 900 to 999, group 00 and serial 0000 are not issued.
  if (area == 0 || area == 666 || area >= 900 || s.substr(4, 2) == "00" || s.substr(7, 4) == "0000") {
    return std::nullopt;
  }
  // Here the cue may stand anywhere in the text, before or after the number.
  const bool cued = ascii::contains_word(text, "ssn") || ascii::contains_word(text, "social security");
  return PiiHit{PiiKind::SocialSecurityNumber, {start, end}, cued ? Confidence::High : Confidence::Low};
}

constexpr std::array<std::string_view, 7> kPhoneCues{"phone", "tel", "mobile", "cell", "sms", "call", "whatsapp"};

std::optional<PiiHit> phone_at(std::string_view text, std::size_t plus) {
  if (plus > 0 && ascii::alnum(text[plus - 1])) return std::nullopt;
  if (plus + 1 >= text.size() || !ascii::digit(text[plus + 1]) || text[plus + 1] == '0') return std::nullopt;
  std::string digits;
  // Runs of two separators are needed for forms such as "+1 (555) 123-4567", where " (" and ") "
  // stand between the digits.
  const std::size_t end = read_grouped_digits(text, plus + 1, " .-()", 2, digits);
  if (end < text.size() && ascii::alnum(text[end])) return std::nullopt;
  if (digits.size() < 8 || digits.size() > 15) return std::nullopt;
  // Only the 24 bytes before the plus sign are searched for a cue. The condition keeps the
  // unsigned subtraction from wrapping near the start of the text.
  const std::size_t from = plus >= 24 ? plus - 24 : 0;
  const auto before = text.substr(from, plus - from);
  bool cued = false;
  for (auto cue : kPhoneCues) cued = cued || ascii::contains_word(before, cue);
  return PiiHit{PiiKind::PhoneNumber, {plus, end}, cued ? Confidence::High : Confidence::Low};
}

}  // namespace

std::vector<PiiHit> find_pii_in_purpose(std::string_view purpose) {
  std::vector<PiiHit> hits;
  std::size_t i = 0;
  while (i < purpose.size()) {
    std::optional<PiiHit> hit;
    const bool digit_start = ascii::digit(purpose[i]) && (i == 0 || !ascii::digit(purpose[i - 1]));
    if (purpose[i] == '+') {
      hit = phone_at(purpose, i);
    } else if (digit_start) {
      hit = card_at(purpose, i);
      if (!hit) hit = ssn_at(purpose, i);
    }
    if (hit) {
      i = hit->span.end;
      hits.push_back(*hit);
      continue;
    }
    if (digit_start) {
      // Skip the rest of this number so no match starts inside it.
      while (i < purpose.size() && ascii::digit(purpose[i])) ++i;
      continue;
    }
    ++i;
  }
  return hits;
}

}  // namespace tresk::maint::completeness
