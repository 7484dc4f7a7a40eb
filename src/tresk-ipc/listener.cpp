#include "tresk/ipc/listener.hpp"

#include <fcntl.h>
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "os_error.hpp"
#include "tresk/ipc/socket_path.hpp"

namespace tresk::ipc {
using detail::os_error;

namespace {

constexpr std::size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;

IpcError already_running(const std::filesystem::path& path) {
  return IpcError::io(make_error_code(IoErrc::already_running),
                      fmt::format("a treskd is already listening on {}", path.string()));
}

std::expected<void, IpcError> check_path(const std::string& p) {
  if (p.empty() || p.find('\0') != std::string::npos) {
    return std::unexpected(IpcError::io(make_error_code(IoErrc::invalid_input),
                                        "socket path is empty or contains a NUL byte"));
  }
  if (p.size() > kMaxPathBytes) {
    return std::unexpected(IpcError::io(
        make_error_code(IoErrc::invalid_input),
        fmt::format("socket path is longer than {} bytes: {}", kMaxPathBytes, p)));
  }
  return {};
}

std::expected<void, IpcError> prepare_parent(const std::filesystem::path& path, uid_t uid) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  if (is_fallback_socket_dir(parent, uid)) return ensure_private_dir(parent, uid, /*create=*/true);
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(os_error(ec.value(), fmt::format("creating {}", parent.string())));
  return {};
}

// Clears the way for bind: refuses anything but a dead socket at the path.
std::expected<void, IpcError> clear_stale(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_error(errno, fmt::format("checking {}", path.string())));
  }
  if (!S_ISSOCK(st.st_mode)) {
    return std::unexpected(IpcError::io(
        make_error_code(IoErrc::not_a_socket),
        fmt::format("{} exists and is not a socket; refusing to replace it", path.string())));
  }
  auto probe = probe_socket(path);
  if (!probe) return std::unexpected(probe.error());
  if (*probe == SocketProbe::Live) return std::unexpected(already_running(path));
  if (*probe == SocketProbe::Stale && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error(errno, fmt::format("removing stale socket {}", path.string())));
  }
  return {};
}

// Takes the single-instance lock: its descriptor, or already_running while
// another process (a daemon listening or on its way to it) holds it.
std::expected<int, IpcError> take_instance_lock(const std::filesystem::path& socket_path) {
  const std::filesystem::path lock = listener_lock_path(socket_path);
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(os_error(errno, fmt::format("opening {}", lock.string())));
  // In a shared directory another user could plant the lock file and hold
  // it, which would read as a daemon already running: only our own file,
  // writable by nobody else, decides that.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    ::close(fd);
    return std::unexpected(IpcError::io(
        std::make_error_code(std::errc::permission_denied),
        fmt::format("refusing lock file {}: not a regular file of this user that only this user can write",
                    lock.string())));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(already_running(socket_path));
    return std::unexpected(os_error(err, fmt::format("locking {}", lock.string())));
  }
  return fd;
}

// Closes the lock descriptor unless a listener took it over.
struct LockGuard {
  int fd;
  ~LockGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::filesystem::path listener_lock_path(const std::filesystem::path& socket_path) {
  std::filesystem::path p = socket_path;
  p += ".lock";
  return p;
}

std::expected<SocketProbe, IpcError> probe_socket(const std::filesystem::path& path) {
  const std::string& p = path.native();
  if (auto ok = check_path(p); !ok) return std::unexpected(ok.error());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno, "creating probe socket"));
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  switch (err) {
    case 0:
    case EAGAIN:  // backlog full: someone is listening
      return SocketProbe::Live;
    case ECONNREFUSED: return SocketProbe::Stale;
    case ENOENT: return SocketProbe::Absent;
    default: return std::unexpected(os_error(err, fmt::format("connecting to {}", path.string())));
  }
}

std::expected<UnixIpcListener, IpcError> UnixIpcListener::bind(const asio::any_io_executor& executor,
                                                               std::filesystem::path path,
                                                               BindOptions options) {
  if (auto ok = check_path(path.native()); !ok) return std::unexpected(ok.error());
  if (auto ok = prepare_parent(path, options.uid); !ok) return std::unexpected(ok.error());
  auto taken = take_instance_lock(path);
  if (!taken) return std::unexpected(taken.error());
  LockGuard instance{*taken};
  if (auto ok = clear_stale(path); !ok) return std::unexpected(ok.error());

  // Opened here and handed to Asio as an outside descriptor, so that Asio
  // takes it out of its loop's epoll when it closes it. For a socket it
  // opened itself it counts on the close to do that, which the kernel does
  // only once no duplicate acceptor keeps the socket open; until then the
  // loop's epoll would go on reporting it, with freed acceptor state as
  // its data.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno, "creating the listening socket"));
  asio::local::stream_protocol::acceptor acceptor(executor);
  std::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(IpcError::io(ec));
  }
  acceptor.bind(asio::local::stream_protocol::endpoint(path.native()), ec);
  if (ec) {
    auto error = IpcError::io(ec);
    // Another daemon won the race between our probe and our bind.
    if (error.io_code() == std::errc::address_in_use) return std::unexpected(already_running(path));
    return std::unexpected(std::move(error));
  }

  struct stat st {};
  int rc;
  do {
    rc = ::chmod(path.c_str(), 0600);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || ::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    acceptor.close(ec);
    ::unlink(path.c_str());
    return std::unexpected(os_error(err, fmt::format("setting mode 0600 on {}", path.string())));
  }
  // From here the file is ours; the listener removes it on every path out.
  UnixIpcListener listener(std::move(acceptor), std::move(path), st.st_dev, st.st_ino);
  listener.lock_fd_ = instance.release();
  listener.acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(os_error(ec.value(), fmt::format("listening on {}", listener.path_.string())));
  return listener;
}

