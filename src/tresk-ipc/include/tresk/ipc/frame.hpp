#pragma once
// One frame on the daemon socket: a 4-byte big-endian length, then that many
// bytes of JSON. Both sides use these; the daemon for its request and
// response, the clients for theirs.
//
// Reading checks the announced length against kMaxFrameBytes before any body
// byte is read or any buffer is made, and reads into a SecretBytes because a
// frame may carry secret values. Writing refuses an oversized body before
// sending anything and wipes the body once the write is over, whatever its
// outcome. A stream that ends inside a frame is IpcError::Io with
// IoErrc::early_eof ("io: early eof").
//
// `Stream` is any Asio stream (a Unix socket in production, a socket pair in
// tests). The async forms are C++20 coroutines on asio::use_awaitable.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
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

// Reads one frame body.
template <class Stream>
asio::awaitable<std::expected<base::SecretBytes, IpcError>> async_read_frame(Stream& stream) {
  FrameHeader header{};
  std::error_code ec;
  co_await asio::async_read(stream, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(frame_read_error(ec));
  const std::uint32_t length = decode_frame_header(header);
  if (length > kMaxFrameBytes) co_return std::unexpected(IpcError::frame_too_large(length));
  base::SecretBytes body(length);
  if (length != 0) {
    co_await asio::async_read(stream, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(frame_read_error(ec));
  }
  co_return body;
}

// Writes one frame from a body that the caller keeps and wipes itself.
template <class Stream>
asio::awaitable<std::expected<void, IpcError>> async_write_frame(Stream& stream,
                                                                 std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrameBytes) co_return std::unexpected(IpcError::frame_too_large(body.size()));
  const FrameHeader header = encode_frame_header(static_cast<std::uint32_t>(body.size()));
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(header),
                                                  asio::buffer(body.data(), body.size())};
  std::error_code ec;
  co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(frame_write_error(ec));
  co_return std::expected<void, IpcError>{};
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
asio::awaitable<std::expected<base::SecretBytes, IpcError>> async_exchange(Stream& stream,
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
