/*
 * Moves length-prefixed frames over a file descriptor without blocking: a four-byte big-endian
 * length, then the body. read_frame_now and write_frame_now do what the kernel allows at once;
 * progress is kept in a PartialFrame or returned as a byte count, so that the caller can finish
 * the rest asynchronously. Lengths are checked against kMaxFrameBytes before a body is allocated
 * or sent, and bodies end up in secret buffers.
 */
#include "tresk/ipc/frame.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tresk/base/secret.hpp"

namespace tresk::ipc {

FrameHeader encode_frame_header(std::uint32_t length) noexcept {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Each byte is widened before the shift; otherwise it would promote to a signed int, and a top
// byte of 0x80 or more shifted by 24 would reach the sign bit.
std::uint32_t decode_frame_header(const FrameHeader& h) noexcept {
  return (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
         std::uint32_t{h[3]};
}

IpcError frame_read_error(const std::error_code& ec) {
  if (ec == asio::error::eof) return IpcError::io(make_error_code(IoErrc::early_eof));
  return IpcError::io(ec);
}

IpcError frame_write_error(const std::error_code& ec) {
  // Asio reports a stream that takes no bytes as eof; that is a short write here.
  if (ec == asio::error::eof) return IpcError::io(make_error_code(IoErrc::write_zero));
  return IpcError::io(ec);
}

namespace detail {

namespace {
// Nothing to move now: the caller leaves it all to Asio.
bool nothing_now(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ENOTSOCK; }
}  // namespace

// Reads until buf is full or the socket has nothing more for now. A short count means the rest is
// still to come; an end of stream is an error even after some bytes, since buf was meant to be
// filled.
std::expected<std::size_t, std::error_code> recv_now(int fd, std::span<std::uint8_t> buf) noexcept {
  std::size_t have = 0;
  while (have < buf.size()) {
    const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, MSG_DONTWAIT);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return std::unexpected(std::error_code(asio::error::eof));
    if (errno == EINTR) continue;
    if (nothing_now(errno)) break;
    return std::unexpected(std::error_code(errno, asio::error::get_system_category()));
  }
  return have;
}

std::expected<std::size_t, std::error_code> send_now(int fd, std::span<const std::uint8_t> first,
                                                     std::span<const std::uint8_t> second) noexcept {
  std::size_t sent = 0;
  const std::size_t total = first.size() + second.size();
  while (sent < total) {
    // Rebuilt on each pass, because a partial send can stop anywhere. With a 4-byte header, a
    // 300-byte body and 104 bytes sent, the next pass starts at body byte 100 and offers 304 - 104
    // = 200 bytes.
    iovec parts[2];
    int count = 0;
    if (sent < first.size()) {
      parts[count++] = {const_cast<std::uint8_t*>(first.data() + sent), first.size() - sent};
      parts[count++] = {const_cast<std::uint8_t*>(second.data()), second.size()};
    } else {
      parts[count++] = {const_cast<std::uint8_t*>(second.data() + (sent - first.size())),
                        total - sent};
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      if (n == 0) break;
      continue;
    }
    if (errno == EINTR) continue;
    if (nothing_now(errno)) break;
    return std::unexpected(std::error_code(errno, asio::error::get_system_category()));
  }
  return sent;
}

}  // namespace detail

namespace {

// What the first read takes besides the header: a request, or a short
// answer, then arrives in one system call instead of two.
constexpr std::size_t kFirstBodyBytes = 1024;

// The first read of a frame: header and the start of the body at once.
// Bytes past the frame's end are dropped; a connection carries one frame
// each way.
std::expected<void, IpcError> read_frame_start(int fd, PartialFrame& frame) {
  std::array<std::uint8_t, kFirstBodyBytes> start;
  ssize_t n = 0;
  for (;;) {
    iovec parts[2] = {{frame.header.data(), frame.header.size()}, {start.data(), start.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n == 0) return std::unexpected(frame_read_error(std::error_code(asio::error::eof)));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTSOCK) return {};
    return std::unexpected(frame_read_error(std::error_code(errno, asio::error::get_system_category())));
  }
  const auto got = static_cast<std::size_t>(n);
  frame.header_have = std::min(got, frame.header.size());
  // Exactly four bytes leaves the body unallocated; read_frame_now does that next.
  if (got <= frame.header.size()) return {};
  const std::size_t started = got - frame.header.size();
  const std::uint32_t length = decode_frame_header(frame.header);
  // The length comes from the peer, so it's checked before it sizes an allocation.
  if (length > kMaxFrameBytes) {
    base::secure_zero(start.data(), started);
    return std::unexpected(IpcError::frame_too_large(length));
  }
  frame.body = base::SecretBuffer(length);
  // Clipped to the announced length: with 12 bytes read and a length of 6, started is 8 and 6 are
  // kept.
  frame.body_have = std::min<std::size_t>(started, length);
  if (frame.body_have != 0) std::memcpy(frame.body.data(), start.data(), frame.body_have);
  // It may have held a passphrase or a value.
  base::secure_zero(start.data(), started);
  return {};
}

}  // namespace

// Returns true once the frame is whole and false if more must come; frame then holds the progress
// and can be passed in again.
std::expected<bool, IpcError> read_frame_now(int fd, PartialFrame& frame) {
  // Only an untouched frame takes the combined first read; a resumed one must not, as that read
  // fills the header from its start.
  if (frame.header_have == 0 && frame.body.size() == 0 && frame.body_have == 0) {
    if (auto started = read_frame_start(fd, frame); !started) return std::unexpected(std::move(started.error()));
    if (frame.header_have < frame.header.size()) return false;
    if (frame.body.size() == 0) {
      // An empty body, or the header whole with nothing of the body yet.
      const std::uint32_t length = decode_frame_header(frame.header);
      if (length > kMaxFrameBytes) return std::unexpected(IpcError::frame_too_large(length));
      frame.body = base::SecretBuffer(length);
    }
  }
  if (frame.header_have < frame.header.size()) {
    auto got = detail::recv_now(fd, std::span<std::uint8_t>(frame.header).subspan(frame.header_have));
    if (!got) return std::unexpected(frame_read_error(got.error()));
    frame.header_have += *got;
    if (frame.header_have < frame.header.size()) return false;
    const std::uint32_t length = decode_frame_header(frame.header);
    if (length > kMaxFrameBytes) return std::unexpected(IpcError::frame_too_large(length));
    frame.body = base::SecretBuffer(length);
  }
  // Fetches what the first read couldn't hold: of a 5000-byte body at most 1024 bytes came with
  // the header, leaving 3976 or more to read here.
  if (frame.body_have < frame.body.size()) {
    auto got = detail::recv_now(fd, std::span<std::uint8_t>(frame.body.data(), frame.body.size()).subspan(frame.body_have));
    if (!got) return std::unexpected(frame_read_error(got.error()));
    frame.body_have += *got;
  }
  return frame.body_have == frame.body.size();
}

// The count returned includes the header: a 300-byte body sent in full gives 304, and a smaller
// number is where the rest must resume. The size check comes first so that the cast to 32 bits
// can't lose anything.
std::expected<std::size_t, IpcError> write_frame_now(int fd, std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrameBytes) return std::unexpected(IpcError::frame_too_large(body.size()));
  const FrameHeader header = encode_frame_header(static_cast<std::uint32_t>(body.size()));
  auto sent = detail::send_now(fd, header, body);
  if (!sent) return std::unexpected(frame_write_error(sent.error()));
  return *sent;
}

}  // namespace tresk::ipc
