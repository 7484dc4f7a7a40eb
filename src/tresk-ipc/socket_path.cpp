/*
 * Chooses the path of the tresk socket and checks that a directory is private to one user. The
 * path comes from an explicit option, else TRESK_SOCKET, else XDG_RUNTIME_DIR, else HOME, and at
 * last a per-uid directory under /tmp. Functions that take a SocketEnv look only at that snapshot;
 * the overloads without one read the process environment and then follow the same order. Choosing
 * a path touches no files; only ensure_private_dir does, and it reports failure as an IpcError.
 */
#include "tresk/ipc/socket_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "os_error.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::ipc {
namespace {

// Keeps unset (nullopt) apart from set but empty (""). The value is copied because a later change
// to the environment may overwrite what getenv points to.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

IpcError unsafe_dir(const std::filesystem::path& dir, std::string_view why) {
  return IpcError::io(make_error_code(IoErrc::unsafe_directory),
                      fmt::format("unsafe socket directory {}: {}", dir.string(), why));
}

}  // namespace

SocketEnv SocketEnv::from_process() {
  return SocketEnv{
      .home = env_var("HOME"),
      .xdg_runtime_dir = env_var("XDG_RUNTIME_DIR"),
      .tresk_socket = env_var("TRESK_SOCKET"),
      .uid = ::getuid(),
  };
}

// Adds a separator only where one is missing: "/home/u" and "/home/u/" both give "/home/u/.tresk".
// The bytes of base are kept as they are, UTF-8 or not.
std::filesystem::path join_path(const std::string& base, std::string_view name) {
  std::string out = base;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return std::filesystem::path(std::move(out));
}

std::filesystem::path fallback_socket_dir(uid_t uid) {
  return std::filesystem::path(fmt::format("/tmp/.tresk-{}", uid));
}

bool is_fallback_socket_dir(const std::filesystem::path& dir, uid_t uid) {
  // Normalising only drops "." and ".." and doubled separators, so an
  // absolute path that ends up as the directory spells its last component
  // after a separator: any other path is out without the path arithmetic.
  if (dir.native().find("/.tresk-") == std::string::npos) return false;
  // "/tmp/.tresk-N/." and "/tmp/.tresk-N/x/.." normalise with a trailing
  // separator; they name the directory all the same.
  auto normal = dir.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  // Compares the whole path, so for uid 1000 "/tmp/.tresk-10000" does not match. The test is on
  // spelling alone and resolves no symbolic links.
  return normal == fallback_socket_dir(uid);
}

std::optional<std::filesystem::path> fallback_dir_holding(std::string_view socket_path, uid_t uid) {
  // The directory is a prefix of the socket's path: without the component's
  // spelling there, the path is not even split.
  if (socket_path.find("/.tresk-") == std::string_view::npos) return std::nullopt;
  auto parent = std::filesystem::path(socket_path).parent_path();
  if (!is_fallback_socket_dir(parent, uid)) return std::nullopt;
  // Returned as the caller spelt it: "/tmp/.tresk-1000/x/../s" gives "/tmp/.tresk-1000/x/..".
  return parent;
}

std::filesystem::path tresk_home(const SocketEnv& env) {
  if (env.home && !env.home->empty()) return join_path(*env.home, ".tresk");
  return fallback_socket_dir(env.uid);
}

std::filesystem::path tresk_home() { return tresk_home(SocketEnv::from_process()); }

std::filesystem::path default_socket_path(const SocketEnv& env) {
  const auto& xdg = env.xdg_runtime_dir;
  // An empty or ill-formed value counts as unset and falls through to the home directory; a
  // relative one is accepted.
  if (xdg && !xdg->empty() && base::unicode::is_valid_utf8(*xdg)) return join_path(*xdg, "tresk.sock");
  return join_path(tresk_home(env).string(), "tresk.sock");
}

std::filesystem::path default_socket_path() { return default_socket_path(SocketEnv::from_process()); }

std::filesystem::path resolve_socket_path(const std::optional<std::string>& socket_option,
                                          const SocketEnv& env) {
  // An option that is present wins even when empty, whereas an empty TRESK_SOCKET is passed over.
  if (socket_option) return std::filesystem::path(*socket_option);
  if (env.tresk_socket && !env.tresk_socket->empty()) return std::filesystem::path(*env.tresk_socket);
  return default_socket_path(env);
}

std::filesystem::path resolve_socket_path(const std::optional<std::string>& socket_option) {
  if (socket_option) return std::filesystem::path(*socket_option);
  // Must keep the same order as the overload above; the other variables are read only if this one
  // does not decide.
  if (auto socket = env_var("TRESK_SOCKET"); socket && !socket->empty()) return std::filesystem::path(*socket);
  return default_socket_path();
}

std::expected<void, IpcError> ensure_private_dir(const std::filesystem::path& dir, uid_t owner,
                                                 bool create) {
  // EEXIST is no failure here: whatever already has the name must pass the checks below. One level
  // is made, so a missing parent ends in ENOENT.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;  // read before building the text can touch it
    return std::unexpected(detail::os_error(err, "creating " + dir.string()));
  }
  struct stat st {};
  // lstat, not stat: stat would follow a symbolic link and the next check could never see one.
  if (::lstat(dir.c_str(), &st) != 0) {
    const int err = errno;
    return std::unexpected(detail::os_error(err, "checking " + dir.string()));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(unsafe_dir(dir, "it is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(unsafe_dir(dir, "it is not a directory"));
  if (st.st_uid != owner) {
    return std::unexpected(
        unsafe_dir(dir, fmt::format("it is owned by uid {}, not {}", st.st_uid, owner)));
  }
  // Any group or other bit refuses the directory: 0710 & 077 is 010, not zero. The message prints
  // the mode with 07777 so that a sticky bit shows too, as in 1777.
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(unsafe_dir(
        dir, fmt::format("group or others have access (mode {:04o})", st.st_mode & 07777)));
  }
  return {};
}

}  // namespace tresk::ipc
