/*
 * Checks binding, sharing, refusing and clean-up of a Unix-domain listener against the real
 * kernel. Most tests go through the fixture's bind on a path in a temporary directory, then look
 * at the result from two sides: lstat_of for the file left on disk and probe_socket for whether
 * somebody answers there. make_stale_socket prepares the leftover of a crash, and epoll_flags_of
 * reads the event loops' registrations back from /proc. The last two tests fork children, because
 * the single-instance decision rests on a lock held by a process; pipes fix the order in which
 * those processes act.
 */
#include "tresk/ipc/listener.hpp"

#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <fstream>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/ipc/connect.hpp"
#include "tresk/ipc/frame.hpp"
#include "tresk/ipc/peer.hpp"

namespace tresk::ipc {
namespace {

using testing::run_coro;
using testing::TempDir;

// Uses lstat, so a symbolic link is reported as a link and not as what it points to. A failed call
// comes back with st_mode 0, which S_ISSOCK does not match: a missing file fails the socket checks
// without a separate error path.
struct stat lstat_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Leaves a socket file behind with nobody listening, as a crashed daemon does.
void make_stale_socket(const std::filesystem::path& p) {
  // The ASSERT macros below return from this helper alone, not from the calling test, so tests
  // that rely on the stale state check it again themselves.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the path without its terminating NUL, which the zeroed addr supplies. The path
  // therefore has to be shorter than sun_path.
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  // bind creates the file, and closing the descriptor does not remove it. As listen is not called,
  // a later connect is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Listeners are locals of the test bodies, so they are destroyed before these members: their
// acceptors need io, and removing their socket file needs the directory to be there still.
class ListenerTest : public ::testing::Test {
 protected:
  // Binds with the default options. Within the tests an unqualified bind means this method; the
  // system call has to be written ::bind.
  std::expected<UnixIpcListener, IpcError> bind(const std::filesystem::path& p) {
    return UnixIpcListener::bind(io.get_executor(), p);
  }
  asio::io_context io;
  TempDir tmp;
};

TEST_F(ListenerTest, BindsASocketWithMode0600InACreatedDirectory) {
  // Neither a nor a/b exists yet, so the bind has to create both levels.
  const auto path = tmp / "a/b/tresk.sock";
  auto listener = bind(path);
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(listener->path(), path);
  const auto st = lstat_of(path);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so 0600 has to
  // match exactly and not just in its permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Live);
}

TEST_F(ListenerTest, ServesAFramedExchangeAndKnowsItsPeer) {
  const auto path = tmp / "tresk.sock";
  auto listener = bind(path);
  ASSERT_TRUE(listener) << listener.error().message();

  // The coroutine reaches its captures through the lambda object, so the lambda is a named local
  // that outlives the run. Calling a temporary lambda would leave the suspended coroutine with
  // dangling captures.
  auto server = [&]() -> asio::awaitable<std::expected<PeerInfo, IpcError>> {
    auto conn = co_await listener->accept();
    if (!conn) co_return std::unexpected(conn.error());
    auto creds = peer_credentials(conn->native_handle());
    if (!creds) co_return std::unexpected(creds.error());
    auto request = co_await async_read_frame(*conn);
    if (!request) co_return std::unexpected(request.error());
    // The reply is the request frame itself, moved back, so the client can compare what it
    // receives with what it sent.
    auto w = co_await async_write_frame(*conn, std::move(*request));
    if (!w) co_return std::unexpected(w.error());
    co_return identify_peer(*creds, ::getuid());
  };
  // The outer optional tells a server that never finished from one that finished with an error,
  // which the inner expected holds.
  std::optional<std::expected<PeerInfo, IpcError>> peer;
  asio::co_spawn(io, server(), [&](std::exception_ptr, std::expected<PeerInfo, IpcError> r) {
    peer.emplace(std::move(r));
  });

  auto client = [&]() -> asio::awaitable<std::expected<base::SecretBuffer, IpcError>> {
    auto sock = co_await async_connect(io.get_executor(), path.string());
    if (!sock) co_return std::unexpected(sock.error());
    auto w = co_await async_write_frame(*sock, base::to_secret_bytes("{\"ping\":1}"));
    if (!w) co_return std::unexpected(w.error());
    co_return co_await async_read_frame(*sock);
  };
  auto echoed = run_coro(io, client());
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(base::as_view(*echoed), "{\"ping\":1}");
  // The client may have its echo before the server coroutine has identified the peer and
  // completed. A stopped io_context returns from run_for at once, hence the restart. Five seconds
  // is a ceiling: run_for returns earlier when no work is left.
  io.restart();
  io.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(peer.has_value());
  ASSERT_TRUE(*peer) << peer->error().message();
  // Client and server both run in this process, so the peer found must be the test itself.
  EXPECT_EQ((*peer)->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ((*peer)->uid, ::getuid());
  EXPECT_TRUE((*peer)->same_user);
  EXPECT_TRUE((*peer)->exe_path.has_value());
  EXPECT_TRUE((*peer)->exe_sha256.has_value());
}

// A duplicate acceptor on another event loop takes connections from the
// same backlog, and closing it leaves the listener's own acceptor serving.
TEST_F(ListenerTest, ADuplicateAcceptorOnAnotherLoopTakesFromTheSameSocket) {
  const auto path = tmp / "tresk.sock";
  auto listener = bind(path);
  ASSERT_TRUE(listener) << listener.error().message();
  asio::io_context other;
  auto duplicate = listener->duplicate_acceptor(other.get_executor());
  ASSERT_TRUE(duplicate) << duplicate.error().message();
  // Two descriptors for one socket: closing either leaves the other open, which the close further
  // down relies on.
  EXPECT_NE(duplicate->native_handle(), listener->acceptor().native_handle());

  // Which acceptor takes a connection: the one whose loop accepts it.
  auto exchange = [&](asio::io_context& io, asio::local::stream_protocol::acceptor& acceptor) {
    asio::local::stream_protocol::socket client(io);
    std::error_code ec;
    // A connect on a listening Unix socket completes once the connection is in the backlog, before
    // anybody accepts it. That lets one thread do a blocking connect and then a blocking accept
    // without a deadlock.
    client.connect(asio::local::stream_protocol::endpoint(path.native()), ec);
    if (ec) return "connect: " + ec.message();
    auto served = acceptor.accept(io, ec);
    if (ec) return "accept: " + ec.message();
    auto creds = peer_credentials(served.native_handle());
    // Both branches are wrapped in std::string because the lambda's return type is deduced and has
    // to agree with the error returns above.
    return creds && creds->pid == ::getpid() ? std::string("served") : std::string("no peer");
  };
  EXPECT_EQ(exchange(other, *duplicate), "served");
  EXPECT_EQ(exchange(io, listener->acceptor()), "served");
  duplicate->close();
  EXPECT_EQ(exchange(io, listener->acceptor()), "served");
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Live);
}

// The epoll flags of `fd`'s registrations in this process, as the kernel
// lists them.
std::vector<unsigned> epoll_flags_of(int fd) {
  // One element per registration, so the size tells how many epoll instances watch this descriptor
  // number.
  std::vector<unsigned> flags;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      int tfd = -1;
      unsigned events = 0;
      // The fdinfo entry of an epoll descriptor has one such line per registration, with the
      // events in hex: "tfd: 8 events: 19" gives tfd 8 and events 0x19. Lines of other descriptors
      // do not match both fields. The number listed is the one used at registration, and the line
      // outlives a close of it while a duplicate keeps the socket open.
      if (std::sscanf(line.c_str(), "tfd: %d events: %x", &tfd, &events) == 2 && tfd == fd) flags.push_back(events);
    }
  }
  return flags;
}

// Each loop's acceptor, once exclusive, is still woken for a connection and
// takes it; asking twice is harmless; an acceptor in no loop's epoll is
// refused and left as it was.
TEST_F(ListenerTest, ExclusiveWakeupsKeepEveryLoopServing) {
  const auto path = tmp / "tresk.sock";
  auto listener = bind(path);
  ASSERT_TRUE(listener) << listener.error().message();
  asio::io_context other;
  auto duplicate = listener->duplicate_acceptor(other.get_executor());
  ASSERT_TRUE(duplicate) << duplicate.error().message();

  // Pairs of pointers, as neither an io_context nor an acceptor can be copied into the list. Both
  // acceptors stay registered in both rounds, but a round runs just its own loop.
  for (auto [loop, acceptor] : {std::pair{&io, &listener->acceptor()}, std::pair{&other, &*duplicate}}) {
    ASSERT_TRUE(make_wakeups_exclusive(*acceptor));
    ASSERT_TRUE(make_wakeups_exclusive(*acceptor));
    const auto flags = epoll_flags_of(acceptor->native_handle());
    // Exactly one entry shows that the acceptor is still registered after both calls, and in a
    // single epoll.
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_NE(flags[0] & EPOLLEXCLUSIVE, 0u);
    EXPECT_NE(flags[0] & EPOLLIN, 0u);

    bool woken = false;
    std::error_code wait_ec;
    // Set up before the client connects, so a wait is already pending when the connection arrives.
    acceptor->async_wait(asio::socket_base::wait_read, [&](std::error_code ec) {
      woken = true;
      wait_ec = ec;
    });
    asio::local::stream_protocol::socket client(*loop);
    std::error_code ec;
    client.connect(asio::local::stream_protocol::endpoint(path.native()), ec);
    ASSERT_FALSE(ec) << ec.message();
    loop->restart();
    // Up to 500 slices of 10 ms, five seconds in all, ending after the slice in which the handler
    // has run.
    for (int i = 0; i < 500 && !woken; ++i) loop->run_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(woken);
    EXPECT_FALSE(wait_ec) << wait_ec.message();
    // The wait reports readiness but takes nothing. Accepting here empties the backlog, so the
    // next round's wake-up has to come from its own client.
    auto served = acceptor->accept(*loop, ec);
    ASSERT_FALSE(ec) << ec.message();
    auto creds = peer_credentials(served.native_handle());
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->pid, ::getpid());
  }

