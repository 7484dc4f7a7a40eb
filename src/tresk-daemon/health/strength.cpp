/*
 * Estimates how hard a password is to guess and finds values that occur more than once in a vault.
 * Grading multiplies an effective length, in which predictable steps count less, by the bits per
 * character of the classes present, then caps the result when the text is a common word with or
 * without a tail. The report puts password values through both the grading and a salted
 * fingerprint, and turns repeated fingerprints into group labels once all values have been seen.
 * Nothing is kept between calls except the constant word set.
 */
#include "tresk/daemon/strength.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tresk/base/secret.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/crypto/hash.hpp"

namespace tresk::daemon::health {

namespace {

using proto::ipc::StrengthBucket;

// The 17-byte label that keeps these fingerprints apart from any other
// SHA-256 of a value.
constexpr std::string_view kReuseLabel = "tresk reuse group";
static_assert(kReuseLabel.size() == 17);

// Entries must be in lower case, since lookups use folded text and a capital would never match.
// The size must equal the number of entries: with too few, the rest would be empty strings and
// count as words.
constexpr std::array<std::string_view, 223> kCommonPasswords{
    "123456",      "password",     "123456789",  "12345678",   "12345",        "qwerty",     "1234567",
    "111111",      "1234567890",   "123123",     "abc123",     "1234",         "password1",  "iloveyou",
    "1q2w3e4r",    "000000",       "qwerty123",  "zaq12wsx",   "dragon",       "sunshine",   "princess",
    "letmein",     "654321",       "monkey",     "27653",      "1qaz2wsx",     "123321",     "qwertyuiop",
    "superman",    "asdfghjkl",    "football",   "baseball",   "welcome",      "admin",      "master",
    "shadow",      "michael",      "jennifer",   "hunter",     "hunter2",      "trustno1",   "starwars",
    "whatever",    "freedom",      "charlie",    "donald",     "batman",       "access",     "hello",
    "love",        "secret",       "passw0rd",   "p@ssw0rd",   "qazwsx",       "mustang",    "121212",
    "flower",      "hottie",       "loveme",     "zaq1zaq1",   "password123",  "soccer",     "jordan",
    "harley",      "ranger",       "buster",     "thomas",     "tigger",       "robert",     "daniel",
    "andrew",      "joshua",       "george",     "computer",   "michelle",     "jessica",    "pepper",
    "ginger",      "summer",       "winter",     "spring",     "autumn",       "cheese",     "killer",
    "matrix",      "maggie",       "silver",     "golden",     "orange",       "banana",     "chocolate",
    "cookie",      "chelsea",      "arsenal",    "liverpool",  "barcelona",    "realmadrid", "yankees",
    "cowboys",     "eagles",       "lakers",     "nothing",    "internet",     "samsung",    "apple",
    "google",      "facebook",     "microsoft",  "linkedin",   "twitter",      "youtube",    "pokemon",
    "naruto",      "minecraft",    "fortnite",   "zxcvbnm",    "asdf",         "asdf1234",   "qwer1234",
    "1q2w3e",      "q1w2e3r4",     "a1b2c3",     "abcd1234",   "abcdef",       "abcdefg",    "aaaaaa",
    "999999",      "888888",       "777777",     "666666",     "555555",       "444444",     "333333",
    "222222",      "112233",       "11111111",   "00000000",   "987654321",    "7777777",    "159753",
    "147258369",   "123654",       "696969",     "131313",     "201314",       "520520",     "5201314",
    "changeme",    "default",      "guest",      "root",       "toor",         "administrator", "test",
    "test123",     "testing",      "demo",       "user",       "login",        "pass",       "passwd",
    "pa55word",    "letmein1",     "welcome1",   "iloveyou1",  "princess1",    "monkey1",    "dragon1",
    "sunshine1",   "qwerty1",      "baseball1",  "football1",  "superman1",    "batman1",    "starwars1",
    "master1",     "shadow1",      "michael1",   "jordan23",   "angel",        "angels",     "babygirl",
    "lovely",      "family",       "friends",    "forever",    "heaven",       "blessed",    "jesus",
    "christ",      "hallo",        "bonjour",    "contraseña", "contrasena",   "clave",      "hola",
    "amor",        "teamo",        "senha",      "passwort",   "motdepasse",   "azerty",     "qwertz",
    "mypassword",  "yourpassword", "letmeinnow", "open",       "opensesame",   "sesame",     "private",
    "security",    "corona",       "covid",      "covid19",    "summer2024",   "winter2024", "spring2025",
    "summer2025",  "company",      "office",     "work",       "server",       "database",
};

// Built on the first call and shared afterwards; the views stay valid because they point at string
// literals.
const std::unordered_set<std::string_view>& common_words() {
  static const std::unordered_set<std::string_view> words(kCommonPasswords.begin(), kCommonPasswords.end());
  return words;
}

// Neighbours within a string count as one keyboard step, in either direction. The last string runs
// down the slanting columns, so "z2" is a step as well as "qa".
constexpr std::array<std::string_view, 5> kKeyboardRows{
    "`1234567890-=", "qwertyuiop[]\\", "asdfghjkl;'", "zxcvbnm,./", "1qaz2wsx3edc4rfv5tgb6yhn7ujm8ik9ol0p",
};

constexpr char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }
constexpr bool ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Maps one ASCII byte to one ASCII byte, so multi-byte characters pass through untouched and byte
// offsets into the text stay valid.
constexpr char look_alike(char c) {
  switch (c) {
    case '!':
    case '1': return 'i';
    case '$':
    case '5': return 's';
    case '@':
    case '4': return 'a';
    case '0': return 'o';
    case '7': return 't';
    case '3': return 'e';
    default: return c;
  }
}

// Expects letters already lower-cased, as the rows hold no capitals. Equal characters are not a
// step here; the caller tests for repeats itself.
bool keyboard_step(char32_t a, char32_t b) {
  if (a >= 0x80 || b >= 0x80) return false;
  for (std::string_view row : kKeyboardRows) {
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      const char32_t x = static_cast<unsigned char>(row[i]), y = static_cast<unsigned char>(row[i + 1]);
      if ((x == a && y == b) || (x == b && y == a)) return true;
    }
  }
  return false;
}

