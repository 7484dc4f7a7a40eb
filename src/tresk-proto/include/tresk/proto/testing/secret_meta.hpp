#pragma once
// Secret records for tests, as a daemon lists them: a name, a kind, a
// purpose and fields known by name only. Every record carries the same
// creation time, so that a reply written from it is the same in each run.

#include <optional>
#include <string>
#include <vector>

#include "tresk/proto/meta.hpp"

namespace tresk::proto::testing {

inline SecretMeta secret(std::string name, SecretKind kind, std::optional<std::string> purpose = std::nullopt,
                         std::vector<std::string> fields = {}) {
  SecretMeta m;
  m.name = std::move(name);
  m.kind = kind;
  m.purpose = std::move(purpose);
  m.created_at = "2026-01-02T03:04:05Z";
  for (auto& f : fields) m.fields.push_back({.name = std::move(f)});
  return m;
}

}  // namespace tresk::proto::testing