  // Constructed without a protocol, this acceptor has no open socket and so nothing registered in
  // an epoll.
  asio::local::stream_protocol::acceptor unregistered(io);
  EXPECT_FALSE(make_wakeups_exclusive(unregistered));
  // The number is saved first, because a closed acceptor no longer gives it.
  const int duplicate_fd = duplicate->native_handle();
  duplicate->close();
  EXPECT_TRUE(epoll_flags_of(duplicate_fd).empty());
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Live);
}

// The listener's own acceptor leaves its loop's epoll when it closes, or
// when the listener goes, though a duplicate on another loop keeps the
// socket open: a registration left behind would go on reporting
// connections with the closed acceptor's freed state as its data. The
// duplicate still takes connections afterwards.
TEST_F(ListenerTest, ItsAcceptorLeavesItsLoopsEpollWhileADuplicateKeepsTheSocketOpen) {
  // Numbers the sockets tresk-0.sock to tresk-3.sock, so each of the four combinations starts on a
  // path no earlier round has used.
  int n = 0;
  for (bool exclusive : {false, true}) {
    for (bool drop_listener : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "exclusive " << exclusive << ", listener dropped " << drop_listener);
      const auto path = tmp / ("tresk-" + std::to_string(n++) + ".sock");
      // An optional, so that the round can destroy the listener midway with reset().
      std::optional<UnixIpcListener> listener;
      {
        // The block ends the moved-from object's life before anything is measured; from then on
        // `listener` is the one owner.
        auto bound = bind(path);
        ASSERT_TRUE(bound) << bound.error().message();
        listener.emplace(std::move(*bound));
      }
      // Declared before the duplicate, so the loop outlives the acceptor that runs on it.
      asio::io_context other;
      auto duplicate = listener->duplicate_acceptor(other.get_executor());
      ASSERT_TRUE(duplicate) << duplicate.error().message();
      if (exclusive) {
        ASSERT_TRUE(make_wakeups_exclusive(listener->acceptor()));
        ASSERT_TRUE(make_wakeups_exclusive(*duplicate));
      }
      const int own_fd = listener->acceptor().native_handle();
      // Without this check the empty result after the close could come from an acceptor that had
      // not been registered at all.
      ASSERT_EQ(epoll_flags_of(own_fd).size(), 1u);

      if (drop_listener) {
        listener.reset();
      } else {
        listener->acceptor().close();
      }
      // The kernel drops a registration by itself once the last descriptor of the open socket is
      // gone. Here the duplicate keeps the socket open, so an empty list means that the
      // registration was taken out explicitly.
      EXPECT_TRUE(epoll_flags_of(own_fd).empty());
      EXPECT_EQ(epoll_flags_of(duplicate->native_handle()).size(), 1u);

      // A dropped listener has removed its socket file, so a client could no longer reach the
      // duplicate by path. The exchange is possible just in the rounds that closed the acceptor
      // and kept the listener.
      if (!drop_listener) {
        asio::local::stream_protocol::socket client(other);
        std::error_code ec;
        client.connect(asio::local::stream_protocol::endpoint(path.native()), ec);
        ASSERT_FALSE(ec) << ec.message();
        auto served = duplicate->accept(other, ec);
        ASSERT_FALSE(ec) << ec.message();
        auto creds = peer_credentials(served.native_handle());
        ASSERT_TRUE(creds);
        EXPECT_EQ(creds->pid, ::getpid());
      }
      duplicate->close();
    }
  }
}

