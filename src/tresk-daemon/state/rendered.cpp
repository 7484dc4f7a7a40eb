// The rendered-files table: which secrets were rendered into which files,
// for the agent hooks' taint checks.

#include <sys/stat.h>

#include <algorithm>

#include "tresk/daemon/state.hpp"

namespace tresk::daemon {

asio::awaitable<std::expected<std::vector<std::string>, StateError>> State::taint_names(std::string path) {
  // A relative path would be resolved against the daemon's own directory,
  // not the asker's.
  if (!path.starts_with('/')) co_return std::unexpected(StateError::RelativePath);
  auto guard = co_await state_lock_.lock();
  std::vector<std::string> names;
  if (inner_.rendered.empty()) co_return names;
  std::erase_if(inner_.rendered, [](const auto& entry) {
    struct stat st {};
    return ::stat(entry.first.c_str(), &st) != 0;
  });
  const std::string key = canonical_taint_key(path);
  for (const auto& [file, rendered] : inner_.rendered) {
    if (path_within(file, key)) names.insert(names.end(), rendered.begin(), rendered.end());
  }
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  co_return names;
}

asio::awaitable<std::expected<void, StateError>> State::register_rendered(std::string path,
                                                                          std::vector<std::string> names) {
  if (!path.starts_with('/')) co_return std::unexpected(StateError::RelativePath);
  auto guard = co_await state_lock_.lock();
  inner_.rendered.insert_or_assign(canonical_taint_key(path), std::move(names));
  // A failed save is not the renderer's failure: the table in memory has
  // the entry, and the file keeps its previous content whole.
  if (auto dir = state_directory(inner_.vault_path)) (void)save_rendered_paths(*dir, inner_.rendered);
  co_return std::expected<void, StateError>{};
}

}  // namespace tresk::daemon
