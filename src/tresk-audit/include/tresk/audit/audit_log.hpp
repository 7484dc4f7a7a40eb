#pragma once
// The open audit log of one audit directory (the vault file's directory):
//
//   audit.key                  32 raw bytes, the MAC key; created once, mode 0600
//   audit.log                  the live log, one record line per audited action
//   audit.log.<20-digit seq>   archives: former live logs, named by their last
//                              record's seq so that name order is chain order
//
// The log finds or creates the key and the live log, resumes the chain where
// the files left it, appends records, rotates the live log into an archive
// once it has reached the byte limit, serves pages of entries newest first
// and verifies the whole chain.
//
// Thread safety: every member function may be called from several threads
// at once; appends are serialised by a mutex inside, so seq only grows.
//
// One writer per directory: while an AuditLog is open for writing it holds an
// exclusive advisory lock (flock) on audit.key. An opener that cannot take
// the lock gets the log read-only: tail_page and verify work, append fails
// with ReadOnly and nothing in the directory is changed. Only the holder
// mends a live log left ending in a torn line by a crash, so that a second
// opener (a verifying command-line tool, a second daemon on its way out) can
// never cut a line the running writer is still writing; and only the holder
// writes the rotation marker that a crash between a rotation's rename and
// the marker's write left missing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tresk/audit/error.hpp"
#include "tresk/audit/record.hpp"
#include "tresk/proto/audit_entry.hpp"

namespace tresk::audit {

inline constexpr std::uint64_t kDefaultRotateBytes = 67108864;
inline constexpr std::size_t kMaxPageLimit = 1000;
inline constexpr std::size_t kMaxPageReach = 20000;

// Where a file leaves the chain: the MAC of its last record and the seq the
// next record gets.
struct ChainState {
  Mac last_mac{};
  std::uint64_t next_seq = 1;
  friend bool operator==(const ChainState&, const ChainState&) = default;
};

class AuditLog {
 public:
  // Opens (creating what is missing) the log in `directory`. `on_rotate`
  // true flushes to disk only around rotations and at close; false also
  // after every record. `rotate_limit` is the live log's size in bytes at
  // which it is rotated; 0 never rotates.
  static std::expected<AuditLog, AuditError> open_with(const std::filesystem::path& directory, bool on_rotate,
                                                       std::uint64_t rotate_limit);

  // Opens the log of `directory` for reading only (verify, paging): takes
  // no lock and creates nothing, so a reader never keeps the writer from
  // starting. A missing audit.key is "opening {key path}".
  static std::expected<AuditLog, AuditError> open_read_only(const std::filesystem::path& directory);

  AuditLog(AuditLog&&) noexcept;
  AuditLog& operator=(AuditLog&&) noexcept;
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;
  // Flushes the live file's data to disk and closes it.
  ~AuditLog();

  // Appends one entry as the next record. On an error the entry is not in
  // the chain, except when `entry_written` is set on the error: then only
  // the rotation after it failed, and the next append retries it. An entry
  // whose text is not UTF-8 is refused before anything is written
  // ("appending to {path}" with the field named in the cause); a log opened
  // without the writer lock refuses every append (ReadOnly).
  std::expected<void, AuditError> append(const proto::AuditEntry& entry);

  // Appends the entries as consecutive records, in order, with one write
  // and (unless flushing only on rotation) one flush for them all; then
  // rotates once when the live log has reached the limit. results[i]
  // answers entries[i] as append would, except that the entries not refused
  // on their own text share one fate: all of them are in the chain, or none
  // (a failed write is cut back whole). The spans must be of one length.
  void append_all(std::span<const proto::AuditEntry* const> entries,
                  std::span<std::expected<void, AuditError>> results);

  // Whether this log holds the writer lock and may append.
  bool writable() const;

  // Entries newest first: `limit` capped at 1000, `offset` at 20000 minus
  // the capped limit; archives are read only as far back as the page needs.
  std::expected<std::vector<proto::AuditEntry>, AuditError> tail_page(std::size_t limit, std::size_t offset) const;

  // The `count` newest entries of the whole log (fewer when it holds fewer),
  // newest first, with no cap; archives are read only as far back as needed.
  std::expected<std::vector<proto::AuditEntry>, AuditError> newest_entries(std::size_t count) const;

  // Recomputes the chain through every archive in name order and then the
  // live log; returns the number of verified records or the first break.
  // Every file after the first must begin with the rotation marker (tool
  // "audit_rotate") that continues the chain of the archive before it; a
  // live log without records after an archive is MissingRotateMarker.
  // Writes nothing.
  std::expected<std::uint64_t, AuditError> verify() const;

  const std::filesystem::path& directory() const;
  const std::filesystem::path& live_path() const;
  const std::filesystem::path& key_path() const;
  // The chain as it stands in memory.
  ChainState chain_state() const;
  // Bytes in the live log as the log counts them.
  std::uint64_t live_size() const;

 private:
  struct Impl;
  explicit AuditLog(std::unique_ptr<Impl> impl);
  // Using a moved-from log is a bug: it aborts.
  Impl& impl() const;
  std::unique_ptr<Impl> impl_;
};

// The readable entries of one file in file order; blank and unreadable lines
// are skipped, a read error or a line that is not UTF-8 ends the reading.
// A missing file is empty; one that cannot be opened is "opening {}".
std::expected<std::vector<proto::AuditEntry>, AuditError> read_entries(const std::filesystem::path& path);

// The chain state after the last record line of one file (a line that reads
// as a record whose `mac` spells 32 bytes, whatever its entry holds). Other
// lines are passed over, so one torn or damaged line does not lose the place
// of the records before it. A file without records gives (zeros, 1).
// Unknown when the file cannot be opened or read.
std::optional<ChainState> tail_chain_state(const std::filesystem::path& path);

// Paths of the archives (`audit.log.` and at least one more byte, valid
// UTF-8), in byte order of their names: oldest first.
std::expected<std::vector<std::filesystem::path>, AuditError> archives_in_order(const std::filesystem::path& directory);

// directory / "audit.log.<seq, 20 digits>".
std::filesystem::path archive_path(const std::filesystem::path& directory, std::uint64_t last_seq);

namespace testing {

// Points where a fault can be injected into the log's file work.
enum class Fault : std::uint8_t {
  write,          // a record's write fails after half of its bytes
  truncate,       // cutting a failed write back fails
  rename,         // renaming the live log to its archive name
  create_fresh,   // creating the fresh live log after the rename
  rename_back,    // undoing the rename when the fresh log cannot be created
  marker,         // writing a rotation's marker
};

// While alive, makes the operation at `fault` fail with `error` (an errno
// value). Process-wide; not for concurrent tests.
class ScopedFault {
 public:
  explicit ScopedFault(Fault fault, int error = 28 /* ENOSPC */);
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  Fault fault_;
};

}  // namespace testing

}  // namespace tresk::audit
