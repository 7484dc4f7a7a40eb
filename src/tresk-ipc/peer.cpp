#include "tresk/ipc/peer.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>


#include "tresk/base/codec.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::ipc {
namespace {

constexpr std::size_t kChunkBytes = 65'536;
constexpr std::size_t kMaxCacheEntries = 64;

ImageKey image_key(const struct stat& st) {
  return ImageKey{
      .dev = static_cast<std::uint64_t>(st.st_dev),
      .ino = static_cast<std::uint64_t>(st.st_ino),
      .mtime_sec = static_cast<std::uint64_t>(st.st_mtim.tv_sec),
      .mtime_nsec = static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
      .size = static_cast<std::uint64_t>(st.st_size),
      .ctime_sec = static_cast<std::uint64_t>(st.st_ctim.tv_sec),
      .ctime_nsec = static_cast<std::uint64_t>(st.st_ctim.tv_nsec),
  };
}

// Streams the file through SHA-256; nullopt on any failed read, EINTR included.
std::optional<std::string> hash_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (sodium_init() < 0) std::abort();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(kChunkBytes);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return base::hex_encode(std::span<const std::uint8_t>(digest));
}

}  // namespace

std::expected<PeerCredentials, IpcError> peer_credentials(int socket_fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected(IpcError::io(std::error_code(errno, std::system_category())));
  }
  return PeerCredentials{.pid = cred.pid, .uid = cred.uid, .gid = cred.gid};
}

namespace {

// A peer's executable: its path and the stat that found it there.
struct ExeImage {
  std::string path;
  struct stat st {};
};

// The text of /proc/<pid>/exe in `target`, NUL-terminated; nullopt unless
// it is an absolute path.
std::optional<std::string_view> read_exe_link(std::uint32_t pid, std::span<char, PATH_MAX> target) {
  char link[32] = "/proc/";
  char* end = std::to_chars(link + 6, link + sizeof link - 5, pid).ptr;
  std::memcpy(end, "/exe", 5);
  // The kernel gives the image's absolute path, already free of links; once
  // the file is deleted it appends " (deleted)". One readlink and a stat
  // that the path still names a file stand for realpath, which walks and
  // stats every component, on every connection.
  const ssize_t n = ::readlink(link, target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || target[0] != '/') return std::nullopt;
  target[static_cast<std::size_t>(n)] = '\0';
  return std::string_view(target.data(), static_cast<std::size_t>(n));
}

// The checks a link text must pass: it still names a file (`st` gets its
// stat) and is UTF-8.
bool exe_resolves(std::string_view path, struct stat& st) {
  return ::stat(path.data(), &st) == 0 && base::unicode::is_valid_utf8(path);
}

std::optional<ExeImage> peer_exe(std::uint32_t pid) {
  char target[PATH_MAX];
  const auto link = read_exe_link(pid, target);
  if (!link) return std::nullopt;
  ExeImage image;
  if (!exe_resolves(*link, image.st)) return std::nullopt;
  image.path.assign(*link);
  return image;
}

}  // namespace

std::optional<std::string> unix_peer_exe_path(std::uint32_t pid) {
  auto image = peer_exe(pid);
  if (!image) return std::nullopt;
  return std::move(image->path);
}

std::optional<std::string> unix_peer_exe_path_matching(std::uint32_t pid, bool (*wanted)(std::string_view path)) {
  char target[PATH_MAX];
  const auto link = read_exe_link(pid, target);
  struct stat st {};
  if (!link || !wanted(*link) || !exe_resolves(*link, st)) return std::nullopt;
  return std::string(*link);
}

DigestCache& DigestCache::process() {
  static DigestCache cache;
  return cache;
}

std::size_t DigestCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::optional<std::string>> DigestCache::cached_sha256_of_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  return cached_sha256_of_file(path, st);
}

std::optional<std::optional<std::string>> DigestCache::cached_sha256_of_file(const std::string& path,
                                                                              const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>();
  const ImageKey key = image_key(st);
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(path); it != entries_.end() && it->second.key == key) {
    return std::optional<std::string>(it->second.digest);
  }
  return std::nullopt;
}

std::optional<std::string> DigestCache::sha256_of_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Only regular files: a FIFO or device at the path would block or never end.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const ImageKey key = image_key(st);
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end() && it->second.key == key) {
      return it->second.digest;
    }
  }
  files_read_.fetch_add(1);
  auto digest = hash_file(path);
  if (!digest) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (entries_.size() > kMaxCacheEntries) entries_.clear();
  entries_.insert_or_assign(path, Entry{key, *digest});
  return digest;
}

std::optional<std::string> sha256_of_file(const std::string& path) {
  return DigestCache::process().sha256_of_file(path);
}

namespace {

// Everything of a peer but its executable's digest; `exe_stat` gets the
// stat that found the executable.
PeerInfo peer_without_digest(const PeerCredentials& creds, uid_t own_uid, struct stat* exe_stat = nullptr) {
  PeerInfo info;
  info.uid = creds.uid;
  info.gid = creds.gid;
  info.same_user = creds.uid == own_uid;
  if (creds.pid >= 0) {
    info.pid = static_cast<std::uint32_t>(creds.pid);
    if (auto image = peer_exe(*info.pid)) {
      info.exe_path = std::move(image->path);
      if (exe_stat != nullptr) *exe_stat = image->st;
    }
  }
  return info;
}

}  // namespace

std::optional<PeerInfo> identify_peer_if_cached(const PeerCredentials& creds, uid_t own_uid, DigestCache& cache) {
  struct stat exe_stat {};
  PeerInfo info = peer_without_digest(creds, own_uid, &exe_stat);
  if (info.exe_path) {
    // The stat that found the executable also keys the cache.
    auto digest = cache.cached_sha256_of_file(*info.exe_path, exe_stat);
    if (!digest) return std::nullopt;
    info.exe_sha256 = std::move(*digest);
  }
  return info;
}

PeerInfo identify_peer(const PeerCredentials& creds, uid_t own_uid, DigestCache& cache) {
  PeerInfo info = peer_without_digest(creds, own_uid);
  if (info.exe_path) info.exe_sha256 = cache.sha256_of_file(*info.exe_path);
  return info;
}

}  // namespace tresk::ipc
