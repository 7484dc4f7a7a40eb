#include "tresk/ipc/frame.hpp"

namespace tresk::ipc {

FrameHeader encode_frame_header(std::uint32_t length) noexcept {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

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

}  // namespace tresk::ipc
