// The connection task over a socket pair: one request, one response.
#include "server/connection.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <thread>

#include <asio/detached.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>

#include "test_support.hpp"
#include "tresk/ipc/frame.hpp"

namespace tresk::daemon::server {
namespace {

namespace wire = proto::ipc;

TEST(ResponseFrame, OverTheLimitBecomesAnErrorTheClientCanShow) {
  wire::Response big{"req-1", wire::err(wire::ErrorCode::NotFound, std::string(1'100'000, 'x'))};
  base::SecretString body = response_frame_body(big);
  EXPECT_EQ(body.view(), R"({"id":"req-1","status":"err","code":"internal","message":"response too large"})");

  wire::Response small{"req-2", wire::err(wire::ErrorCode::NotFound, "nope")};
  EXPECT_EQ(response_frame_body(small).view(), R"({"id":"req-2","status":"err","code":"not_found","message":"nope"})");
}

class ConnectionTest : public testing::StateTest {
 protected:
  // Runs handle_conn on one end of a socket pair, writes `request` (raw
  // bytes) on the other and returns the response body, if any.
  std::optional<std::string> exchange(std::string request, std::optional<ipc::PeerInfo> peer = std::nullopt) {
    asio::io_context io;
    asio::local::stream_protocol::socket client(io), server_end(io);
    asio::local::connect_pair(client, server_end);
    asio::co_spawn(io, handle_conn(std::move(server_end), state_, std::move(peer)), asio::detached);
    asio::write(client, asio::buffer(request));
    std::optional<std::string> out;
    std::thread reader([&] {
      auto body = ipc::read_frame(client);
      if (body) out = std::string(body->begin(), body->end());
    });
    io.run();
    reader.join();
    return out;
  }
  static std::string framed(std::string_view body) {
    auto h = ipc::encode_frame_header(static_cast<std::uint32_t>(body.size()));
    return std::string(h.begin(), h.end()) + std::string(body);
  }
};

TEST_F(ConnectionTest, AnswersOneRequestWithItsId) {
  auto reply = exchange(framed(R"({"id":"abc","protocol_version":13,"method":{"method":"list","role":"browser"}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply,
            R"({"id":"abc","status":"err","code":"forbidden","message":"the browser role is only permitted on the browser autofill methods"})");
}

TEST_F(ConnectionTest, RefusedEnvelopeHasAnEmptyId) {
  auto reply = exchange(framed(R"({"id":"abc","protocol_version":13,"method":{"method":"nope"}})"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"id":"","status":"err","code":"bad_request","message":"invalid request json: )"))
      << *reply;
}

TEST_F(ConnectionTest, OversizedLengthIsNotAnswered) {
  std::string head = framed("");
  head[1] = 0x10;
  head[3] = 0x01;
  EXPECT_FALSE(exchange(head));
}

TEST_F(ConnectionTest, EnforceGateAuditsAndRefusesUnpinnedPeers) {
  StateOptions o;
  o.enforce_baseline = true;
  o.baseline_path = dir() / "peer-baseline.json";
  restart(std::move(o));
  ipc::PeerInfo peer{.pid = 5, .exe_path = "/bin/x", .exe_sha256 = "ab"};
  auto reply = exchange(framed(R"({"id":"u","protocol_version":13,"method":{"method":"lock"}})"), peer);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->find(R"("code":"untrusted_peer")") != std::string::npos) << *reply;
  auto entries = run(state().audit_tail(10));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tool, "peer_unpinned");
  EXPECT_EQ(entries[0].outcome, "denied");
  EXPECT_EQ(entries[0].peer_exe_sha256, "ab");

  // status and the mcp role pass the gate.
  reply = exchange(framed(R"({"id":"s","protocol_version":13,"method":{"method":"list","role":"mcp"}})"), peer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->find("untrusted_peer"), std::string::npos) << *reply;
}

// A bare descriptor, as the accept loop hands it over: served at once when
// the request is there in full, and through the reactor when the rest of
// it comes only after the task has had to wait. Either way the one request
// is answered and the descriptor closed.
TEST_F(ConnectionTest, ABareDescriptorIsServedWholeOrInPieces) {
  const std::string request =
      framed(R"({"id":"p","protocol_version":13,"method":{"method":"list","role":"browser"}})");
  for (const std::size_t first : {request.size(), std::size_t{3}, request.size() - 1}) {
    SCOPED_TRACE(first);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    asio::io_context io;
    asio::local::stream_protocol::socket client(io, asio::local::stream_protocol(), fds[1]);
    asio::write(client, asio::buffer(request.data(), first));
    bool done = false;
    asio::co_spawn(io, handle_conn(ConnSocket(io.get_executor(), fds[0]), state_, std::nullopt),
                   [&](std::exception_ptr) { done = true; });
    io.poll();
    EXPECT_EQ(done, first == request.size());
    if (first < request.size()) asio::write(client, asio::buffer(request.data() + first, request.size() - first));
    io.restart();
    io.run();
    EXPECT_TRUE(done);
    auto body = ipc::read_frame(client);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_TRUE(std::string(body->begin(), body->end()).starts_with(R"({"id":"p","status":"err","code":"forbidden")"));
    // Nothing after the answer: the daemon's end is closed.
    char c;
    std::error_code ec;
    EXPECT_EQ(client.read_some(asio::buffer(&c, 1), ec), 0u);
    EXPECT_EQ(ec, asio::error::eof);
  }
}

}  // namespace
}  // namespace tresk::daemon::server
