#pragma once
// File-system helpers: atomic replacement of a file, whole-file reads,
// private directories and the user's home.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "tresk/base/secret.hpp"

namespace tresk::base::fs {

// A failed file operation: what was being done, to which path, and the
// operating system's error.
struct FsError {
  std::string operation;  // "creating", "writing", "syncing", "renaming", "reading", ...
  std::filesystem::path path;
  std::error_code code;
  // Set when the new contents are already in place and whole: only the
  // directory's flush after the rename failed.
  bool replaced = false;

  // "{operation} {path}: {system error text}"
  std::string message() const;
};

// How many random bytes name a temporary of write_file_atomic.
inline constexpr std::size_t kTemporaryNameRandom = 8;

struct WriteOptions {
  mode_t mode = 0600;
  // fsync the file before the rename and the directory after it.
  bool durable = true;
  // Random bytes for the temporary's name (kTemporaryNameRandom; drawn here when
  // fewer are given, and for every further try after a clash). Lets a caller
  // that draws other random values take these from the same draw.
  std::span<const std::uint8_t> name_random{};
};

// Replaces `path` with `bytes` so that a reader (or a crash) sees either the
// old file or the new one, whole. The bytes go to a new temporary file in the
// same directory (O_CREAT|O_EXCL with a random name, created with `mode` and
// set to exactly `mode` whatever the umask), which is fsynced, renamed over
// `path`, and the directory is fsynced.
//
// On a failure before the rename the temporary is removed and `path` is
// untouched. If only the final directory fsync fails, `path` already holds
// the new contents, whole; the error still reports that durability is not
// guaranteed.
std::expected<void, FsError> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                               const WriteOptions& options = {});
std::expected<void, FsError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                               const WriteOptions& options = {});

// The file write_file_atomic put in place: its device, inode, size and
// modification time, read from the written descriptor (a rename keeps them).
struct WrittenFile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
};

// The same, with the file's bytes given as consecutive pieces written with
// one gathering write each (never joined in memory). `written`, when given,
// is filled once the new file is in place, also when only the directory's
// flush fails.
std::expected<void, FsError> write_file_atomic(const std::filesystem::path& path,
                                               std::span<const std::string_view> pieces, const WriteOptions& options,
                                               WrittenFile* written);

// A directory held open for repeated atomic writes in it: no open of the
// directory per write, and every write goes to this very directory even if
// its path later leads elsewhere. A directory the user may not read is held
// by path only: writes work, and a durable write reports its flush failing
// as the one-shot form does.
class Directory {
 public:
  Directory() = default;
  static std::expected<Directory, FsError> open(const std::filesystem::path& path);
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  void close() noexcept;

 private:
  friend std::expected<void, FsError> write_file_atomic(const Directory&, std::string_view,
                                                        std::span<const std::string_view>, const WriteOptions&,
                                                        WrittenFile*);
  int fd_ = -1;
  int sync_error_ = 0;  // why an fsync of fd_ cannot work (held by path only)
  std::filesystem::path path_;
};

// write_file_atomic into `dir` under the plain file name `name`. Errors name
// the directory's path joined with `name`.
std::expected<void, FsError> write_file_atomic(const Directory& dir, std::string_view name,
                                               std::span<const std::string_view> pieces, const WriteOptions& options,
                                               WrittenFile* written);

// Whether `name` is one of write_file_atomic's temporaries for a file
// named `base`: ".<base>.tmp-" and 16 lower-case hex digits.
bool is_atomic_temporary_of(std::string_view name, std::string_view base);

// Removes the entries of `dir` that `matches` (by file name) and that are
// regular files (links are left alone) of the current user last modified
// more than `older_than` ago: what a killed writer left behind, never a
// temporary another process is writing right now. Gives how many went.
std::size_t remove_stale_files(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& matches,
                               std::chrono::seconds older_than);

// The whole file as bytes.
std::expected<std::string, FsError> read_file(const std::filesystem::path& path);
// The same into a zeroing buffer, for files holding secret material.
std::expected<SecretBytes, FsError> read_file_secret(const std::filesystem::path& path);

// Makes sure `path` is a directory, creating it and any missing parents with
// exactly `mode`. Directories that already exist keep their mode.
std::expected<void, FsError> ensure_private_dir(const std::filesystem::path& path, mode_t mode = 0700);

// $HOME when set and non-empty, else the current user's entry in the user
// database; absent when neither gives a directory.
std::optional<std::filesystem::path> home_dir();

// ~/.tresk, where the per-user files live; absent without a home directory.
std::optional<std::filesystem::path> tresk_dir();

namespace testing {

// The steps of write_file_atomic where a fault can be injected.
enum class Step { open, chmod, write, fsync, close, rename, dirsync };

// While alive, makes write_file_atomic fail at `step` with `error` (an errno
// value) as if the system call had failed; a write fault fails after the
// first half of the bytes has been written. Process-wide; not for concurrent
// tests.
class ScopedFault {
 public:
  explicit ScopedFault(Step step, int error = 5 /* EIO */);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace testing

}  // namespace tresk::base::fs
