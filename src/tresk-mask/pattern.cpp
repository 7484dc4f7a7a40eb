// variants_for: every form under which a value may be printed.

#include "tresk/mask/pattern.hpp"

#include <algorithm>
#include <string_view>

#include "tresk/mask/encoders.hpp"

namespace tresk::mask {
namespace {

using base::SecretBytes;

SecretBytes ascii_case(Bytes value, bool upper) {
  SecretBytes out(value.begin(), value.end());
  for (auto& b : out) {
    if (upper && b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
    if (!upper && b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b - 'A' + 'a');
  }
  return out;
}

SecretBytes replace_all(const SecretBytes& in, std::uint8_t from, std::string_view to) {
  SecretBytes out;
  out.reserve(in.size() + in.size() / 8);
  for (const std::uint8_t b : in) {
    if (b == from) {
      out.insert(out.end(), to.begin(), to.end());
    } else {
      out.push_back(b);
    }
  }
  return out;
}

void add_base64_forms(Bytes value, std::vector<SecretBytes>& forms) {
  SecretBytes padded = base64_encode(value, false, true);
  forms.push_back(base64_encode(value, false, false));
  forms.push_back(base64_encode(value, true, true));
  forms.push_back(base64_encode(value, true, false));
  for (std::size_t offset = 0; offset < 3; ++offset) {
    forms.push_back(base64_inner(value, offset, false));
    forms.push_back(base64_inner(value, offset, true));
  }
  // MIME and PEM line lengths; the JSON-escaped line breaks of a PEM block
  // printed inside a JSON document.
  for (const std::size_t width : {std::size_t{64}, std::size_t{76}}) {
    if (padded.size() <= width) continue;
    for (const std::string_view sep : {"\n", "\r\n", "\\n", "\\r\\n"}) forms.push_back(wrap_bytes(padded, width, sep));
  }
  forms.push_back(replace_all(padded, '/', "\\/"));
  forms.push_back(replace_all(base64_encode(value, false, false), '/', "\\/"));
  forms.push_back(std::move(padded));
}

void add_url_forms(Bytes value, std::vector<SecretBytes>& forms) {
  for (const bool upper : {true, false}) {
    forms.push_back(percent_encode(value, upper));
    forms.push_back(url_encode(value, UrlSafeSet::Unreserved, upper, false));
  }
  forms.push_back(url_encode(value, UrlSafeSet::UriComponent, true, false));
  forms.push_back(url_encode(value, UrlSafeSet::Unreserved, true, true));
  forms.push_back(url_encode(value, UrlSafeSet::FormWhatwg, true, true));
}

void add_json_forms(Bytes value, std::vector<SecretBytes>& forms) {
  using S = JsonStyle;
  const S styles[] = {
      S{},
      S{.non_ascii = S::NonAscii::LowerHex},
      S{.non_ascii = S::NonAscii::UpperHex},
      S{.escape_slash = true},
      S{.non_ascii = S::NonAscii::LowerHex, .escape_slash = true},
      S{.html = S::Html::Go},
      S{.html = S::Html::DotNet},
      S{.long_controls = true},
      S{.long_controls = true, .upper_hex_controls = true},
      S{.upper_hex_controls = true},
  };
  for (const auto& style : styles) forms.push_back(json_escape(value, style));
}

void add_wrapped_raw(Bytes value, std::vector<SecretBytes>& forms) {
  if (std::ranges::find(value, '\n') != value.end()) return;
  for (const std::size_t width : {std::size_t{64}, std::size_t{76}, std::size_t{80}}) {
    if (value.size() <= width) continue;
    for (const std::string_view sep : {"\n", "\r\n"}) forms.push_back(wrap_bytes(value, width, sep));
  }
}

}  // namespace

std::vector<Pattern> variants_for(std::string_view name, std::span<const std::uint8_t> value) {
  std::vector<Pattern> patterns;
  if (value.empty()) return patterns;

  std::vector<SecretBytes> forms;
  forms.reserve(64);
  forms.emplace_back(value.begin(), value.end());
  add_base64_forms(value, forms);
  add_url_forms(value, forms);
  add_json_forms(value, forms);
  forms.push_back(hex_encode(value, false));
  forms.push_back(hex_encode(value, true));
  for (const bool padding : {true, false}) {
    SecretBytes upper = base32_encode(value, padding);
    forms.push_back(ascii_case(upper, false));
    forms.push_back(std::move(upper));
  }
  forms.push_back(ascii_case(value, false));
  forms.push_back(ascii_case(value, true));
  add_wrapped_raw(value, forms);

  std::ranges::sort(forms);
  forms.erase(std::ranges::unique(forms).begin(), forms.end());
  patterns.reserve(forms.size());
  for (auto& form : forms) {
    const bool is_value = std::ranges::equal(form, value);
    if (form.empty() || (form.size() < 4 && !is_value)) continue;
    patterns.push_back(Pattern{std::string(name), std::move(form)});
  }
  return patterns;
}

std::vector<Pattern> variants_for(std::string_view name, std::string_view value) {
  return variants_for(name, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

}  // namespace tresk::mask
