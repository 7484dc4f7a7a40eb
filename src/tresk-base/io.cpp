/*
 * Writes whole texts to a file descriptor, carrying on after short writes and EINTR until every
 * byte is out or an error comes back as a value. The single-text write_all goes through
 * write_all_counted and drops its byte count; the chunk form runs its own loop over writev and
 * reports the error alone.
 */
#include "tresk/base/io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <cerrno>

namespace tresk::base {

std::expected<void, WriteFailure> write_all_counted(int fd, std::string_view text) noexcept {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(WriteFailure{std::error_code(errno, std::system_category()), written});
    // A zero return sets no errno and could repeat without end, so it becomes EIO.
    if (n == 0) return std::unexpected(WriteFailure{std::error_code(EIO, std::system_category()), written});
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view text) noexcept {
  if (auto r = write_all_counted(fd, text); !r) return std::unexpected(r.error().error);
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::string_view> chunks) noexcept {
  // chunks[at] is the first not yet written whole, `done` bytes of it are.
  std::size_t at = 0;
  std::size_t done = 0;
  constexpr std::size_t kBatch = 64;
  for (;;) {
    // Steps over empty chunks too, so a list of none but those returns without a system call.
    while (at < chunks.size() && chunks[at].size() == done) {
      ++at;
      done = 0;
    }
    if (at == chunks.size()) return {};
    std::array<iovec, kBatch> iov{};
    std::size_t count = 0;
    for (std::size_t i = at; i < chunks.size() && count < kBatch; ++i) {
      const std::string_view p = i == at ? chunks[i].substr(done) : chunks[i];
      if (!p.empty()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return std::unexpected(std::error_code(EIO, std::system_category()));
    // With chunks of 3 and 5 bytes, n = 5 leaves at = 1 and done = 2; the next batch starts at
    // that chunk's third byte.
    for (auto left = static_cast<std::size_t>(n); left != 0;) {
      const std::size_t step = std::min(left, chunks[at].size() - done);
      done += step;
      left -= step;
      if (done == chunks[at].size()) {
        ++at;
        done = 0;
      }
    }
  }
}

}  // namespace tresk::base
