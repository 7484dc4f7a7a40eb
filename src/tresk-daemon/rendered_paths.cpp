/*
 * Loads and saves the table of rendered paths kept beside the vault, and provides the path
 * operations for its keys. canonical_taint_key resolves a path to one spelling where it can, and
 * path_within compares whole components, not raw text.
 */
#include "tresk/daemon/rendered_paths.hpp"

#include <stdlib.h>

#include <memory>

#include "tresk/base/json.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon {
namespace {

// The non-empty components of an absolute or relative path text.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into path and live no longer than its text. Repeated and trailing slashes
  // yield nothing: "/a//b/" gives "a" and "b".
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> state_directory(const std::filesystem::path& vault_path) {
  if (!vault_path.has_filename()) return std::nullopt;
  std::filesystem::path parent = vault_path.parent_path();
  // A bare file name such as "vault.db" has an empty parent, which means the current directory.
  if (parent.empty()) return std::filesystem::path(".");
  return parent;
}

RenderedTable load_rendered_paths(const std::filesystem::path& directory) {
  auto text = base::fs::read_file(directory / kRenderedPathsFile);
  // A file that cannot be read or parsed counts as an empty table, not as an error.
  if (!text) return {};
  auto table = base::json::from_json<RenderedTable>(*text);
  if (!table) return {};
  std::erase_if(*table, [](const auto& entry) { return !entry.first.starts_with('/'); });
  return std::move(*table);
}

std::expected<void, base::fs::FsError> save_rendered_paths(const std::filesystem::path& directory,
                                                           const RenderedTable& table) {
  return base::fs::write_file_atomic(directory / kRenderedPathsFile, base::json::to_json_pretty(table),
                                     base::fs::WriteOptions{.mode = 0600, .durable = true});
}

std::string canonical_taint_key(std::string_view path) {
  // realpath would resolve a relative path against the daemon's own working directory and stop at
  // an embedded NUL, so both kinds are returned unchanged.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::string(path);
  const std::string owned(path);
  std::unique_ptr<char, decltype(&::free)> real(::realpath(owned.c_str(), nullptr), &::free);
  // realpath fails for a path that does not exist, for one; the key is then the text as given.
  if (!real) return owned;
  return base::unicode::decode_utf8_lossy(real.get());
}

bool path_within(std::string_view key, std::string_view prefix) {
  if (key.starts_with('/') != prefix.starts_with('/')) return false;
  const auto k = components(key);
  const auto p = components(prefix);
  // "/a/b/c" is within "/a/b", but "/a/bc" is not, though its text begins the same. The size check
  // also keeps std::equal from reading past the end of k.
  return p.size() <= k.size() && std::equal(p.begin(), p.end(), k.begin());
}

}  // namespace tresk::daemon
