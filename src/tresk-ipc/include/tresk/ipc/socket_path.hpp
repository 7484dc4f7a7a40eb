#pragma once
// Where the daemon's socket lives. Every program derives the same path from
// the same environment, so daemon and clients meet without configuration.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/ipc/error.hpp"

namespace tresk::ipc {

// The inputs of the path rules. Values are raw bytes (HOME need not be UTF-8);
// an unset variable is nullopt. Tests build one by hand; programs take
// from_process().
struct SocketEnv {
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> tresk_socket;     // TRESK_SOCKET
  uid_t uid = 0;                               // the real user id

  static SocketEnv from_process();
};

// "$HOME/.tresk", or "/tmp/.tresk-<uid>" when HOME is unset or empty.
std::filesystem::path tresk_home(const SocketEnv& env);
std::filesystem::path tresk_home();

// "tresk.sock" in XDG_RUNTIME_DIR when it is set, non-empty and valid UTF-8,
// else in tresk_home(). Touches nothing on disk and never reads TRESK_SOCKET.
std::filesystem::path default_socket_path(const SocketEnv& env);
std::filesystem::path default_socket_path();

// The path a program uses: the --socket value when given, else a non-empty
// TRESK_SOCKET, else default_socket_path().
std::filesystem::path resolve_socket_path(const std::optional<std::string>& socket_option,
                                          const SocketEnv& env);
// The same for this process; the rest of its environment is read only when
// neither is given.
std::filesystem::path resolve_socket_path(const std::optional<std::string>& socket_option);

// The directory that tresk_home() falls back to for this user id.
std::filesystem::path fallback_socket_dir(uid_t uid);

// Whether `dir` is the shared-/tmp fallback directory of `uid`, which needs
// ensure_private_dir before anything inside it is trusted.
bool is_fallback_socket_dir(const std::filesystem::path& dir, uid_t uid);

// The directory holding the socket at `socket_path` when that directory is
// the fallback directory of `uid`, which clients check before connecting.
std::optional<std::filesystem::path> fallback_dir_holding(std::string_view socket_path, uid_t uid);

// Makes sure `dir` is a directory that only `owner` controls: a real directory
// (not a symbolic link) owned by `owner`, with no group or other permission
// bits. With `create`, a missing directory is made with mode 0700 first.
// In a sticky world-writable parent such as /tmp, no other user can replace
// a directory that passes this check.
std::expected<void, IpcError> ensure_private_dir(const std::filesystem::path& dir, uid_t owner,
                                                 bool create);

// Appends "/" and `name` unless `base` already ends in "/".
std::filesystem::path join_path(const std::string& base, std::string_view name);

}  // namespace tresk::ipc
