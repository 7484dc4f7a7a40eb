#include "writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tresk::vault::detail {

namespace {

std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

// The locks this process holds, by the lock file's identity, with the
// number of Vaults sharing each. An entry made before a fork belongs to the
// parent: the child must take the lock itself (and finds it held by the
// parent). Everything here runs under g_mu, so a lock is never released by
// one Vault while another of this process is taking it.
struct Held {
  pid_t owner;
  int fd;
  int refs;
};
std::mutex g_mu;
std::map<std::pair<dev_t, ino_t>, Held> g_held;

// The pid the holder wrote, when the lock file spells one.
std::optional<long> holder_pid(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  auto [end, ec] = std::from_chars(buf, buf + n, pid);
  if (ec != std::errc() || end == buf || pid <= 0) return std::nullopt;
  return pid;
}

FileStamp stamp_from(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace

std::filesystem::path WriterLock::lock_path(const std::filesystem::path& vault_path) {
  std::filesystem::path p = vault_path;
  p += ".lock";
  return p;
}

std::expected<std::shared_ptr<WriterLock>, VaultError> WriterLock::acquire(const std::filesystem::path& vault_path) {
  const std::filesystem::path path = lock_path(vault_path);
  std::lock_guard guard(g_mu);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(VaultError::io(errno_code()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto ec = errno_code();
    ::close(fd);
    return std::unexpected(VaultError::io(ec));
  }
  const Key key{st.st_dev, st.st_ino};

  if (auto it = g_held.find(key); it != g_held.end()) {
    if (it->second.owner == ::getpid()) {
      ::close(fd);
      ++it->second.refs;
      return std::make_shared<WriterLock>(key);
    }
    g_held.erase(it);  // the parent's; its descriptor closes at exec
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(VaultError::io(errno_code(err)));
    }
    const auto pid = holder_pid(fd);
    ::close(fd);
    std::string text = "vault " + vault_path.string() + " is open for writing by another process";
    if (pid) text += " (pid " + std::to_string(*pid) + ")";
    return std::unexpected(VaultError::io(errno_code(EWOULDBLOCK), std::move(text)));
  }

  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // Only the refusal text of another opener loses the pid; the lock holds.
  }
  g_held[key] = Held{::getpid(), fd, 1};
  return std::make_shared<WriterLock>(key);
}

WriterLock::~WriterLock() {
  std::lock_guard guard(g_mu);
  auto it = g_held.find(key_);
  if (it == g_held.end() || it->second.owner != ::getpid() || --it->second.refs > 0) return;
  // The pid goes before the lock, so no later holder's pid is cut.
  (void)::ftruncate(it->second.fd, 0);
  ::close(it->second.fd);
  g_held.erase(it);
}

FileStamp stamp_of(const base::fs::WrittenFile& written) {
  return FileStamp{written.device, written.inode, written.size,
                   static_cast<long long>(written.modified.tv_sec) * 1000000000LL + written.modified.tv_nsec};
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::expected<ReadFile, std::error_code> read_with_stamp(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_code());
  ReadFile out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto ec = errno_code();
    ::close(fd);
    return std::unexpected(ec);
  }
  out.stamp = stamp_from(st);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(errno_code(EISDIR));
  }
  out.text.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
  std::size_t used = 0;
  while (true) {
    if (used == out.text.size()) out.text.resize(out.text.size() * 2);
    const ssize_t n = ::read(fd, out.text.data() + used, out.text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = errno_code();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.text.resize(used);
  return out;
}

}  // namespace tresk::vault::detail
