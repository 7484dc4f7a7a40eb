#include "tresk/audit/audit_log.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "line_reader.hpp"
#include "line_buffer.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/io.hpp"
#include "tresk/base/json.hpp"
#include "tresk/base/log.hpp"
#include "tresk/base/time.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::audit {

namespace stdfs = std::filesystem;
using proto::AuditEntry;

namespace {

constexpr std::string_view kLogTarget = "tresk_audit";
constexpr std::string_view kArchivePrefix = "audit.log.";
// A torn tail longer than this is not a line we wrote; it is ended with a
// line feed and kept rather than cut.
constexpr std::size_t kMaxTornBytes = 1 << 20;

// ---------------------------------------------------------------------------
// Fault seams for the tests.

std::array<std::atomic<int>, 6> g_faults{};

int fault(testing::Fault f) { return g_faults[static_cast<std::size_t>(f)].load(std::memory_order_relaxed); }

std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// fdatasync, retried while interrupted; other failures are ignored: a flush
// is a durability hint here, never a reason to lose the record.
void sync_data(int fd) {
  while (::fdatasync(fd) != 0 && errno == EINTR) {
  }
}

void sync_dir(const stdfs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.ok()) return;
  while (::fsync(d.get()) != 0 && errno == EINTR) {
  }
}

// Writes all of `data` (base::write_all_counted); `written` tells how far it
// got. An armed write fault stops after half the bytes.
std::error_code write_all(int fd, std::string_view data, std::size_t& written) {
  written = 0;
  const int fault_error = fault(testing::Fault::write);
  if (fault_error != 0) data = data.substr(0, data.size() / 2);
  auto r = base::write_all_counted(fd, data);
  written = r ? data.size() : r.error().written;
  if (fault_error != 0) return errno_code(fault_error);
  return r ? std::error_code{} : errno_code(r.error().error.value());
}

// The MAC as the JSON string the line holds, quotes included: hex needs no
// escaping, so the line takes it as it is rather than scanning it again.
using QuotedHex = std::array<char, std::tuple_size_v<Mac> * 2 + 2>;

void assign_quoted_hex(QuotedHex& out, const Mac& mac) {
  char* p = out.data();
  p[0] = '"';
  base::hex_encode_to(mac, p + 1);
  p[mac.size() * 2 + 1] = '"';
}

bool blank(std::string_view line) { return base::unicode::trim(line).empty(); }

// The place in the chain a line marks: its seq and its MAC, when it reads
// as a record and its `mac` spells 32 bytes. The entry may be any JSON value
// here: the chain runs through records this build cannot read.
struct ChainMark {
  std::uint64_t seq;
  Mac mac;
};

std::optional<ChainMark> chain_mark(std::string_view line) {
  auto rec = read_raw_record(line);
  if (!rec) return std::nullopt;
  auto mac = mac_from_hex(rec->mac);
  if (!mac) return std::nullopt;
  return ChainMark{rec->seq, *mac};
}

AuditError error(AuditError::Kind kind, stdfs::path path, std::error_code ec = {}) {
  return AuditError{.kind = kind, .path = std::move(path), .os_error = ec};
}

AuditEntry rotation_marker() {
  base::DateTime now = base::now_utc();
  return AuditEntry{
      .ts = base::is_formattable(now) ? base::format_ts(now) : std::string("1970-01-01T00:00:00Z"),
      .tool = "audit_rotate",
      .actor = "daemon",
      .outcome = std::string(proto::outcome_text(proto::AuditOutcome::ok)),
  };
}

// Reads audit.key whole: the key, "wrong length", or nothing when it cannot
// be read at all. The open descriptor is handed back for the writer's lock.
struct KeyRead {
  std::optional<MacKey> key;
  bool wrong_length = false;
  Fd fd;
};

KeyRead read_key(const stdfs::path& path) {
  KeyRead out;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return out;
  std::array<std::uint8_t, kKeySize + 1> buf{};
  std::size_t total = 0;
  while (total < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + total, buf.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      sodium_memzero(buf.data(), buf.size());
      return out;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total != kKeySize) {
    sodium_memzero(buf.data(), buf.size());
    out.wrong_length = true;
    return out;
  }
  out.key = MacKey::from_bytes(std::span<std::uint8_t>(buf.data(), kKeySize));
  sodium_memzero(buf.data(), buf.size());
  out.fd = std::move(fd);
  return out;
}

