#include "tresk/base/io.hpp"

#include <unistd.h>

#include <cerrno>

namespace tresk::base {

std::expected<void, std::error_code> write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return std::unexpected(std::error_code(EIO, std::system_category()));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tresk::base
