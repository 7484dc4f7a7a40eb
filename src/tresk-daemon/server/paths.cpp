/*
 * Decides whether a working directory lies inside a secret's allowed directories. A path goes
 * through home expansion, an absolute-path test and text normalisation, and for a comparison also
 * through the file system. Nothing is cached: HOME and the links are read again on each call, so
 * one stored entry can give different answers over time.
 */
#include "server/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

// Text such as ~alice/x comes back unchanged and then fails the caller's leading-slash test.
std::optional<std::string> expand_home(std::string_view path) {
  if (path == "~") return home_dir();
  if (path.starts_with("~/") || path.starts_with("~\\")) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    // A path join: an absolute rest replaces the home directory.
    return (std::filesystem::path(*home) / std::filesystem::path(path.substr(2))).string();
  }
  return std::string(path);
}

// Expects an absolute path, because the result starts with / even for relative input. /a/./b/../c/
// keeps a, pushes b, pops it at .. and ends as /a/c.
std::string lexical_normal(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(part);
    }
    pos = end + 1;
  }
  if (kept.empty()) return "/";
  std::string out;
  for (auto part : kept) {
    out += '/';
    out += part;
  }
  return out;
}

// `inner` equals `outer` or lies beneath it; both are normalised absolute.
bool lies_within(std::string_view inner, std::string_view outer) {
  // The root needs its own case: /work has w, not a slash, at index 1, so the test below would
  // reject it.
  if (outer == "/") return true;
  if (!inner.starts_with(outer)) return false;
  // /work/apple starts with /work/app, but its index 9 holds l, not a slash.
  return inner.size() == outer.size() || inner[outer.size()] == '/';
}

}  // namespace

std::optional<std::string> normalize_acl_path(std::string_view path) {
  auto expanded = expand_home(path);
  if (!expanded || expanded->empty() || expanded->front() != '/') return std::nullopt;
  return base::unicode::decode_utf8_lossy(lexical_normal(*expanded));
}

std::optional<std::string> resolve_acl_path(std::string_view path) {
  auto normal = normalize_acl_path(path);
  if (!normal) return std::nullopt;
  std::error_code ec;
  // canonical needs every component to exist; this overload reports a failure in ec instead of
  // throwing.
  auto real = std::filesystem::canonical(std::filesystem::path(*normal), ec);
  if (ec) return normal;
  return base::unicode::decode_utf8_lossy(real.string());
}

bool cwd_within_allowed(const std::optional<std::string>& cwd, std::span<const std::string> allowed) {
  if (!cwd) return false;
  auto here = resolve_acl_path(*cwd);
  if (!here) return false;
  for (const auto& entry : allowed) {
    auto root = resolve_acl_path(entry);
    // An entry that yields no root is skipped, so a later entry can still match.
    if (root && lies_within(*here, *root)) return true;
  }
  return false;
}

}  // namespace tresk::daemon::server