struct KeyMade {
  MacKey key;
  Fd fd;
};

std::expected<KeyMade, AuditError> create_key(const stdfs::path& path) {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, kKeySize> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    const auto ec = errno_code();
    sodium_memzero(bytes.data(), bytes.size());
    return std::unexpected(error(AuditError::Kind::CreateKey, path, ec));
  }
  (void)::fchmod(fd.get(), 0600);
  std::size_t written = 0;
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto ec = write_all(fd.get(), view, written); ec) {
    sodium_memzero(bytes.data(), bytes.size());
    // No record was ever made under this key: remove it rather than leave a
    // short file that every later open would refuse.
    ::unlink(path.c_str());
    return std::unexpected(error(AuditError::Kind::Io, path, ec));
  }
  // A key lost to a crash would orphan every record made under it.
  while (::fsync(fd.get()) != 0 && errno == EINTR) {
  }
  sync_dir(path.parent_path());
  auto key = MacKey::from_bytes(std::span<std::uint8_t>(bytes.data(), bytes.size()));
  sodium_memzero(bytes.data(), bytes.size());
  return KeyMade{std::move(*key), std::move(fd)};
}

// A crash in the middle of an append leaves the live log ending in part of a
// line. Such a line never was a record: it is cut, so that the log goes on
// from the last whole record and its chain still verifies. A whole record
// that only lacks its line feed is ended instead. When the file cannot be
// mended it is left as it is (the next record then starts a line of its own).
void mend_torn_tail(const stdfs::path& live) {
  Fd fd(::open(live.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) return;  // missing: created fresh; otherwise opening it proper reports why
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const off_t size = st.st_size;
  if (size == 0) return;

  // The tail after the last line feed, looked for backwards.
  off_t start = 0;
  off_t scan = size;
  char buf[8192];
  bool found = false;
  while (scan > 0 && static_cast<std::size_t>(size - scan) <= kMaxTornBytes) {
    const off_t chunk = std::min<off_t>(static_cast<off_t>(sizeof buf), scan);
    scan -= chunk;
    ssize_t n = ::pread(fd.get(), buf, static_cast<std::size_t>(chunk), scan);
    if (n != chunk) return;
    for (off_t i = chunk; i > 0; --i) {
      if (buf[i - 1] == '\n') {
        start = scan + i;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  if (start == size) return;
  if (!found && scan > 0) {
    // Far too long to be a torn record: keep the bytes, end the line.
    if (::pwrite(fd.get(), "\n", 1, size) != 1) return;
    sync_data(fd.get());
    base::log::warn(kLogTarget, "audit log ended in an overlong unterminated line; ended it",
                     {{"path", live}, {"bytes", static_cast<std::uint64_t>(size - start)}});
    return;
  }

  std::string tail(static_cast<std::size_t>(size - start), '\0');
  if (::pread(fd.get(), tail.data(), tail.size(), start) != static_cast<ssize_t>(tail.size())) return;
  std::string_view line = tail;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (base::unicode::is_valid_utf8(line) && !blank(line) && chain_mark(line)) {
    if (::pwrite(fd.get(), "\n", 1, size) != 1) return;
    sync_data(fd.get());
    base::log::warn(kLogTarget, "audit log's last record had no line end; ended it", {{"path", live}});
    return;
  }
  if (::ftruncate(fd.get(), start) != 0) return;
  sync_data(fd.get());
  base::log::warn(kLogTarget, "audit log ended in a torn record (interrupted append); cut it",
                   {{"path", live}, {"bytes", static_cast<std::uint64_t>(size - start)}});
  return;
}

bool ends_inside_line(int fd, std::uint64_t size) {
  if (size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n';
}

// Opens the live log for appending, creating it with mode 0600 when missing.
Fd open_live(const stdfs::path& live, bool exclusive, std::error_code& ec) {
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  Fd fd(::open(live.c_str(), flags | O_CREAT | O_EXCL, 0600));
  if (fd.ok()) {
    (void)::fchmod(fd.get(), 0600);
    return fd;
  }
  if (exclusive || errno != EEXIST) {
    ec = errno_code();
    return fd;
  }
  fd = Fd(::open(live.c_str(), flags));
  if (!fd.ok()) ec = errno_code();
  return fd;
}

// Renames without replacing an existing file: an archive is never overwritten.
int rename_noreplace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE.
  if (::access(to.c_str(), F_OK) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// Whether the file holds nothing but blank lines (or is missing).
bool holds_no_lines(const stdfs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return errno == ENOENT;
  detail::LineReader reader(fd.get());
  std::string line;
  while (true) {
    std::error_code ec;
    auto st = reader.next(line, ec);
    if (st == detail::LineReader::Status::end) return true;
    if (st == detail::LineReader::Status::error) return false;
    if (!base::unicode::is_valid_utf8(line) || !blank(line)) return false;
  }
}

// Where the chain goes on at open, and whether the live log after the newest
// archive lacks the rotation marker that must open it.
struct Resume {
  ChainState state;
  bool marker_missing = false;
};

Resume resume_point(const stdfs::path& directory, const stdfs::path& live_path) {
  Resume out;
  if (auto live = tail_chain_state(live_path); live && live->next_seq > 1) {
    out.state = *live;
    return out;
  }
  auto archives = archives_in_order(directory);
  if (!archives || archives->empty()) return out;
  if (auto last = tail_chain_state(archives->back()); last && last->next_seq >= 2) {
    out.state = *last;
    out.marker_missing = holds_no_lines(live_path);
  }
  return out;
}

// The first text field of `entry` that is not UTF-8.
std::optional<std::string_view> invalid_text_field(const AuditEntry& entry) {
  const auto ascii = [](const std::optional<std::string>& text) { return !text || base::unicode::is_ascii(*text); };
  if (base::unicode::is_ascii(entry.ts) && base::unicode::is_ascii(entry.tool) && ascii(entry.secret_name) &&
      base::unicode::is_ascii(entry.actor) && base::unicode::is_ascii(entry.outcome) && ascii(entry.peer_exe_path) &&
      ascii(entry.peer_exe_sha256))
    return std::nullopt;
  const auto bad = [](std::string_view text) { return !base::unicode::is_valid_utf8(text); };
  const auto bad_opt = [&](const std::optional<std::string>& text) { return text && bad(*text); };
  if (bad(entry.ts)) return "ts";
  if (bad(entry.tool)) return "tool";
  if (bad_opt(entry.secret_name)) return "secret_name";
  if (bad(entry.actor)) return "actor";
  if (bad(entry.outcome)) return "outcome";
  if (bad_opt(entry.peer_exe_path)) return "peer_exe_path";
  if (bad_opt(entry.peer_exe_sha256)) return "peer_exe_sha256";
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

struct AuditLog::Impl {
  mutable std::mutex mu;
  stdfs::path directory;
  stdfs::path live_path;
  stdfs::path key_path;
  MacKey key;
  Fd key_fd;  // holds the writer's lock while open
  Mac last_mac{};
  QuotedHex last_mac_json{};  // quoted hexadecimal
  std::uint64_t next_seq = 1;
  std::uint64_t rotate_limit = 0;
  std::uint64_t live_size = 0;
  Fd file;
  bool on_rotate = false;
  // The live file ends inside a line (a write failed part-way and could not
  // be cut back): the next record starts with a line feed.
  bool need_line_end = false;
  // A rotation renamed the live log but could neither create the fresh one
  // nor undo the rename: nothing is written until the fresh log exists.
  std::optional<stdfs::path> stranded_archive;
  // Holds the writer lock; without it the log is read-only.
  bool writer = false;
  // The live log follows an archive but does not hold its rotation marker
  // yet (its write failed, or a crash came between rename and marker): the
  // next append writes the marker first.
  bool marker_pending = false;

  // Scratch reused by every append so that it allocates nothing: the lines
  // being written and where the chain stands after them.
  detail::LineBuffer line;
  Mac pending_mac{};
  QuotedHex pending_mac_json{};
  std::uint64_t pending_seq = 1;

  explicit Impl(MacKey k) : key(std::move(k)) {}
  ~Impl() {
    if (file.ok()) sync_data(file.get());
  }

  void set_chain(const ChainState& s) {
    last_mac = s.last_mac;
    assign_quoted_hex(last_mac_json, last_mac);
    next_seq = s.next_seq;
  }

  // A write of one or more records: begin_records, add_record for each,
  // then write_records, which puts them all in the file with one write and
  // moves the chain on past them, or cuts them back and leaves it as it was.
  void begin_records();
  // Adds the entry's record, or leaves the lines as they were and names the
  // entry's first text field that is not UTF-8. `checked` says the entry's
  // text was checked already.
  std::optional<std::string_view> add_record(const AuditEntry& entry, bool checked = true);
  std::expected<void, AuditError> write_records();
  std::expected<void, AuditError> write_record(const AuditEntry& entry) {
    begin_records();
    add_record(entry);
    return write_records();
  }
  // The batch append behind append() and append_all(); results[i] answers
  // entries[i].
  void append_entries(std::span<const AuditEntry* const> entries,
                      std::span<std::expected<void, AuditError>> results);
  std::expected<void, AuditError> write_marker();
  std::expected<void, AuditError> rotate();
  std::expected<void, AuditError> start_fresh_log(stdfs::path archive);
};

void AuditLog::Impl::begin_records() {
  line.clear();
  if (need_line_end) line.push_back('\n');
  pending_mac = last_mac;
  pending_mac_json = last_mac_json;
  pending_seq = next_seq;
}

// One pass builds the line of the declared Record (seq, prev_mac, entry,
// mac): the entry is serialised straight into its place, and the MAC is taken
// over exactly those bytes before the line is finished.
//
// Text that is plain ASCII needs no UTF-8 check, and the writer tells when
// all of it was: only an entry with other text is checked field by field.
std::optional<std::string_view> AuditLog::Impl::add_record(const AuditEntry& entry, bool checked) {
  const std::size_t mark = line.size();
  {
    base::json::Writer<detail::LineBuffer> w(line);
    w.begin_object();
    w.plain_key("seq");
    w.uint(pending_seq);
    w.plain_key("prev_mac");
    w.raw(std::string_view(pending_mac_json.data(), pending_mac_json.size()));
    w.plain_key("entry");
    const std::size_t start = line.size();
    base::json::Codec<AuditEntry>::write(w, entry);
    if (!checked && w.wrote_careful_text()) {
      if (auto field = invalid_text_field(entry)) {
        line.cut(mark);
        return field;
      }
    }
    pending_mac = key.record_mac(pending_seq, pending_mac, line.view().substr(start));
    assign_quoted_hex(pending_mac_json, pending_mac);
    w.plain_key("mac");
    w.raw(std::string_view(pending_mac_json.data(), pending_mac_json.size()));
    w.end_object();
  }
  line.push_back('\n');
  ++pending_seq;
  return std::nullopt;
}

std::expected<void, AuditError> AuditLog::Impl::write_records() {
  std::size_t written = 0;
  if (auto ec = write_all(file.get(), line.view(), written); ec) {
    if (written > 0) {
      // Only this write's own bytes are cut: they end where the append left
      // the offset, and nothing may stand after them. Anything else (bytes
      // of another writer) is kept and the line is ended by the next record.
      const int tf = fault(testing::Fault::truncate);
      const off_t end = ::lseek(file.get(), 0, SEEK_CUR);
      struct stat st{};
      const off_t start = end - static_cast<off_t>(written);
      const bool ours = end >= static_cast<off_t>(written) && ::fstat(file.get(), &st) == 0 && st.st_size == end;
      const bool cut = tf == 0 && ours && ::ftruncate(file.get(), start) == 0;
      if (!cut) {
        live_size += written;
        need_line_end = true;
      }
    }
    return std::unexpected(error(AuditError::Kind::Append, live_path, ec));
  }
  live_size += line.size();
  need_line_end = false;
  last_mac = pending_mac;
  last_mac_json = pending_mac_json;
  next_seq = pending_seq;
  return {};
}

std::expected<void, AuditError> AuditLog::Impl::write_marker() {
  if (int e = fault(testing::Fault::marker); e != 0)
    return std::unexpected(error(AuditError::Kind::Append, live_path, errno_code(e)));
  if (auto r = write_record(rotation_marker()); !r) return r;
  marker_pending = false;
  sync_data(file.get());
  return {};
}

std::expected<void, AuditError> AuditLog::Impl::rotate() {
  sync_data(file.get());
  const stdfs::path archive = archive_path(directory, next_seq - 1);
  int rf = fault(testing::Fault::rename);
  if (rf != 0 || rename_noreplace(live_path, archive) != 0) {
    AuditError e = error(AuditError::Kind::Rotate, live_path, errno_code(rf != 0 ? rf : errno));
    e.target = archive;
    return std::unexpected(std::move(e));
  }
  return start_fresh_log(archive);
}

// After the live log has become `archive`: create the fresh live log, switch
// to it and write the rotation marker. When the fresh log cannot be created
// the rename is undone, so that the log never goes on writing into a file
// that carries an archive's name; failing that, writing stops until a later
// append manages to create it.
std::expected<void, AuditError> AuditLog::Impl::start_fresh_log(stdfs::path archive) {
  std::error_code ec;
  Fd fresh;
  if (int cf = fault(testing::Fault::create_fresh); cf != 0) {
    ec = errno_code(cf);
  } else if (!stranded_archive) {
    fresh = open_live(live_path, /*exclusive=*/true, ec);
  } else {
    // An empty live log that another opener created meanwhile is taken
    // over; one that holds anything is not ours to append to.
    fresh = open_live(live_path, /*exclusive=*/false, ec);
    struct stat st{};
    if (fresh.ok() && (::fstat(fresh.get(), &st) != 0 || st.st_size != 0)) {
      fresh.reset();
      ec = errno_code(EEXIST);
    }
  }
  if (!fresh.ok()) {
    if (!stranded_archive) {
      int bf = fault(testing::Fault::rename_back);
      if (bf == 0 && rename_noreplace(archive, live_path) == 0) {
        // As if the rename had failed: the next append tries again.
      } else {
        stranded_archive = archive;
      }
    }
    return std::unexpected(error(AuditError::Kind::CreateFresh, live_path, ec));
  }
  sync_data(file.get());
  file = std::move(fresh);
  live_size = 0;
  need_line_end = false;
  stranded_archive.reset();
  marker_pending = true;
  sync_dir(directory);
  if (auto r = write_marker(); !r) return r;
  base::log::info(kLogTarget, "audit log rotated", {{"archive", archive}});
  return {};
}

// ---------------------------------------------------------------------------

AuditLog::AuditLog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AuditLog::AuditLog(AuditLog&&) noexcept = default;
AuditLog& AuditLog::operator=(AuditLog&&) noexcept = default;

AuditLog::~AuditLog() = default;

AuditLog::Impl& AuditLog::impl() const {
  if (!impl_) std::abort();
  return *impl_;
}

std::expected<AuditLog, AuditError> AuditLog::open_with(const stdfs::path& directory, bool on_rotate,
                                                        std::uint64_t rotate_limit) {
  std::error_code ec;
  stdfs::create_directories(directory, ec);
  if (ec) return std::unexpected(error(AuditError::Kind::CreateDir, directory, ec));
  (void)::chmod(directory.c_str(), 0700);

  const stdfs::path key_path = directory / "audit.key";
  const stdfs::path live_path = directory / "audit.log";

  std::optional<MacKey> key;
  Fd key_fd;
  {
    KeyRead read = read_key(key_path);
    if (read.wrong_length) return std::unexpected(error(AuditError::Kind::KeyWrongLength, key_path));
    if (read.key) {
      key = std::move(read.key);
      key_fd = std::move(read.fd);
    } else {
      auto made = create_key(key_path);
      if (!made) return std::unexpected(std::move(made.error()));
      key = std::move(made->key);
      key_fd = std::move(made->fd);
    }
  }

  auto impl = std::make_unique<Impl>(std::move(*key));
  impl->directory = directory;
  impl->live_path = live_path;
  impl->key_path = key_path;
  impl->on_rotate = on_rotate;
  impl->rotate_limit = rotate_limit;

  // Only the one writer of the directory may change what is already there.
  const bool owner = ::flock(key_fd.get(), LOCK_EX | LOCK_NB) == 0;
  impl->key_fd = std::move(key_fd);
  impl->writer = owner;
  if (!owner) {
    base::log::warn(kLogTarget, "audit log is written by another process; opened read-only",
                     {{"path", live_path}});
    impl->set_chain(resume_point(directory, live_path).state);
    return AuditLog(std::move(impl));
  }
  mend_torn_tail(live_path);

  const Resume resume = resume_point(directory, live_path);
  impl->set_chain(resume.state);

  impl->file = open_live(live_path, /*exclusive=*/false, ec);
  if (!impl->file.ok()) return std::unexpected(error(AuditError::Kind::OpenLog, live_path, ec));
  struct stat st{};
  impl->live_size = ::fstat(impl->file.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  impl->need_line_end = ends_inside_line(impl->file.get(), impl->live_size);
  if (resume.marker_missing) {
    // A crash between a rotation's rename and its marker: the marker is
    // written now, so that the chain stays verifiable. When that fails the
    // next append writes it first.
    impl->marker_pending = true;
    if (impl->write_marker()) {
      base::log::warn(kLogTarget, "audit log rotation was interrupted; wrote its marker", {{"path", live_path}});
    }
  }
  return AuditLog(std::move(impl));
}

std::expected<AuditLog, AuditError> AuditLog::open_read_only(const stdfs::path& directory) {
  const stdfs::path key_path = directory / "audit.key";
  const stdfs::path live_path = directory / "audit.log";
  KeyRead read = read_key(key_path);
  if (read.wrong_length) return std::unexpected(error(AuditError::Kind::KeyWrongLength, key_path));
  if (!read.key) return std::unexpected(error(AuditError::Kind::Open, key_path, errno_code(ENOENT)));
  auto impl = std::make_unique<Impl>(std::move(*read.key));
  impl->directory = directory;
  impl->live_path = live_path;
  impl->key_path = key_path;
  impl->set_chain(resume_point(directory, live_path).state);
  return AuditLog(std::move(impl));
}

std::expected<void, AuditError> AuditLog::append(const AuditEntry& entry) {
  const AuditEntry* one[] = {&entry};
  std::expected<void, AuditError> result;
  impl().append_entries(one, std::span(&result, 1));
  return result;
}

void AuditLog::append_all(std::span<const AuditEntry* const> entries,
                          std::span<std::expected<void, AuditError>> results) {
  if (results.size() != entries.size()) std::abort();
  impl().append_entries(entries, results);
}

void AuditLog::Impl::append_entries(std::span<const AuditEntry* const> entries,
                                    std::span<std::expected<void, AuditError>> results) {
  // The line must stay readable for ever: text that is not UTF-8 would make
  // it unreadable and break verification of every later record. Such an
  // entry is refused for its text before any other failure is reported:
  // when one may come before the records are written (a read-only log, a
  // rotation to finish), the text is checked first; otherwise while the
  // records are written.
  const auto refuse_text = [&](std::size_t i, std::string_view field) {
    AuditError e = error(AuditError::Kind::Append, live_path, std::make_error_code(std::errc::invalid_argument));
    e.detail = fmt::format("`{}` is not valid UTF-8", field);
    results[i] = std::unexpected(std::move(e));
  };
  std::lock_guard lock(mu);
  const bool check_first = !writer || stranded_archive || marker_pending;
  std::size_t valid = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto field = check_first ? invalid_text_field(*entries[i]) : std::nullopt) {
      refuse_text(i, *field);
    } else {
      results[i] = {};
      ++valid;
    }
  }
  if (valid == 0) return;
  // Every entry that was not refused for its text shares the batch's fate.
  const auto fail_all = [&](const AuditError& e) {
    for (auto& r : results) {
      if (r) r = std::unexpected(e);
    }
  };

  if (!writer) return fail_all(error(AuditError::Kind::ReadOnly, live_path));
  if (stranded_archive) {
    if (auto r = start_fresh_log(*stranded_archive); !r) return fail_all(r.error());
  }
  if (marker_pending) {
    if (auto r = write_marker(); !r) return fail_all(r.error());
  }
  begin_records();
  std::size_t added = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!results[i]) continue;
    if (auto field = add_record(*entries[i], check_first)) {
      refuse_text(i, *field);
    } else {
      ++added;
    }
  }
  if (added == 0) return;
  if (auto r = write_records(); !r) return fail_all(r.error());
  if (!on_rotate) sync_data(file.get());
  if (rotate_limit == 0 || live_size < rotate_limit) return;
  if (auto r = rotate(); !r) {
    AuditError e = std::move(r.error());
    e.entry_written = true;
    fail_all(e);
  }
}

namespace {

// The `wanted` newest entries of the log (or all there are), newest first:
// the live file, then archives from the newest, each read only when the
// files after it hold too few. The caller holds the log's mutex, so that no
// rotation moves a file meanwhile.
std::expected<std::vector<AuditEntry>, AuditError> newest_of(const stdfs::path& directory, const stdfs::path& live,
                                                             std::size_t wanted) {
  auto collected = read_entries(live);
  if (!collected) return std::unexpected(std::move(collected.error()));
  auto archives = archives_in_order(directory);
  if (!archives) return std::unexpected(std::move(archives.error()));

  // Files newest first; each file's entries in file order.
  std::vector<std::vector<AuditEntry>> files;
  std::size_t count = collected->size();
  files.push_back(std::move(*collected));
  for (auto it = archives->rbegin(); it != archives->rend() && count < wanted; ++it) {
    auto older = read_entries(*it);
    if (!older) return std::unexpected(std::move(older.error()));
    count += older->size();
    files.push_back(std::move(*older));
  }

  std::vector<AuditEntry> out;
  out.reserve(std::min(count, wanted));
  for (auto& file : files) {
    for (auto it = file.rbegin(); it != file.rend() && out.size() < wanted; ++it) out.push_back(std::move(*it));
    if (out.size() >= wanted) break;
  }
  return out;
}

}  // namespace

std::expected<std::vector<AuditEntry>, AuditError> AuditLog::tail_page(std::size_t limit,
                                                                       std::size_t offset) const {
  const Impl& s = impl();
  std::lock_guard lock(s.mu);  // keeps a rotation from moving files under the reader
  limit = std::min(limit, kMaxPageLimit);
  offset = std::min(offset, kMaxPageReach - limit);
  auto newest = newest_of(s.directory, s.live_path, offset + limit);
  if (!newest) return std::unexpected(std::move(newest.error()));
  if (offset >= newest->size()) return std::vector<AuditEntry>{};
  return std::vector<AuditEntry>(std::make_move_iterator(newest->begin() + static_cast<std::ptrdiff_t>(offset)),
                                 std::make_move_iterator(newest->end()));
}

std::expected<std::vector<AuditEntry>, AuditError> AuditLog::newest_entries(std::size_t count) const {
  const Impl& s = impl();
  std::lock_guard lock(s.mu);
  return newest_of(s.directory, s.live_path, count);
}

std::expected<std::uint64_t, AuditError> AuditLog::verify() const {
  const Impl& s = impl();
  std::lock_guard lock(s.mu);
  auto files = archives_in_order(s.directory);
  if (!files) return std::unexpected(std::move(files.error()));
  files->push_back(s.live_path);

  std::uint64_t expected = 1;
  Mac prev{};
  std::uint64_t count = 0;
  std::string line;
  const auto missing_marker = [&](const stdfs::path& path) {
    AuditError e = error(AuditError::Kind::MissingRotateMarker, path);
    e.seq = expected;
    return std::unexpected(std::move(e));
  };
  for (std::size_t file_index = 0; file_index < files->size(); ++file_index) {
    const stdfs::path& path = (*files)[file_index];
    // Every file after the first was started by a rotation.
    bool needs_marker = file_index > 0;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
      // A live log not created yet after an archive has lost its marker too.
      if (errno == ENOENT && needs_marker && file_index + 1 == files->size()) return missing_marker(path);
      return std::unexpected(error(AuditError::Kind::Open, path, errno_code()));
    }
    detail::LineReader reader(fd.get());
    while (true) {
      std::error_code ec;
      auto st = reader.next(line, ec);
      if (st == detail::LineReader::Status::end) break;
      if (st == detail::LineReader::Status::error) return std::unexpected(error(AuditError::Kind::Io, path, ec));
      if (!base::unicode::is_valid_utf8(line)) {
        AuditError e = error(AuditError::Kind::Io, path);
        e.detail = "stream did not contain valid UTF-8";
        return std::unexpected(std::move(e));
      }
      if (blank(line)) continue;
      auto rec = read_raw_record(line);
      if (!rec) {
        AuditError e = error(AuditError::Kind::Malformed, path);
        e.seq = expected;
        e.detail = std::move(rec.error());
        return std::unexpected(std::move(e));
      }
      if (rec->seq != expected) {
        AuditError e = error(AuditError::Kind::SequenceGap, path);
        e.seq = expected;
        e.got = rec->seq;
        return std::unexpected(std::move(e));
      }
      auto prev_bytes = base::hex_decode(rec->prev_mac);
      if (!prev_bytes) {
        AuditError e = error(AuditError::Kind::BadPrevMacHex, path);
        e.seq = rec->seq;
        return std::unexpected(std::move(e));
      }
      if (prev_bytes->size() != prev.size() || !std::equal(prev.begin(), prev.end(), prev_bytes->begin())) {
        AuditError e = error(AuditError::Kind::PrevMacMismatch, path);
        e.seq = rec->seq;
        return std::unexpected(std::move(e));
      }
      const Mac computed = s.key.record_mac(rec->seq, prev, rec->entry.text);
      auto mac_bytes = base::hex_decode(rec->mac);
      if (!mac_bytes) {
        AuditError e = error(AuditError::Kind::BadMacHex, path);
        e.seq = rec->seq;
        return std::unexpected(std::move(e));
      }
      if (mac_bytes->size() != computed.size() ||
          sodium_memcmp(mac_bytes->data(), computed.data(), computed.size()) != 0) {
        AuditError e = error(AuditError::Kind::HmacMismatch, path);
        e.seq = rec->seq;
        return std::unexpected(std::move(e));
      }
      if (needs_marker) {
        auto entry = base::json::from_json<AuditEntry>(rec->entry.text);
        if (!entry || entry->tool != "audit_rotate") return missing_marker(path);
        needs_marker = false;
      }
      prev = computed;
      ++expected;
      ++count;
    }
    if (needs_marker) return missing_marker(path);
  }
  return count;
}

bool AuditLog::writable() const { return impl().writer; }

const stdfs::path& AuditLog::directory() const { return impl().directory; }
const stdfs::path& AuditLog::live_path() const { return impl().live_path; }
const stdfs::path& AuditLog::key_path() const { return impl().key_path; }

ChainState AuditLog::chain_state() const {
  const Impl& s = impl();
  std::lock_guard lock(s.mu);
  return ChainState{s.last_mac, s.next_seq};
}

std::uint64_t AuditLog::live_size() const {
  const Impl& s = impl();
  std::lock_guard lock(s.mu);
  return s.live_size;
}

// ---------------------------------------------------------------------------

std::expected<std::vector<AuditEntry>, AuditError> read_entries(const stdfs::path& path) {
  std::vector<AuditEntry> out;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return out;
    return std::unexpected(error(AuditError::Kind::Open, path, errno_code()));
  }
  detail::LineReader reader(fd.get());
  std::string line;
  while (true) {
    std::error_code ec;
    auto st = reader.next(line, ec);
    if (st != detail::LineReader::Status::line) break;
    if (!base::unicode::is_valid_utf8(line)) break;
    if (blank(line)) continue;
    if (auto rec = read_record(line)) out.push_back(std::move(rec->entry));
  }
  return out;
}

std::optional<ChainState> tail_chain_state(const stdfs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  ChainState state;
  detail::LineReader reader(fd.get());
  std::string line;
  while (true) {
    std::error_code ec;
    auto st = reader.next(line, ec);
    if (st == detail::LineReader::Status::end) break;
    if (st == detail::LineReader::Status::error) return std::nullopt;
    if (!base::unicode::is_valid_utf8(line) || blank(line)) continue;
    auto mark = chain_mark(line);
    if (!mark) continue;
    state.last_mac = mark->mac;
    state.next_seq = mark->seq + 1;
  }
  return state;
}

std::expected<std::vector<stdfs::path>, AuditError> archives_in_order(const stdfs::path& directory) {
  std::error_code ec;
  stdfs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(error(AuditError::Kind::ReadDir, directory, ec));
  std::vector<std::string> names;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.size() > kArchivePrefix.size() && name.starts_with(kArchivePrefix) &&
        base::unicode::is_valid_utf8(name))
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::vector<stdfs::path> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(directory / n);
  return out;
}

stdfs::path archive_path(const stdfs::path& directory, std::uint64_t last_seq) {
  return directory / fmt::format("audit.log.{:020}", last_seq);
}

namespace testing {

ScopedFault::ScopedFault(Fault fault, int error) : fault_(fault) {
  g_faults[static_cast<std::size_t>(fault_)].store(error, std::memory_order_relaxed);
}
ScopedFault::~ScopedFault() { g_faults[static_cast<std::size_t>(fault_)].store(0, std::memory_order_relaxed); }

}  // namespace testing

}  // namespace tresk::audit
