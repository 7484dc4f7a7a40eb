#pragma once
// Test helper for record readers.

#include <string>
#include <string_view>

#include "tresk/base/json.hpp"

namespace tresk::base::testing {

// The reader's message for `text` read as a T, or "ok".
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? std::string("ok") : std::string(r.error().message.view());
}

}  // namespace tresk::base::testing
