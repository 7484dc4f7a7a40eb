#pragma once
// A filter on secrets' metadata: the `filter` of the `list` request and the
// `rule` of a filter-anchored space. Every field is optional; an absent one
// does not narrow the selection, so the empty filter matches every secret.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "tresk/proto/enums.hpp"
#include "tresk/base/json_record.hpp"

namespace tresk::proto {
struct SecretMeta;
}

namespace tresk::proto::ipc {

struct ListFilter {
  std::optional<std::string> provider;  // inventory provider, ASCII case ignored
  std::optional<std::string> project;   // inventory project, ASCII case ignored
  std::optional<std::string> client;    // inventory client, ASCII case ignored
  std::optional<SecretEnv> env;
  std::optional<SecretTier> tier;

  // Each set field must equal the secret's value; a secret that lacks the
  // compared value never matches a set field.
  bool matches(const SecretMeta& meta) const;

  // Writers emit all five keys, null for each absent one.
  static constexpr std::string_view json_name = "ListFilter";
  static constexpr auto json_fields() {
    using namespace base::json;
    return std::tuple{
        field("provider", &ListFilter::provider, Defaulted),
        field("project", &ListFilter::project, Defaulted),
        field("client", &ListFilter::client, Defaulted),
        field("env", &ListFilter::env, Defaulted),
        field("tier", &ListFilter::tier, Defaulted),
    };
  }
  friend bool operator==(const ListFilter&, const ListFilter&) = default;
};

}  // namespace tresk::proto::ipc

namespace tresk::proto {
using ipc::ListFilter;
}