TEST_F(ListenerTest, ReplacesAStaleSocket) {
  const auto path = tmp / "tresk.sock";
  make_stale_socket(path);
  const auto before = lstat_of(path);
  ASSERT_TRUE(S_ISSOCK(before.st_mode));
  // Confirms the starting state, so that the Live at the end can only come from the new listener.
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Stale);
  auto listener = bind(path);
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Live);
}

TEST_F(ListenerTest, ALiveDaemonMeansAlreadyRunning) {
  const auto path = tmp / "tresk.sock";
  auto first = bind(path);
  ASSERT_TRUE(first);
  // The inode number shows whether the file was unlinked and created anew, which a comparison of
  // path and type would miss.
  const auto ino = lstat_of(path).st_ino;
  auto second = bind(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(IoErrc::already_running));
  EXPECT_EQ(second.error().message(), "io: a treskd is already listening on " + path.string());
  // The running daemon keeps its socket.
  EXPECT_EQ(lstat_of(path).st_ino, ino);
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Live);
}

TEST_F(ListenerTest, LeavesAnythingButASocketAlone) {
  const auto file = tmp / "file.sock";
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the bind looks at it.
  std::ofstream(file) << "precious";
  const auto dir = tmp / "dir.sock";
  std::filesystem::create_directory(dir);
  // With an entry inside, the directory also shows whether its content survives.
  std::ofstream(dir / "inside") << "x";
  const auto target = tmp / "target";
  std::ofstream(target) << "target content";
  const auto link = tmp / "link.sock";
  std::filesystem::create_symlink(target, link);
  // A symbolic link to a stale socket is not the socket itself either.
  const auto stale = tmp / "stale";
  make_stale_socket(stale);
  const auto link_to_socket = tmp / "link2.sock";
  std::filesystem::create_symlink(stale, link_to_socket);

  for (const auto& p : {file, dir, link, link_to_socket}) {
    SCOPED_TRACE(p.string());
    auto r = bind(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(IoErrc::not_a_socket));
    // The message has to name the refused path itself, not the target of a link.
    EXPECT_NE(r.error().message().find(p.string()), std::string::npos);
  }
  // Links and their targets are checked separately: a refusal must neither remove the link nor act
  // through it on the file behind.
  EXPECT_EQ(read_file(file), "precious");
  EXPECT_EQ(read_file(dir / "inside"), "x");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(target), "target content");
  EXPECT_TRUE(std::filesystem::is_symlink(link_to_socket));
  EXPECT_TRUE(S_ISSOCK(lstat_of(stale).st_mode));
}

