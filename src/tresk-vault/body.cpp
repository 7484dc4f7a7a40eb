/*
 * Normalises the names and labels of extra fields and reads the kind of an entity body leniently.
 * Both normalisers return the cleaned text or an InvalidInput error. Neither keeps any state, so
 * they can be called in any order.
 */
#include "tresk/vault/body.hpp"

#include "tresk/base/normalize.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::vault {

namespace json = base::json;

std::expected<std::string, VaultError> normalize_field_name(std::string_view name) {
  auto n = proto::normalize_field_name(name);
  if (!n) return std::unexpected(VaultError::invalid_input(std::string(n.error())));
  return std::move(*n);
}

std::expected<std::optional<std::string>, VaultError> normalize_field_label(std::optional<std::string_view> label) {
  if (!label) return std::optional<std::string>();
  const std::string_view trimmed = base::trimmed(*label);
  if (trimmed.empty()) return std::optional<std::string>();
  // Counts characters after trimming, so surrounding blanks do not use up the limit.
  if (base::char_count(trimmed) > kMaxFieldLabelChars)
    return std::unexpected(VaultError::invalid_input("field label too long (max 128)"));
  bool control = false;
  // Works on decoded characters, not bytes: U+0085 (bytes C2 85) is refused, while U+00C0 (C3 80)
  // passes although its second byte lies in 0x80..0x9f.
  base::unicode::for_each_scalar(trimmed, [&](char32_t c, std::string_view) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) control = true;
  });
  if (control) return std::unexpected(VaultError::invalid_input("field label must not contain control characters"));
  return std::optional<std::string>(std::string(trimmed));
}

json::ReadResult EntityBodyKindCodec::read(const json::Reader& r, const json::Node& n, EntityBodyKind& out) {
  if (n.type == json::Type::String) {
    // Kinds a newer writer may add stay readable as "unknown".
    out = n.str() == "project" ? EntityBodyKind::Project
          : n.str() == "space" ? EntityBodyKind::Space
                             : EntityBodyKind::Unknown;
    return {};
  }
  // Only strings get the lenient treatment; a number such as 7 is left to the strict codec, which
  // refuses it.
  return json::Codec<EntityBodyKind>::read(r, n, out);
}

}  // namespace tresk::vault
