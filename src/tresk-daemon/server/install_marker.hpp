#pragma once
// The daemon's rewrite of install.json after a keystore stash, so that the
// marker's unlock mode follows what the stash achieved. The installer owns
// the file; the daemon merges its own members into whatever object is there.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tresk::daemon::server {

inline constexpr std::string_view kInstallerVersion = "1.8.0";

// Sets installed_at (now), installer_version, unlock_mode and biometric,
// adds home and install_dir only when missing, keeps every other member,
// and writes the object pretty-printed with its members in byte order of
// their names. Unreadable or invalid JSON starts from an empty object; valid
// JSON that is not an object is written back unchanged in content. Creates
// `dir` when missing. The file is replaced through a temporary file of its
// own and a rename, so neither a reader nor a second writer meets a half
// written marker. The error is the failing step's text.
std::expected<void, std::string> write_install_marker(const std::filesystem::path& dir, std::string_view unlock_mode,
                                                      bool biometric);

}  // namespace tresk::daemon::server
