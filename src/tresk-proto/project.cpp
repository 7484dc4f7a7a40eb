#include "tresk/proto/project.hpp"

#include "tresk/base/unicode.hpp"

namespace tresk::proto {

std::string project_slug(std::string_view name) {
  std::string out;
  bool after_separator = false;
  base::unicode::for_each_scalar(base::unicode::trim(name), [&](char32_t c, std::string_view raw) {
    // An ill-formed byte sequence comes in as U+FFFD, which is no letter.
    if (base::unicode::is_alphanumeric(c)) {
      out += base::unicode::to_lower(raw);
      after_separator = false;
    } else if (!out.empty() && !after_separator) {
      out.push_back('-');
      after_separator = true;
    }
  });
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

ProjectView ProjectView::from(const Project& p) {
  ProjectView v{p.id, std::nullopt, std::nullopt, p.status, p.confidential};
  if (!p.confidential) {
    v.name = p.name;
    v.slug = p.slug;
  }
  return v;
}

}  // namespace tresk::proto
