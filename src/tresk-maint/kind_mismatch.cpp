/*
 * Suggests a better kind for a secret, judging by its field names first and by its own name
 * second. A username or email field gives a high-confidence Login hint for Generic and Password
 * secrets. The name table is consulted for Generic secrets alone and gives low-confidence hints,
 * with the first matching rule winning.
 */
#include "tresk/maint/detectors/kind_mismatch.hpp"

#include <array>
#include <string>

#include "ascii.hpp"

namespace tresk::maint::completeness {
namespace {

using proto::SecretKind;

struct NameRule {
  std::array<std::string_view, 3> whole;
  std::array<std::string_view, 3> suffixes;  // each preceded by "_"
  SecretKind to;
};

constexpr std::array<NameRule, 4> kNameRules{{
    {{"ID_RSA", "ID_ED25519", "ID_ECDSA"}, {"SSH_KEY", "SSH_PRIVATE_KEY"}, SecretKind::SshKey},
    {{"API_KEY"}, {"API_KEY", "APIKEY"}, SecretKind::ApiKey},
    {{"TOKEN"}, {"TOKEN"}, SecretKind::Token},
    {{"PASSWORD"}, {"PASSWORD", "PASSWD"}, SecretKind::Password},
}};

bool matches(std::string_view key, const NameRule& rule) {
  for (auto w : rule.whole) {
    if (!w.empty() && key == w) return true;
  }
  for (auto s : rule.suffixes) {
    // The + 2 asks for the underscore and at least one byte before it: "_TOKEN" (6 < 7) fails,
    // "A_TOKEN" passes with cut 2. Empty entries are unused array slots.
    if (s.empty() || key.size() < s.size() + 2) continue;
    const auto cut = key.size() - s.size();
    if (key.substr(cut) == s && key[cut - 1] == '_') return true;
  }
  return false;
}

}  // namespace

std::optional<KindHint> find_kind_mismatch(const proto::SecretMeta& meta) {
  if (meta.kind == SecretKind::Generic || meta.kind == SecretKind::Password) {
    for (const auto& f : meta.fields) {
      if (f.name == "username" || f.name == "email") return KindHint{SecretKind::Login, Confidence::High, true};
    }
  }
  if (meta.kind != SecretKind::Generic) return std::nullopt;
  const auto key = ascii::name_key(meta.name);
  for (const auto& rule : kNameRules) {
    if (matches(key, rule)) return KindHint{rule.to, Confidence::Low, false};
  }
  return std::nullopt;
}

}  // namespace tresk::maint::completeness