UnixIpcListener::UnixIpcListener(asio::local::stream_protocol::acceptor acceptor,
                                 std::filesystem::path path, dev_t dev, ino_t ino)
    : acceptor_(std::move(acceptor)), path_(std::move(path)), dev_(dev), ino_(ino), owns_file_(true) {}

UnixIpcListener::UnixIpcListener(UnixIpcListener&& other) noexcept
    : acceptor_(std::move(other.acceptor_)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      owns_file_(std::exchange(other.owns_file_, false)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

UnixIpcListener& UnixIpcListener::operator=(UnixIpcListener&& other) noexcept {
  if (this != &other) {
    release();
    acceptor_ = std::move(other.acceptor_);
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    owns_file_ = std::exchange(other.owns_file_, false);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

UnixIpcListener::~UnixIpcListener() { release(); }

void UnixIpcListener::release() noexcept {
  if (owns_file_) {
    owns_file_ = false;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }
  std::error_code ignored;
  acceptor_.close(ignored);
  // Last: a daemon starting now finds the path free, not a file to remove.
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

asio::awaitable<std::expected<UnixIpcListener::Socket, IpcError>> UnixIpcListener::accept() {
  std::error_code ec;
  Socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(IpcError::io(ec));
  co_return std::move(socket);
}

std::expected<asio::local::stream_protocol::acceptor, IpcError> UnixIpcListener::duplicate_acceptor(
    const asio::any_io_executor& executor) {
  const int fd = ::fcntl(acceptor_.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno, fmt::format("sharing the socket {}", path_.string())));
  asio::local::stream_protocol::acceptor shared(executor);
  std::error_code ec;
  shared.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(IpcError::io(ec));
  }
  return shared;
}

namespace {

// One epoll registration as the kernel shows it in the epoll's fdinfo.
struct Registration {
  int epoll_fd = -1;
  std::uint32_t events = 0;
  std::uint64_t data = 0;
};

// The registration of `fd` in this process's epolls: Asio keeps its
// reactor's descriptor and the per-descriptor data private, and the kernel
// lists both ("tfd: <fd> events: <hex> data: <hex>"). Nothing when no epoll,
// or more than one, holds `fd`.
std::optional<Registration> find_registration(int fd) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::optional<Registration> found;
  int holders = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long candidate = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || candidate == ::dirfd(dir)) continue;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%ld", candidate);
    char target[64];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strcmp(target, "anon_inode:[eventpoll]") != 0) continue;
    char info_path[64];
    std::snprintf(info_path, sizeof info_path, "/proc/self/fdinfo/%ld", candidate);
    std::FILE* info = std::fopen(info_path, "re");
    if (info == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, info) != nullptr) {
      int tfd = -1;
      unsigned events = 0;
      unsigned long long data = 0;
      if (std::sscanf(line, "tfd: %d events: %x data: %llx", &tfd, &events, &data) == 3 && tfd == fd) {
        ++holders;
        found = Registration{static_cast<int>(candidate), events, data};
      }
    }
    std::fclose(info);
  }
  ::closedir(dir);
  if (holders != 1) return std::nullopt;
  return found;
}

}  // namespace

bool make_wakeups_exclusive(asio::local::stream_protocol::acceptor& acceptor) {
  const int fd = acceptor.native_handle();
  if (fd < 0) return false;
  const auto found = find_registration(fd);
  if (!found) return false;
  // The flag cannot be added by EPOLL_CTL_MOD, only on a fresh ADD, and it
  // excludes EPOLLPRI, which a listening socket never raises. The data word
  // stays Asio's, so the loop still routes the event to the acceptor.
  epoll_event exclusive{};
  exclusive.events = (found->events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLET)) | EPOLLEXCLUSIVE;
  exclusive.data.u64 = found->data;
  if (::epoll_ctl(found->epoll_fd, EPOLL_CTL_DEL, fd, nullptr) != 0) return false;
  if (::epoll_ctl(found->epoll_fd, EPOLL_CTL_ADD, fd, &exclusive) == 0) return true;
  // Back as it was; a loop whose acceptor is in no epoll would wait forever.
  epoll_event before{};
  before.events = found->events;
  before.data.u64 = found->data;
  if (::epoll_ctl(found->epoll_fd, EPOLL_CTL_ADD, fd, &before) != 0) std::abort();
  return false;
}

}  // namespace tresk::ipc
