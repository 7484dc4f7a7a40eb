#pragma once
// The daemon's listening Unix socket. It owns the socket file it bound and
// removes that file, and only that file, when it goes away.

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "tresk/ipc/error.hpp"

namespace tresk::ipc {

struct BindOptions {
  // The daemon's own user id: owner of the /tmp fallback directory.
  uid_t uid = ::getuid();
};

class UnixIpcListener {
 public:
  using Socket = asio::local::stream_protocol::socket;

  // Binds and listens at `path`, mode 0600. When a file is already there:
  // a socket that a live process answers on fails with IoErrc::already_running
  // ("a treskd is already listening on <path>"), which start-up treats as a
  // clean exit; a socket nobody answers on is stale and removed; anything
  // else (regular file, directory, symbolic link) is left alone and fails
  // with IoErrc::not_a_socket. A missing parent directory is created; the
  // /tmp fallback directory must pass ensure_private_dir.
  //
  // The whole decision (probe, stale removal, bind, listen) runs under an
  // advisory lock on "<path>.lock" beside the socket, and the listener keeps
  // that lock for its life: a socket between another daemon's bind and
  // listen refuses connections like a stale one, and without the lock it
  // would be removed under that daemon. While another process holds the
  // lock the bind fails with IoErrc::already_running, so exactly one daemon
  // ends up listening.
  static std::expected<UnixIpcListener, IpcError> bind(const asio::any_io_executor& executor,
                                                       std::filesystem::path path,
                                                       BindOptions options = {});

  UnixIpcListener(UnixIpcListener&& other) noexcept;
  UnixIpcListener& operator=(UnixIpcListener&& other) noexcept;
  UnixIpcListener(const UnixIpcListener&) = delete;
  UnixIpcListener& operator=(const UnixIpcListener&) = delete;
  // Closes the socket and unlinks the socket file when it is still the one
  // this listener bound (same device and inode); a file someone else put
  // at the path since then is left alone.
  ~UnixIpcListener();

  const std::filesystem::path& path() const noexcept { return path_; }
  asio::local::stream_protocol::acceptor& acceptor() noexcept { return acceptor_; }

  // Waits for the next connection.
  asio::awaitable<std::expected<Socket, IpcError>> accept();

  // Another acceptor of the same listening socket (a duplicate descriptor)
  // for an event loop of its own: acceptors on several loops take their
  // connections from the one backlog. Each must be closed before the
  // listener goes, since an open duplicate keeps the socket listening.
  std::expected<asio::local::stream_protocol::acceptor, IpcError> duplicate_acceptor(
      const asio::any_io_executor& executor);

 private:
  UnixIpcListener(asio::local::stream_protocol::acceptor acceptor, std::filesystem::path path,
                  dev_t dev, ino_t ino);
  void release() noexcept;

  asio::local::stream_protocol::acceptor acceptor_;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool owns_file_ = false;
  // The single-instance lock; released after the socket file is removed.
  int lock_fd_ = -1;
};

// Makes `acceptor`'s registration with its event loop's epoll exclusive
// (EPOLLEXCLUSIVE), so that a new connection wakes one idle loop of those
// waiting on the socket rather than every one of them. The acceptor must be
// registered with its loop and have no wait in progress; the loop may keep
// running. False, registration unchanged, when it cannot be done: the
// kernel lacks the flag, or the loop's epoll is not found.
bool make_wakeups_exclusive(asio::local::stream_protocol::acceptor& acceptor);

// "<socket path>.lock", the lock file of the single-instance decision.
std::filesystem::path listener_lock_path(const std::filesystem::path& socket_path);

// What is at a socket path, found by connecting to it.
enum class SocketProbe { Absent, Live, Stale };
std::expected<SocketProbe, IpcError> probe_socket(const std::filesystem::path& path);

}  // namespace tresk::ipc
