#pragma once
// Refusals that a secret's own policy makes, shared by the daemon and the
// command-line tool's offline forms so that both say the same.

#include <string_view>

namespace tresk::proto::ipc {

// A view-protected secret's value is used (exec, placeholders) but never
// shown: the refusal of a reveal, and of `tresk get` online and offline.
inline constexpr std::string_view kViewProtected =
    "this secret is view-protected (never_reveal=true) \u2014 the value is consumable via exec / tresk but cannot be "
    "displayed";

}  // namespace tresk::proto::ipc
