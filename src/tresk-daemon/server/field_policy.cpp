/*
 * Compares two secrets' release rules in order, approval, view protection, then directories, and
 * stops at the first one that settles the answer.
 */
#include "server/field_policy.hpp"

#include <algorithm>
#include <string_view>

namespace tresk::daemon::server {

namespace {

// `path` is `dir` or lies below it; both are stored normalised.
bool within(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.starts_with('/');
  // With dir /w/app, the path /w/apple shares the prefix, but index 6 holds 'l' and not '/', so it
  // is outside.
  return path == dir || (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

}  // namespace

bool looser_release_policy(const vault::SecretMeta& source, const vault::SecretMeta& target) {
  // Relies on the enum running from loosest to strictest: Always, Ask, Never.
  if (target.approval < source.approval) return true;
  if (source.never_reveal && !target.never_reveal) return true;
  if (source.allowed_paths.empty()) return false;
  if (target.allowed_paths.empty()) return true;
  return !std::ranges::all_of(target.allowed_paths, [&](const std::string& t) {
    return std::ranges::any_of(source.allowed_paths, [&](const std::string& s) { return within(t, s); });
  });
}

}  // namespace tresk::daemon::server
