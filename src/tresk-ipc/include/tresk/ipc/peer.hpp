#pragma once
// Who is at the other end of a daemon connection: the kernel's peer
// credentials, the executable the peer runs and that executable's SHA-256.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tresk/ipc/error.hpp"

namespace tresk::ipc {

// SO_PEERCRED of a connected Unix socket, as the kernel reported it at connect.
struct PeerCredentials {
  pid_t pid = -1;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Reads SO_PEERCRED from a connected Unix stream socket.
std::expected<PeerCredentials, IpcError> peer_credentials(int socket_fd);

// The identity a daemon connection carries into its audit entries and the
// peer-baseline check. Absent values are unknown, not empty.
struct PeerInfo {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::string> exe_path;
  std::optional<std::string> exe_sha256;  // 64 lower-case hex digits
  bool same_user = false;                 // uid equals `own_uid`

  bool operator==(const PeerInfo&) const = default;
};

// The canonical path of /proc/<pid>/exe as UTF-8 text; nullopt when the
// process is gone, its executable was deleted, or the path is not UTF-8.
std::optional<std::string> unix_peer_exe_path(std::uint32_t pid);

// unix_peer_exe_path, for a caller that wants only paths `wanted` accepts:
// nullopt for the others without asking the file system about them.
std::optional<std::string> unix_peer_exe_path_matching(std::uint32_t pid, bool (*wanted)(std::string_view path));

// Identity of one state of a file. A rewrite in place changes ctime even
// when size and mtime are put back, so ctime is part of it.
struct ImageKey {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t mtime_sec = 0;
  std::uint64_t mtime_nsec = 0;
  std::uint64_t size = 0;
  std::uint64_t ctime_sec = 0;
  std::uint64_t ctime_nsec = 0;

  bool operator==(const ImageKey&) const = default;
};

// SHA-256 digests of files, keyed by the path text as given and reused while
// the file's ImageKey is unchanged. Safe to use from any thread; the lock is
// never held while a file is read. Holds at most 65 entries: an insert that
// finds more than 64 empties it first.
class DigestCache {
 public:
  // The process-wide cache that the free sha256_of_file uses.
  static DigestCache& process();

  // Hex SHA-256 of the content of the regular file at `path` (symbolic links
  // followed), or nullopt when it cannot be read to the end.
  std::optional<std::string> sha256_of_file(const std::string& path);

  // What sha256_of_file would give, without reading any content: nullopt
  // when the file as it is now has no digest in the cache yet.
  std::optional<std::optional<std::string>> cached_sha256_of_file(const std::string& path);
  // The same, given `st`, a stat of `path` the caller has just taken.
  std::optional<std::optional<std::string>> cached_sha256_of_file(const std::string& path, const struct stat& st);

  std::size_t size() const;
  // How many times file content was read; lets tests see a cache hit.
  std::uint64_t files_read() const noexcept { return files_read_.load(); }

 private:
  struct Entry {
    ImageKey key;
    std::string digest;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::atomic<std::uint64_t> files_read_{0};
};

std::optional<std::string> sha256_of_file(const std::string& path);

// Fills a PeerInfo from the credentials: resolves the executable and hashes
// it (through `cache`) when the pid is known. `own_uid` is the daemon's uid.
PeerInfo identify_peer(const PeerCredentials& creds, uid_t own_uid,
                       DigestCache& cache = DigestCache::process());

// As identify_peer, but nullopt instead of reading the executable when its
// digest is not cached yet: the caller then reads it where a long read
// holds up nobody else.
std::optional<PeerInfo> identify_peer_if_cached(const PeerCredentials& creds, uid_t own_uid,
                                                DigestCache& cache = DigestCache::process());

}  // namespace tresk::ipc