// Rounds down, and checks the range before the cast because converting a double that does not fit
// the integer type is undefined behaviour.
std::uint32_t rounded_bits(double entropy) {
  if (!std::isfinite(entropy) || entropy <= 0) return 0;
  if (entropy >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::floor(entropy));
}

template <class T>
using WipedVector = std::vector<T, base::ZeroingAllocator<T>>;

}  // namespace

// Lower bounds are inclusive: 60 is Fair and 90 is Strong. NaN and both infinities fall to Weak,
// so a broken estimate never looks good.
StrengthBucket bucket_for(double entropy) {
  if (!std::isfinite(entropy)) entropy = 0;
  if (entropy < 60) return StrengthBucket::Weak;
  if (entropy < 90) return StrengthBucket::Fair;
  return StrengthBucket::Strong;
}

Grade grade_value(std::span<const std::uint8_t> value) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  Grade g;
  if (!base::unicode::is_valid_utf8(text)) {
    // Without characters to classify, each byte counts as a full 8 bits and the length is in
    // bytes: 12 such bytes give 96 bits, which is Strong. The word check is skipped.
    g.entropy = 8.0 * static_cast<double>(value.size());
    g.length = static_cast<std::uint32_t>(std::min<std::size_t>(value.size(), std::numeric_limits<std::uint32_t>::max()));
    g.bucket = bucket_for(g.entropy);
    g.entropy_bits = rounded_bits(g.entropy);
    return g;
  }

  // The characters, and where each starts in the text (one more entry for
  // the end), so that a prefix of k characters is a prefix of bytes.
  WipedVector<char32_t> chars;
  WipedVector<std::size_t> starts;
  // A character takes at least one byte, so these sizes suffice and the loop below never
  // reallocates.
  chars.reserve(text.size());
  starts.reserve(text.size() + 1);
  std::size_t at = 0;
  base::unicode::for_each_scalar(text, [&](char32_t c, std::string_view raw) {
    chars.push_back(c);
    starts.push_back(at);
    at += raw.size();
  });
  starts.push_back(at);
  const std::size_t n = chars.size();
  g.length = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));

  bool lower = false, upper = false, digit = false, other_ascii = false, beyond = false;
  for (char32_t c : chars) {
    if (c >= U'a' && c <= U'z') lower = true;
    else if (c >= U'A' && c <= U'Z') upper = true;
    else if (c >= U'0' && c <= U'9') digit = true;
    else if (c < 0x80) other_ascii = true;
    else beyond = true;
  }
  // Each class present adds its whole size once: "z2" draws from 26 + 10 = 36 characters. The
  // floor of 2 keeps an empty text from taking the logarithm of zero, so its entropy comes out as
  // 0.
  const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other_ascii ? 33 : 0) + (beyond ? 100 : 0);
  const double bits = std::log2(static_cast<double>(std::max(pool, 2)));

  // The first character counts in full and each later one by its relation to the one before.
  // "aaaa" gives 1 + 3 * 0.25 = 1.75, times log2(26) about 8.2 bits.
  double effective = n == 0 ? 0.0 : 1.0;
  for (std::size_t i = 1; i < n; ++i) {
    const char32_t p = chars[i - 1], c = chars[i];
    const char32_t pl = ascii_lower(p), cl = ascii_lower(c);
    // Both must be letters or digits, or pairs that merely have adjacent codes, such as "9:",
    // would count as a run. Case is folded here but not in the repeat test, so "aB" is a step and
    // "aA" is not.
    const bool sequential = ascii_alnum(p) && ascii_alnum(c) && (cl == pl + 1 || pl == cl + 1);
    effective += (c == p || sequential || keyboard_step(pl, cl)) ? 0.25 : 1.0;
  }
  double entropy = effective * bits;

  // L: ASCII letters lower-cased; A: L with look-alike digits and signs
  // read as letters. Both keep the text's byte layout.
  base::SecretString lowered(text);
  for (char& ch : lowered) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  base::SecretString alike(lowered);
  for (char& ch : alike) ch = look_alike(ch);

  const auto& words = common_words();
  std::optional<std::size_t> suffix;
  // Both forms are needed: "p@55w0rd" matches only once its signs are read as letters, while
  // "123456" matches only before its digits are changed.
  if (words.contains(lowered.view()) || words.contains(alike.view())) {
    suffix = 0;
  } else {
    // Walks back over trailing non-letters to split off a tail: "Dragon99" leaves k = 6 and a
    // suffix of 2. If k reaches 0 there is no word, as in "123456!", and if it stays at n there is
    // no tail to strip.
    std::size_t k = n;
    while (k > 0 && !base::unicode::is_alphabetic(ascii_lower(chars[k - 1]))) --k;
    if (k > 0 && k < n) {
      // The word set compares bytes, so k has to be translated: in "contraseña1" k is 10 but the
      // prefix is 11 bytes long.
      const std::size_t bytes = starts[k];
      if (words.contains(alike.view().substr(0, bytes)) || words.contains(lowered.view().substr(0, bytes))) {
        suffix = n - k;
      }
    }
  }

  if (suffix) {
    // The tail is charged at the full rate per character, with no discount for runs; the minimum
    // ensures that finding a word never raises the estimate. The bucket is Weak regardless, so a
    // long tail can show many bits and still be Weak.
    entropy = std::min(entropy, kCommonWordBits + static_cast<double>(*suffix) * bits);
    g.bucket = StrengthBucket::Weak;
  } else {
    g.bucket = bucket_for(entropy);
  }
  g.entropy = entropy;
  g.entropy_bits = rounded_bits(entropy);
  return g;
}

