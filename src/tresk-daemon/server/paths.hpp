#pragma once
// Where a secret may be used: its allowed directories, stored normalised and
// compared through the file system at the moment of the check, so that a
// stored entry follows its symbolic links as they are when an agent asks.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tresk::daemon::server {

// `~`, `~/…` and `~\…` expanded from HOME (none when HOME is unset or empty),
// then lexically normalised: repeated separators collapse, `.` goes, `..`
// drops the previous component (nothing above the root). Absent for a path
// that is not absolute after expansion. Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> normalize_acl_path(std::string_view path);

// normalize_acl_path, then the real path with symbolic links followed; a
// path that cannot be resolved (missing, a component not a directory) is
// compared in its normalised form.
std::optional<std::string> resolve_acl_path(std::string_view path);

// Whether `cwd` lies in (or is) one of `allowed`, component by component
// after resolving both sides: /work/app holds /work/app/src, not /work/apple.
// No cwd, an unusable cwd or an empty list: false.
bool cwd_within_allowed(const std::optional<std::string>& cwd, std::span<const std::string> allowed);

}  // namespace tresk::daemon::server
