/*
 * Writes a new file and ties its removal to the life of a RenderedFile. create builds that owner
 * as soon as the open succeeds, so each later failure removes the file through the destructor.
 * Moving empties the source's path, which leaves one object to do the deleting.
 */
#include "tresk/exec/render.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "tresk/base/io.hpp"

namespace tresk::exec {
namespace {

base::Error os_failure(std::string context, int e) {
  const std::error_code code(e, std::system_category());
  return base::Error(std::move(context)).caused_by(code.message(), code);
}

}  // namespace

std::expected<RenderedFile, base::Error> RenderedFile::create(const std::string& dest, std::string_view contents) {
  // O_CLOEXEC keeps the descriptor from passing to an executed child.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(os_failure(
        fmt::format("creating {} (refusing to overwrite an existing file — --render destinations are ephemeral by "
                    "contract)",
                    dest),
        errno));
  }
  // From here the file is ours and goes on every way out.
  RenderedFile file(dest);
  // The error number is passed in as a value, so the close here cannot overwrite it.
  auto failed = [&](int e) {
    ::close(fd);
    return std::unexpected(os_failure(fmt::format("rendering {}", dest), e));
  };
  // Exactly 0600, whatever the umask.
  if (::fchmod(fd, 0600) != 0) return failed(errno);
  if (auto written = base::write_all(fd, contents); !written) return failed(written.error().value());
  // Does not go through `failed`, which would close the descriptor a second time.
  if (::close(fd) != 0) return std::unexpected(os_failure(fmt::format("rendering {}", dest), errno));
  return file;
}

RenderedFile::~RenderedFile() {
  // An empty path marks a moved-from object, such as the local in create after its return.
  if (path_.empty()) return;
  if (::unlink(path_.c_str()) != 0) {
    const std::string line = fmt::format("tresk-exec: WARNING: could not remove rendered file {}: {}\n", path_,
                                         std::error_code(errno, std::system_category()).message());
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace tresk::exec
