#include "server/template.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "server/placeholder.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/fs.hpp"
#include "tresk/base/io.hpp"
#include "tresk/base/unicode.hpp"

namespace tresk::daemon::server {

namespace {

std::string os_error(int code) { return std::error_code(code, std::system_category()).message(); }

// Closes the descriptor and removes the temporary unless released.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::filesystem::path path_;
};

// `relative` as a .gitignore pattern that matches exactly that path: the
// pattern characters, a leading comment or negation mark and trailing
// blanks are escaped. None for a name with a line break, which no pattern
// can hold.
std::optional<std::string> gitignore_pattern(std::string_view relative) {
  if (relative.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::string out;
  if (relative.starts_with('#') || relative.starts_with('!')) out.push_back('\\');
  const std::size_t kept = relative.find_last_not_of(' ') + 1;
  for (std::size_t i = 0; i < relative.size(); ++i) {
    const char c = relative[i];
    if (c == '\\' || c == '*' || c == '?' || c == '[' || (c == ' ' && i >= kept)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view placeholder_base(std::string_view inner) { return inner.substr(0, inner.find('.')); }

std::string_view placeholder_field(std::string_view inner) {
  const auto dot = inner.find('.');
  return dot == std::string_view::npos ? std::string_view() : inner.substr(dot + 1);
}

std::vector<std::string> extract_placeholders(std::string_view text) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i + 4 <= text.size()) {
    if (text[i] != '{' || text[i + 1] != '{') {
      ++i;
      continue;
    }
    const auto close = text.find("}}", i + 2);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::string_view inner = text.substr(i + 2, close - i - 2);
    if (placeholder_name_ok(inner) && std::ranges::find(found, inner) == found.end()) found.emplace_back(inner);
    i = close + 2;
  }
  return found;
}

base::SecretString substitute_placeholders(std::string_view text, const std::vector<PlaceholderValue>& values) {
  base::SecretString out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 1 < text.size() && text[i] == '{' && text[i + 1] == '{') {
      const auto close = text.find("}}", i + 2);
      if (close != std::string_view::npos) {
        const std::string_view inner = text.substr(i + 2, close - i - 2);
        const auto hit = std::ranges::find(values, inner, &PlaceholderValue::placeholder);
        if (hit != values.end()) {
          out.append(hit->text.view());
          i = close + 2;
          continue;
        }
      }
    }
    // Byte by byte, so that `{{{A}}}` still finds `{{A}}` one brace in.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

base::SecretString utf8_lossy_secret(std::string_view bytes) {
  base::SecretString out;
  out.reserve(bytes.size());
  base::unicode::for_each_scalar(bytes, [&out](char32_t c, std::string_view raw) {
    if (c == U'\uFFFD' && raw != "\xEF\xBF\xBD") {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(raw.data(), raw.size());
    }
  });
  return out;
}

bool is_render_temporary_of(std::string_view name, std::string_view base) {
  constexpr std::string_view kMark = ".tresk-";
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kSuffix = 8;
  if (base.empty() || name.size() != 1 + base.size() + kMark.size() + kSuffix + kEnd.size()) return false;
  if (name[0] != '.' || name.substr(1, base.size()) != base || name.substr(1 + base.size(), kMark.size()) != kMark ||
      !name.ends_with(kEnd))
    return false;
  for (char c : name.substr(1 + base.size() + kMark.size(), kSuffix)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& dest, std::string_view contents) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(os_error(ELOOP));

  const std::filesystem::path dir = dest.parent_path();
  const std::string stem = "." + dest.filename().string() + ".tresk-";
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir / (stem + base::new_uuid_v4().substr(0, 8) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  }
  if (fd < 0) return std::unexpected(os_error(EEXIST));
  TempFile file(fd, temp);

  // The umask may have taken bits away, never added them; make it exact.
  if (::fchmod(file.fd(), 0600) != 0) return std::unexpected(os_error(errno));
  if (auto written = base::write_all(file.fd(), contents); !written) {
    return std::unexpected(os_error(written.error().value()));
  }
  if (::fsync(file.fd()) != 0) return std::unexpected(os_error(errno));
  if (file.close() != 0) return std::unexpected(os_error(errno));
  // rename replaces a link that appeared since the check, never its target.
  if (::rename(file.path().c_str(), dest.c_str()) != 0) return std::unexpected(os_error(errno));
  file.keep();
  return {};
}

bool add_to_gitignore(const std::filesystem::path& given) {
  // `..` steps are resolved first, so the repository found is the one that
  // holds the file, not one that a lexical parent happens to name.
  const std::filesystem::path dest = given.lexically_normal();
  if (!dest.has_parent_path()) return false;
  std::filesystem::path root;
  for (std::filesystem::path dir = dest.parent_path();; dir = dir.parent_path()) {
    struct stat st {};
    if (::lstat((dir / ".git").c_str(), &st) == 0) {
      root = dir;
      break;
    }
    if (dir == dir.parent_path()) return false;
  }

  // The destination's components past the root's.
  auto d = dest.begin();
  for (auto r = root.begin(); r != root.end() && d != dest.end(); ++r, ++d) {
    if (*r != *d) return false;
  }
  std::filesystem::path relative;
  for (; d != dest.end(); ++d) relative /= *d;
  if (relative.empty()) return false;
  const auto pattern = gitignore_pattern(relative.generic_string());
  if (!pattern) return false;

  // Opened once, without following a link: a .gitignore that is a symbolic
  // link (another user's, in a shared checkout) would send the line
  // elsewhere while the answer said the file is ignored.
  const std::filesystem::path gitignore = root / ".gitignore";
  const int fd = ::open(gitignore.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxTemplateBytes)) return false;

  std::string existing;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    existing.append(buf, static_cast<std::size_t>(n));
    if (existing.size() > kMaxTemplateBytes) return false;
  }
  auto listed = [&existing](std::string_view entry) {
    std::string_view rest = existing;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // Both sides trimmed: an escaped trailing blank ends in a space too.
      if (base::unicode::trim(line) == base::unicode::trim(entry)) return true;
    }
    return false;
  };

  std::string append;
  for (std::string_view entry : {std::string_view(*pattern), kRenderTempGitignore}) {
    if (listed(entry)) continue;
    if (append.empty() && !existing.empty() && existing.back() != '\n') append.push_back('\n');
    append += entry;
    append.push_back('\n');
  }
  return base::write_all(fd, append).has_value();
}

std::expected<std::string, std::string> read_template(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The type is judged on what was opened, so a path swapped after a check
  // cannot slip a device or a FIFO in.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kTemplateNotRegular));
  if (st.st_size > static_cast<off_t>(kMaxTemplateBytes)) return std::unexpected(std::string(kTemplateTooLarge));
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    // A file still growing is cut off at the limit, not followed.
    if (text.size() + static_cast<std::size_t>(n) > kMaxTemplateBytes)
      return std::unexpected(std::string(kTemplateTooLarge));
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace tresk::daemon::server