TEST_F(ListenerTest, DropRemovesItsOwnSocketOnly) {
  const auto path = tmp / "tresk.sock";
  {
    auto listener = bind(path);
    ASSERT_TRUE(listener);
  }
  // symlink_status does not follow links, so even a dangling link left at the path would count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));

  // Someone replaced the file after the bind: the listener leaves theirs.
  {
    auto listener = bind(path);
    ASSERT_TRUE(listener);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The replacement is a socket too, so its type does not tell it from the listener's own; the
    // destructor has to recognise the very file it created.
    make_stale_socket(path);
  }
  EXPECT_TRUE(S_ISSOCK(lstat_of(path).st_mode));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  {
    auto listener = bind(path);
    ASSERT_TRUE(listener);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // This time the replacement is a regular file, whose content shows that it was neither removed
    // nor rewritten.
    std::ofstream(path) << "not mine";
  }
  EXPECT_EQ(read_file(path), "not mine");
}

TEST_F(ListenerTest, MovedListenerRemovesTheFileOnce) {
  const auto path = tmp / "tresk.sock";
  auto listener = bind(path);
  ASSERT_TRUE(listener);
  std::optional<UnixIpcListener> moved;
  moved.emplace(std::move(*listener));
  listener = std::unexpected(IpcError::unexpected_response());  // destroys the moved-from one
  // Ownership of the file went with the move: destroying the emptied object must leave both the
  // file and the listening socket to `moved`.
  EXPECT_TRUE(S_ISSOCK(lstat_of(path).st_mode));
  EXPECT_EQ(probe_socket(path).value(), SocketProbe::Live);
  moved.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
}

