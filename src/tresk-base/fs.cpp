#include "tresk/base/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/base/io.hpp"

namespace tresk::base::fs {

namespace stdfs = std::filesystem;

std::string FsError::message() const { return operation + " " + path.string() + ": " + code.message(); }

namespace {

// -1: no fault armed; otherwise the Step's value, with its errno beside it.
std::atomic<int> g_fault_step{-1};
std::atomic<int> g_fault_errno{0};

bool fault_at(testing::Step step) { return g_fault_step.load(std::memory_order_relaxed) == static_cast<int>(step); }

std::unexpected<FsError> fail(std::string operation, const stdfs::path& path, int err) {
  return std::unexpected(FsError{std::move(operation), path, std::error_code(err, std::generic_category())});
}

// Runs the system call `f`, unless a fault is armed for `step`: then the call
// is skipped and fails with the armed errno.
template <class F>
int call(testing::Step step, F&& f) {
  if (fault_at(step)) {
    errno = g_fault_errno.load(std::memory_order_relaxed);
    return -1;
  }
  return f();
}

// Writes the pieces in order with as few writev calls as the kernel allows,
// picking up after a short write; an armed write fault stops after half the
// bytes.
bool write_pieces(int fd, std::span<const std::string_view> pieces) {
  if (!fault_at(testing::Step::write)) {
    auto written = write_all(fd, pieces);
    if (!written) errno = written.error().value();
    return written.has_value();
  }
  // The injected fault writes the first half and then fails, as a full disk
  // would.
  std::size_t left = 0;
  for (std::string_view p : pieces) left += p.size();
  left /= 2;
  std::vector<std::string_view> half;
  for (std::string_view p : pieces) {
    half.push_back(p.substr(0, std::min(left, p.size())));
    left -= half.back().size();
  }
  (void)write_all(fd, half);
  errno = g_fault_errno.load(std::memory_order_relaxed);
  return false;
}

// The temporary's name suffix from `given` when it holds enough bytes.
std::string random_suffix(std::span<const std::uint8_t> given) {
  std::uint8_t b[kTemporaryNameRandom];
  if (given.size() >= sizeof b) {
    std::copy_n(given.begin(), sizeof b, b);
  } else {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
    randombytes_buf(b, sizeof b);
  }
  return hex_encode(std::span<const std::uint8_t>(b, sizeof b));
}

template <class Buffer>
std::expected<Buffer, FsError> read_whole(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("reading", path, errno);
  struct stat st {};
  Buffer out;
  // One byte past the size seen, so a file that doesn't change meanwhile is
  // read without growing the buffer (each growth copies what was read).
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail("reading", path, err);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

}  // namespace

namespace testing {
ScopedFault::ScopedFault(Step step, int error) {
  g_fault_errno.store(error, std::memory_order_relaxed);
  g_fault_step.store(static_cast<int>(step), std::memory_order_relaxed);
}
ScopedFault::~ScopedFault() { g_fault_step.store(-1, std::memory_order_relaxed); }
}  // namespace testing

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sync_error_(other.sync_error_), path_(std::move(other.path_)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    sync_error_ = other.sync_error_;
    path_ = std::move(other.path_);
  }
  return *this;
}

Directory::~Directory() { close(); }

void Directory::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<Directory, FsError> Directory::open(const stdfs::path& path) {
  Directory d;
  d.path_ = path.empty() ? stdfs::path(".") : path;
  d.fd_ = ::open(d.path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd_ < 0 && errno == EACCES) {
    // Search and write rights suffice to make files in it; only the flush
    // needs a readable descriptor.
    d.fd_ = ::open(d.path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    d.sync_error_ = EACCES;
  }
  if (d.fd_ < 0) return fail("opening", d.path_, errno);
  return d;
}

std::expected<void, FsError> write_file_atomic(const Directory& dir, std::string_view name,
                                               std::span<const std::string_view> pieces, const WriteOptions& options,
                                               WrittenFile* written) {
  using testing::Step;
  const stdfs::path path = dir.path() / name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return fail("writing", path, EISDIR);
  if (!dir.is_open()) return fail("creating", path, EBADF);
  const int dfd = dir.fd();

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = "." + std::string(name) + ".tmp-" +
          random_suffix(attempt == 0 ? options.name_random : std::span<const std::uint8_t>());
    fd = call(Step::open, [&] {
      return ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
    });
    if (fd < 0 && errno != EEXIST) break;
  }
  // Errors name the target: the temporary's random name means nothing to a reader.
  if (fd < 0) return fail("creating", path, errno);

  // Everything from here on removes the temporary when it fails.
  const auto abandon = [&](std::string operation, int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dfd, tmp.c_str(), 0);
    return fail(std::move(operation), path, err);
  };

