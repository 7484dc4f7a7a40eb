#pragma once
// Writing to a descriptor that may take a text in pieces: a pipe, a
// terminal, a socket.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace tresk::base {

// Writes all of `text` to `fd`: short writes are continued, interrupted ones
// retried. A write that takes nothing is an I/O error; any other failure is
// the system's error (EPIPE for a pipe whose reader has gone, when SIGPIPE
// is ignored).
std::expected<void, std::error_code> write_all(int fd, std::string_view text) noexcept;

// A full write that failed, and how many bytes of the text went out first.
struct WriteFailure {
  std::error_code error;
  std::size_t written = 0;
};

// write_all that also tells how far it got when it fails, for a writer that
// must cut back or end what it began.
std::expected<void, WriteFailure> write_all_counted(int fd, std::string_view text) noexcept;

// Writes `chunks` one after another as one text, with gathering writes:
// for a text made of large chunks that would otherwise be copied into one.
// Errors as above.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::string_view> chunks) noexcept;

}  // namespace tresk::base
