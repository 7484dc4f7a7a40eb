/*
 * Checks the address limits of socket_endpoint and runs async_connect on one io_context against a
 * missing socket, abstract names and a listener in a temporary directory. The foreign-user case
 * needs no second account, since it changes the uid the client expects rather than the one the
 * listener runs as.
 */
#include "tresk/ipc/connect.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/ipc/frame.hpp"
#include "tresk/ipc/listener.hpp"

namespace tresk::ipc {
namespace {

using testing::run_coro;
using testing::TempDir;

TEST(SocketEndpointTest, AddressRules) {
  EXPECT_TRUE(socket_endpoint("/" + std::string(106, 'x')));  // 107 bytes
  EXPECT_TRUE(socket_endpoint(std::string("\0", 1) + std::string(107, 'a')));
  const std::string bad[] = {
      "",
      "/" + std::string(107, 'x'),                          // 108 bytes
      std::string("\0", 1) + std::string(108, 'a'),         // abstract name of 108
      std::string("/tmp/a\0b", 8),                          // NUL inside a path
  };
  for (const auto& path : bad) {
    auto r = socket_endpoint(path);
    ASSERT_FALSE(r) << path.size();
    EXPECT_TRUE(r.error().is(IoErrc::invalid_input));
  }
}

class ClientConnectTest : public ::testing::Test {
 protected:
  asio::io_context io;
  TempDir tmp;
};

TEST_F(ClientConnectTest, MissingSocketIsAnIoError) {
  auto r = run_coro(io, async_connect(io.get_executor(), (tmp / "none.sock").string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(r.error().message(), "io: No such file or directory");
}

TEST_F(ClientConnectTest, ConnectsToAnAbstractSocket) {
  // 107 is the longest name allowed, the length at which every byte of sun_path is in use; 30
  // leaves it partly filled.
  for (std::size_t length : {std::size_t{30}, std::size_t{107}}) {
    std::string name = std::string("\0", 1) + "tresk-ipc-test-" + std::to_string(::getpid()) + "-";
    // One more than length, for the leading NUL that isn't counted as part of the name.
    name.resize(length + 1, 'n');
    auto endpoint = socket_endpoint(name);
    ASSERT_TRUE(endpoint);
    asio::local::stream_protocol::acceptor acceptor(io, *endpoint);
    // Nothing calls accept: the kernel completes the connection into the listen backlog.
    auto r = run_coro(io, async_connect(io.get_executor(), name));
    EXPECT_TRUE(r) << r.error().message();
  }
}

TEST_F(ClientConnectTest, RefusesADaemonOfAnotherUser) {
  const auto path = tmp / "tresk.sock";
  auto listener = UnixIpcListener::bind(io.get_executor(), path);
  ASSERT_TRUE(listener);
  // The listener runs as us; a client of another uid must not talk to it.
  auto r = run_coro(io, async_connect(io.get_executor(), path.string(), {.uid = ::getuid() + 1}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(IoErrc::foreign_peer));
  // With the default options the same listener is accepted, so the refusal above came from the uid
  // alone.
  auto ok = run_coro(io, async_connect(io.get_executor(), path.string()));
  EXPECT_TRUE(ok) << ok.error().message();
}

}  // namespace
}  // namespace tresk::ipc