// The /tmp fallback directory of a user id nobody has, so the test never
// meets a real user's directory.
class FallbackDirTest : public ::testing::Test {
 protected:
  // remove_all on a symbolic link removes the link and not its target. The error_code form keeps a
  // failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  asio::io_context io;
  // Differs per process, so test runs side by side do not share a directory: pid 1234 gives
  // 3000001234, which still fits an unsigned 32-bit id. The members below are built from this one,
  // so their order matters.
  uid_t uid = static_cast<uid_t>(3'000'000'000u + static_cast<unsigned>(::getpid()));
  std::filesystem::path dir = "/tmp/.tresk-" + std::to_string(uid);
  std::filesystem::path path = dir / "tresk.sock";
};

TEST_F(FallbackDirTest, BindAndConnectRefuseAPlantedDirectory) {
  TempDir elsewhere;
  // The expected directory name exists but is a link that leads elsewhere.
  std::filesystem::create_symlink(elsewhere.path(), dir);
  auto r = UnixIpcListener::bind(io.get_executor(), path, {.uid = uid});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(IoErrc::unsafe_directory));
  // The refusal came before anything was created through the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // Removes the link alone. It has to go, as mkdir would fail on an existing name.
  std::filesystem::remove(dir);

  // A real directory, but owned by someone other than `uid` (here: us).
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  r = UnixIpcListener::bind(io.get_executor(), path, {.uid = uid});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("owned by uid"), std::string::npos) << r.error().message();

  // Someone else's daemon listening there: the clients of `uid` refuse the
  // directory before they connect and send anything, however the path is
  // spelt.
  auto planted = UnixIpcListener::bind(io.get_executor(), path, {.uid = ::getuid()});
  ASSERT_TRUE(planted) << planted.error().message();
  const std::string home = dir.string();
  // Four spellings of one socket. With home "/tmp/.tresk-N", substr(4) is "/.tresk-N" and gives
  // "/tmp//.tresk-N/tresk.sock"; substr(5) is ".tresk-N" and gives
  // "/tmp/.tresk-N/../.tresk-N/tresk.sock". The third puts a "/./" before the file name.
  for (const std::string& spelt :
       {path.string(), "/tmp/" + home.substr(4) + "/tresk.sock", home + "/./tresk.sock", home + "/../" + home.substr(5) + "/tresk.sock"}) {
    auto a = run_coro(io, async_connect(io.get_executor(), spelt, {.uid = uid}));
    ASSERT_FALSE(a) << spelt;
    EXPECT_TRUE(a.error().is(IoErrc::unsafe_directory)) << spelt << ": " << a.error().message();
    // The planted listener accepts nothing here, so the timeout bounds a call that gets past the
    // directory check.
    auto b = call_blocking(spelt, proto::ipc::method::Status{}, {.uid = uid, .timeout = std::chrono::seconds(20)});
    ASSERT_FALSE(b) << spelt;
    EXPECT_TRUE(b.error().is(IoErrc::unsafe_directory)) << spelt << ": " << b.error().message();
  }
}

TEST_F(ListenerTest, RefusesPathsTheKernelCannotTake) {
  // The 120 characters alone exceed the 108 bytes that sun_path has on Linux, whatever the
  // temporary directory is called.
  const std::string long_path = tmp.path().string() + "/" + std::string(120, 'x');
  auto r = bind(long_path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(IoErrc::invalid_input));
  // The explicit length 8 keeps the NUL and the b after it. Without it the string would end at the
  // NUL and name the valid path /tmp/a.
  auto nul = bind(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().is(IoErrc::invalid_input));
}

// ---------------------------------------------------------------------------
// The single-instance decision, with real processes.

int exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal maps above 128, SIGKILL (9) to 137, which keeps it apart from the small
  // codes the children exit with; -1 means that the wait itself failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ListenerTest, ASocketBetweenAnotherDaemonsBindAndListenIsNotRemoved) {
  const auto path = tmp / "tresk.sock";
  // A handshake in two pipes: through `ready` the child says that it has bound, through `done` the
  // parent lets it go on to listen.
  std::array<int, 2> ready{}, done{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(done.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so the copied test's destructors and the test
  // framework's own exit work do not run twice. The codes 1 to 5 tell which step failed.
  if (child == 0) {
    // A daemon caught between its bind and its listen: it holds the lock
    // and its socket refuses connections, exactly like a stale one.
    const int lock = ::open(listener_lock_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    // Blocks with the lock held, which keeps the state between bind and listen in place while the
    // parent probes and binds.
    if (::read(done[0], &c, 1) != 1) ::_exit(4);
    ::_exit(::listen(fd, 8) == 0 ? 0 : 5);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(probe_socket(path).value(), SocketProbe::Stale) << "the race this guards against";

  // The probe has just said Stale, so going by the probe alone would replace the socket. The lock
  // held by the child has to turn this bind away.
  auto second = bind(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(IoErrc::already_running));
  EXPECT_TRUE(S_ISSOCK(lstat_of(path).st_mode)) << "the starting daemon's socket is kept";

  ASSERT_EQ(::write(done[1], &c, 1), 1);
  // Zero means that the child's listen still succeeded after the refused bind.
  EXPECT_EQ(exit_code(child), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

  // Once it is gone (a crash: the file stays, the lock goes) the socket is
  // stale and the next daemon takes over.
  auto third = bind(path);
  ASSERT_TRUE(third) << third.error().message();
}

TEST_F(ListenerTest, OfDaemonsStartingAtOnceExactlyOneListens) {
  const auto path = tmp / "tresk.sock";
  make_stale_socket(path);  // a crashed daemon's leftover
  constexpr int kDaemons = 6;
  // `start` releases the children, `results` brings one letter back from each, and `finish`
  // carries no data: closing its write end is the signal.
  std::array<int, 2> start{}, results{}, finish{};
  ASSERT_EQ(::pipe(start.data()), 0);
  ASSERT_EQ(::pipe(results.data()), 0);
  ASSERT_EQ(::pipe(finish.data()), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kDaemons; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(finish[1]);  // so that the parent's close ends the wait below
      ::close(results[0]);
      char c = 0;
      // Holds the child until the parent has forked them all, so that the binds overlap as far as
      // possible.
      if (::read(start[0], &c, 1) != 1) ::_exit(9);
      // A fresh context per child; the fixture's io was made before the fork, and its epoll would
      // be shared with the parent.
      asio::io_context child_io;
      auto listener = UnixIpcListener::bind(child_io.get_executor(), path);
      // Report, then stay listening until the parent has counted.
      c = listener ? 'L' : (listener.error().is(IoErrc::already_running) ? 'R' : 'E');
      if (::write(results[1], &c, 1) != 1) ::_exit(8);
      (void)::read(finish[0], &c, 1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(results[1]);  // a child that dies early ends the reading below
  // One byte per child: a child reads a single byte, so six bytes release six children.
  for (int i = 0; i < kDaemons; ++i) ASSERT_EQ(::write(start[1], "g", 1), 1);
  std::string seen;
  char c = 0;
  while (seen.size() < kDaemons && ::read(results[0], &c, 1) == 1) seen += c;
  // Probed before `finish` is closed, while the winner is still held in its read. A failed probe
  // counts as not live.
  const bool live = probe_socket(path).value_or(SocketProbe::Absent) == SocketProbe::Live;
  ::close(finish[1]);  // lets every child finish
  std::string codes;
  // The children are waited for before the first expectation, so that a failure message can show
  // their exit codes.
  for (pid_t pid : children) codes += std::to_string(exit_code(pid)) + " ";
  for (int fd : {start[0], start[1], results[0], finish[0]}) ::close(fd);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'L'), 1) << seen << " / exits " << codes;
  // With six daemons this asks for one L and five R. An E, or a child that ended without
  // reporting, makes the count fall short.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'R'), kDaemons - 1) << seen << " / exits " << codes;
  EXPECT_TRUE(live);
}

}  // namespace
}  // namespace tresk::ipc
