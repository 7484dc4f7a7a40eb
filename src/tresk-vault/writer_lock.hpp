#pragma once
// One writer per vault file, across processes: an advisory lock (flock) on a
// lock file beside the vault ("<vault>.lock"), held by every Vault open for
// writing. The holder writes its process id into the lock file so that a
// refused opener can say who has it.
//
// Within one process the Vault objects of one file share the lock: the
// daemon opens the file again on every unlock while the old Vault is still
// alive, and a second flock of the same file from the same process would
// refuse it. Two Vaults of one process are kept from undoing each other's
// saves by the on-disk check of FileStamp instead.
//
// Not part of the component's interface.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "tresk/base/fs.hpp"
#include "tresk/vault/error.hpp"

namespace tresk::vault::detail {

class WriterLock {
 public:
  // Takes (or, in this process, shares) the lock of the vault at
  // `vault_path`. Io "vault {path} is open for writing by another process
  // (pid N)" when another process holds it; the lock file's own errors as
  // Io with the operating system's text.
  static std::expected<std::shared_ptr<WriterLock>, VaultError> acquire(const std::filesystem::path& vault_path);

  // "<vault>.lock" beside the vault file.
  static std::filesystem::path lock_path(const std::filesystem::path& vault_path);

  // The lock file's device and inode.
  using Key = std::pair<dev_t, ino_t>;

  explicit WriterLock(Key key) : key_(key) {}
  // The last Vault of this process to let go releases the lock.
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  Key key_;
};

// The identity of one state of the vault file, taken when it was read or
// last written by this Vault: a save refuses to replace a file whose stamp
// has changed since (another writer replaced it, which makes a new inode, or
// edited it in place). The change time is left out: a rename of the same
// file (moved aside and back) changes nothing in it.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file a save has just put in place.
FileStamp stamp_of(const base::fs::WrittenFile& written);

// The stamp of what is at `path` now; nothing when it cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The whole file and the stamp of the very file read (taken on the open
// descriptor, so a replacement during the read cannot pair old bytes with a
// new stamp).
struct ReadFile {
  std::string text;
  FileStamp stamp;
};
std::expected<ReadFile, std::error_code> read_with_stamp(const std::filesystem::path& path);

}  // namespace tresk::vault::detail
