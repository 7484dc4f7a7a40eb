#pragma once
// One frame on the daemon socket: a 4-byte big-endian length, then that many
// bytes of JSON. Both sides use these; the daemon for its request and
// response, the clients for theirs.
//
// Reading checks the announced length against kMaxFrameBytes before any body
// byte is read or any buffer is made, and reads into wiping buffers because a
// frame may carry secret values. Writing refuses an oversized body before
// sending anything and wipes the body once the write is over, whatever its
// outcome. A stream that ends inside a frame is IpcError::Io with
// IoErrc::early_eof ("io: early eof").
//
// `Stream` is any Asio stream (a Unix socket in production, a socket pair in
// tests). The async forms are C++20 coroutines on asio::use_awaitable. On a
// socket they first move what it holds or takes at once with non-blocking
// calls of their own and leave only the rest to Asio, which hands even an
// operation that completes at once to its scheduler: that wakes another
// worker and moves the task over to it, three times for every exchange.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <algorithm>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "tresk/ipc/error.hpp"
#include "tresk/base/secret.hpp"

namespace tresk::ipc {

using FrameHeader = std::array<std::uint8_t, 4>;

// The header for a body of `length` bytes; the caller has checked the limit.
FrameHeader encode_frame_header(std::uint32_t length) noexcept;
std::uint32_t decode_frame_header(const FrameHeader& header) noexcept;

// Maps a failed read to its IpcError: end of stream becomes early_eof.
IpcError frame_read_error(const std::error_code& ec);
IpcError frame_write_error(const std::error_code& ec);

namespace detail {

// An Asio socket: its descriptor takes recv and send.
template <class Stream>
concept SocketStream = requires(Stream& s) {
  { s.native_handle() } -> std::convertible_to<int>;
};

// What the descriptor holds now, up to `buf`'s size, without waiting: the
// bytes received (0 when none are waiting or `fd` is not a socket), eof at
// the stream's end, or the error.
std::expected<std::size_t, std::error_code> recv_now(int fd, std::span<std::uint8_t> buf) noexcept;
// As much of `first` then `second` as the socket takes now (0 when it takes
// nothing or `fd` is not a socket), or the error; never raises SIGPIPE.
std::expected<std::size_t, std::error_code> send_now(int fd, std::span<const std::uint8_t> first,
                                                     std::span<const std::uint8_t> second) noexcept;

// Fills `buf` with what the stream holds at once; the rest is read by Asio.
template <class Stream>
asio::awaitable<std::error_code> read_fully(Stream& stream, std::span<std::uint8_t> buf) {
  std::size_t have = 0;
  if constexpr (SocketStream<Stream>) {
    auto got = recv_now(stream.native_handle(), buf);
    if (!got) co_return got.error();
    have = *got;
  }
  std::error_code ec;
  if (have < buf.size()) {
    co_await asio::async_read(stream, asio::buffer(buf.data() + have, buf.size() - have),
                              asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return ec;
}

}  // namespace detail

// Reads one frame body. Its room is made at the announced length without
// zero-filling it: nothing of it is handed on before the stream has filled
// it, and it is wiped when released.
template <class Stream>
asio::awaitable<std::expected<base::SecretBuffer, IpcError>> async_read_frame(Stream& stream) {
  FrameHeader header{};
  std::error_code ec = co_await detail::read_fully(stream, std::span<std::uint8_t>(header));
  if (ec) co_return std::unexpected(frame_read_error(ec));
  const std::uint32_t length = decode_frame_header(header);
  if (length > kMaxFrameBytes) co_return std::unexpected(IpcError::frame_too_large(length));
  base::SecretBuffer body(length);
  if (length != 0) {
    ec = co_await detail::read_fully(stream, std::span<std::uint8_t>(body.data(), body.size()));
    if (ec) co_return std::unexpected(frame_read_error(ec));
  }
  co_return body;
}

// A frame read in two halves: what the socket holds at once, without
// waiting (read_frame_now), then the rest through Asio
// (async_read_frame_rest). A caller that gets the whole frame at once needs
// no timer and no task of its own for the read.
struct PartialFrame {
  FrameHeader header{};
  std::size_t header_have = 0;
  // Made at the announced length without zero-filling it: nothing of it is
  // read before the socket has filled it.
  base::SecretBuffer body;
  std::size_t body_have = 0;
};

// Moves what `fd` holds now into `frame`: true once the frame is whole;
// errors as async_read_frame. Its first read may take bytes past the end of
// the frame, which are dropped: for a connection that carries one frame.
std::expected<bool, IpcError> read_frame_now(int fd, PartialFrame& frame);

template <class Stream>
asio::awaitable<std::expected<base::SecretBuffer, IpcError>> async_read_frame_rest(Stream& stream,
                                                                                    PartialFrame& frame) {
  std::error_code ec;
  if (frame.header_have < frame.header.size()) {
    co_await asio::async_read(stream,
                              asio::buffer(frame.header.data() + frame.header_have,
                                           frame.header.size() - frame.header_have),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_read_error(ec));
    frame.header_have = frame.header.size();
    const std::uint32_t length = decode_frame_header(frame.header);
    if (length > kMaxFrameBytes) co_return std::unexpected(IpcError::frame_too_large(length));
    frame.body = base::SecretBuffer(length);
  }
  if (frame.body_have < frame.body.size()) {
    ec = co_await detail::read_fully(
        stream, std::span<std::uint8_t>(frame.body.data() + frame.body_have, frame.body.size() - frame.body_have));
    if (ec) co_return std::unexpected(frame_read_error(ec));
    frame.body_have = frame.body.size();
  }
  co_return std::move(frame.body);
}

// How many bytes of the frame of `body` the socket took now (all of them:
// header size plus body size), or the error; a body over the limit is
// refused before anything is sent.
std::expected<std::size_t, IpcError> write_frame_now(int fd, std::span<const std::uint8_t> body);

// Writes what is left of the frame of `body` after its first `sent` bytes.
template <class Stream>
asio::awaitable<std::expected<void, IpcError>> async_write_frame_rest(Stream& stream,
                                                                      std::span<const std::uint8_t> body,
                                                                      std::size_t sent) {
  const FrameHeader header = encode_frame_header(static_cast<std::uint32_t>(body.size()));
  const std::size_t total = header.size() + body.size();
  if (sent >= total) co_return std::expected<void, IpcError>{};
  const std::size_t in_header = std::min(sent, header.size());
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(header.data() + in_header, header.size() - in_header),
      asio::buffer(body.data() + (sent - in_header), body.size() - (sent - in_header))};
  std::error_code ec;
  co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(frame_write_error(ec));
  co_return std::expected<void, IpcError>{};
}

// Writes one frame from a body that the caller keeps and wipes itself.
template <class Stream>
asio::awaitable<std::expected<void, IpcError>> async_write_frame(Stream& stream,
                                                                 std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrameBytes) co_return std::unexpected(IpcError::frame_too_large(body.size()));
  std::size_t sent = 0;
  if constexpr (detail::SocketStream<Stream>) {
    auto now = write_frame_now(stream.native_handle(), body);
    if (!now) co_return std::unexpected(std::move(now.error()));
    sent = *now;
  }
  co_return co_await async_write_frame_rest(stream, body, sent);
}

// Writes one frame and wipes the body afterwards, also when the write fails
// or the body is refused as too large.
template <class Stream>
asio::awaitable<std::expected<void, IpcError>> async_write_frame(Stream& stream, base::SecretBytes body) {
  auto result = co_await async_write_frame(stream, std::span<const std::uint8_t>(body));
  base::secure_zero(body.data(), body.capacity());
  co_return result;
}

template <class Stream>
asio::awaitable<std::expected<void, IpcError>> async_write_frame(Stream& stream, base::SecretString body) {
  auto result = co_await async_write_frame(stream, body.bytes());
  base::secure_zero(body.data(), body.capacity());
  co_return result;
}

// The client's half of one exchange: sends `request` as one frame, then
// reads the daemon's one response frame. A request over the limit sends
// nothing at all. The request buffer is wiped whatever the outcome.
template <class Stream>
asio::awaitable<std::expected<base::SecretBuffer, IpcError>> async_exchange(Stream& stream,
                                                                             base::SecretString request) {
  auto sent = co_await async_write_frame(stream, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await async_read_frame(stream);
}

// Blocking forms for a caller without a running io_context.
template <class SyncStream>
std::expected<base::SecretBytes, IpcError> read_frame(SyncStream& stream) {
  FrameHeader header{};
  std::error_code ec;
  asio::read(stream, asio::buffer(header), ec);
  if (ec) return std::unexpected(frame_read_error(ec));
  const std::uint32_t length = decode_frame_header(header);
  if (length > kMaxFrameBytes) return std::unexpected(IpcError::frame_too_large(length));
  base::SecretBytes body(length);
  if (length != 0) {
    asio::read(stream, asio::buffer(body), ec);
    if (ec) return std::unexpected(frame_read_error(ec));
  }
  return body;
}

template <class SyncStream>
std::expected<void, IpcError> write_frame(SyncStream& stream, std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrameBytes) return std::unexpected(IpcError::frame_too_large(body.size()));
  const FrameHeader header = encode_frame_header(static_cast<std::uint32_t>(body.size()));
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(header),
                                                  asio::buffer(body.data(), body.size())};
  std::error_code ec;
  asio::write(stream, buffers, ec);
  if (ec) return std::unexpected(frame_write_error(ec));
  return {};
}

template <class SyncStream>
std::expected<void, IpcError> write_frame(SyncStream& stream, base::SecretBytes body) {
  auto result = write_frame(stream, std::span<const std::uint8_t>(body));
  base::secure_zero(body.data(), body.capacity());
  return result;
}

}  // namespace tresk::ipc