  if (!write_pieces(fd, pieces)) return abandon("writing", errno);
  // The file was created with `mode` less the umask, never more open than
  // meant; its stat, taken after the last write, is also what the caller is
  // told of the file (fsync and rename change neither size nor mtime).
  struct stat st {};
  if (call(Step::chmod, [&] { return ::fstat(fd, &st); }) != 0) return abandon("setting mode of", errno);
  if ((st.st_mode & 07777) != options.mode && ::fchmod(fd, options.mode) != 0) return abandon("setting mode of", errno);
  if (options.durable && call(Step::fsync, [&] { return ::fsync(fd); }) != 0) return abandon("syncing", errno);
  // The descriptor is gone after close() whatever it returns.
  const int rc = ::close(fd);
  fd = -1;
  if (call(Step::close, [&] { return rc; }) != 0) return abandon("closing", errno);
  const std::string target(name);
  if (call(Step::rename, [&] { return ::renameat(dfd, tmp.c_str(), dfd, target.c_str()); }) != 0) {
    const int err = errno;
    ::unlinkat(dfd, tmp.c_str(), 0);
    return fail("renaming", path, err);
  }
  if (written != nullptr) *written = WrittenFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim};

  if (options.durable) {
    int err = dir.sync_error_;
    if (err == 0 && call(Step::dirsync, [&] { return ::fsync(dfd); }) != 0) err = errno;
    if (err != 0) {
      auto e = fail("syncing", dir.path(), err);
      e.error().replaced = true;
      return e;
    }
  }
  return {};
}

std::expected<void, FsError> write_file_atomic(const stdfs::path& path, std::span<const std::string_view> pieces,
                                               const WriteOptions& options, WrittenFile* written) {
  const std::string base = path.filename().string();
  if (base.empty() || base == "." || base == "..") return fail("writing", path, EISDIR);
  auto dir = Directory::open(path.has_parent_path() ? path.parent_path() : stdfs::path("."));
  // As when the temporary cannot be made in it.
  if (!dir) return fail("creating", path, dir.error().code.value());
  auto done = write_file_atomic(*dir, base, pieces, options, written);
  // Errors name the path as the caller gave it.
  if (!done && !done.error().replaced) done.error().path = path;
  return done;
}

std::expected<void, FsError> write_file_atomic(const stdfs::path& path, std::span<const std::uint8_t> bytes,
                                               const WriteOptions& options) {
  const std::string_view whole(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return write_file_atomic(path, std::span<const std::string_view>(&whole, 1), options, nullptr);
}

std::expected<void, FsError> write_file_atomic(const stdfs::path& path, std::string_view bytes,
                                               const WriteOptions& options) {
  return write_file_atomic(path, std::span<const std::string_view>(&bytes, 1), options, nullptr);
}

bool is_atomic_temporary_of(std::string_view name, std::string_view base) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kSuffix = 16;
  if (base.empty() || name.size() != 1 + base.size() + kMark.size() + kSuffix) return false;
  if (name[0] != '.' || name.substr(1, base.size()) != base || name.substr(1 + base.size(), kMark.size()) != kMark)
    return false;
  for (char c : name.substr(name.size() - kSuffix)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t remove_stale_files(const stdfs::path& dir, const std::function<bool(std::string_view)>& matches,
                               std::chrono::seconds older_than) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return 0;
  const auto now = std::chrono::system_clock::now();
  const uid_t me = ::getuid();
  std::size_t removed = 0;
  for (const stdfs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!matches(name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - modified <= older_than) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::expected<std::string, FsError> read_file(const stdfs::path& path) { return read_whole<std::string>(path); }

std::expected<SecretBytes, FsError> read_file_secret(const stdfs::path& path) {
  return read_whole<SecretBytes>(path);
}

std::expected<void, FsError> ensure_private_dir(const stdfs::path& path, mode_t mode) {
  if (path.empty()) return fail("creating", path, ENOENT);
  stdfs::path prefix;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty()) continue;  // the trailing separator's empty element
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail("creating", prefix, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return fail("creating", prefix, errno);
    if (::mkdir(prefix.c_str(), mode) == 0) {
      // mkdir applies the umask; the mode asked for is the mode meant.
      if (::chmod(prefix.c_str(), mode) != 0) return fail("setting mode of", prefix, errno);
      continue;
    }
    const int err = errno;
    // Someone else may have created it in between.
    if (err != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail("creating", prefix, err == EEXIST ? ENOTDIR : err);
    }
  }
  return {};
}

std::optional<stdfs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return stdfs::path(home);
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  while (true) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') return std::nullopt;
    return stdfs::path(result->pw_dir);
  }
}

std::optional<stdfs::path> tresk_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".tresk";
}

}  // namespace tresk::base::fs