// Fingerprints can be compared only when made with the same salt. Keeping 64 bits of the digest
// makes an accidental match between different values very unlikely, not impossible.
std::uint64_t reuse_fingerprint(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> value) {
  crypto::Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(kReuseLabel.data()), kReuseLabel.size()});
  const std::uint8_t zero = 0;
  h.update({&zero, 1});
  h.update(salt);
  h.update(value);
  auto digest = h.finish();
  std::uint64_t out = 0;
  // Takes the first eight bytes with the most significant first, so the result does not depend on
  // the machine's byte order.
  for (std::size_t i = 0; i < 8; ++i) out = (out << 8) | digest[i];
  base::secure_zero(digest.data(), digest.size());
  return out;
}

// Entries follow the order of the metadata list, an item's main value before its "password" field.
// The fingerprint stays in the local struct and only the group label leaves.
std::vector<proto::ipc::StrengthEntry> strength_report(const vault::Vault& vault, std::span<const std::uint8_t> salt) {
  struct Graded {
    proto::ipc::StrengthEntry entry;
    std::uint64_t fingerprint = 0;
  };
  std::vector<Graded> graded;
  auto grade = [&](const std::string& name, std::optional<std::string> field, const base::SecretBytes& value) {
    // Empty values get no entry, so they cannot form a reuse group either.
    if (value.empty()) return;
    const Grade g = grade_value(value);
    Graded r;
    r.entry.name = name;
    r.entry.field = std::move(field);
    r.entry.bucket = g.bucket;
    r.entry.entropy_bits = g.entropy_bits;
    r.entry.length = g.length;
    r.fingerprint = reuse_fingerprint(salt, value);
    graded.push_back(std::move(r));
  };
  for (const auto& meta : vault.list_metadata(false)) {
    if (proto::primary_value_is_password(meta.kind)) {
      if (auto value = vault.get_value(meta.name)) grade(meta.name, std::nullopt, *value);
    }
    // Checked apart from the kind, so one item can yield two entries, and these form a group by
    // themselves if they are equal.
    const bool has_password_field =
        std::any_of(meta.fields.begin(), meta.fields.end(), [](const auto& f) { return f.name == "password"; });
    if (has_password_field) {
      if (auto value = vault.get_field(meta.name, "password")) grade(meta.name, "password", *value);
    }
  }

  std::unordered_map<std::uint64_t, std::size_t> uses;
  // Counting needs its own pass, because at the first occurrence of a value it is not yet known
  // whether another follows.
  for (const auto& r : graded) ++uses[r.fingerprint];
  std::unordered_map<std::uint64_t, std::size_t> group_of;
  std::vector<proto::ipc::StrengthEntry> out;
  out.reserve(graded.size());
  for (auto& r : graded) {
    if (uses[r.fingerprint] >= 2) {
      // The size is read before the insertion, so labels start at r1 and rise in order of first
      // appearance. Fingerprints X, Y, X give r1, no label, r1.
      const auto [it, fresh] = group_of.try_emplace(r.fingerprint, group_of.size() + 1);
      r.entry.reuse_group = "r" + std::to_string(it->second);
    }
    out.push_back(std::move(r.entry));
  }
  return out;
}

}  // namespace tresk::daemon::health
