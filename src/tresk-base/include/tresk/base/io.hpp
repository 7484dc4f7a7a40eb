#pragma once
// Writing to a descriptor that may take a text in pieces: a pipe, a
// terminal, a socket.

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

// Writes `chunks` one after another as one text, with gathering writes:
// for a text made of large chunks that would otherwise be copied into one.
// Errors as above.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::string_view> chunks) noexcept;

}  // namespace tresk::base
