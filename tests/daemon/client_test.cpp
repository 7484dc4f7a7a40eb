// The IPC client against the real treskd, and against a scripted fake
// daemon for what a well-behaved treskd never does.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "daemon/support.hpp"

namespace tresk::testing::e2e {
namespace {

namespace ipc = proto::ipc;
using tresk::ipc::IpcError;

// A one-shot daemon stand-in: accepts one connection, reads one frame and
// answers with `reply` (written raw, so it may break the rules).
class FakeDaemon {
 public:
  explicit FakeDaemon(std::function<std::string(const std::string& request)> reply) {
    path_ = dir_.root() / "fake.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path_.string();
    std::copy(p.begin(), p.end(), addr.sun_path);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 4) != 0) std::abort();
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (auto request = read_frame(c)) {
        received_ = *request;
        write_all(c, reply(*request));
      }
      ::close(c);
    });
  }
  ~FakeDaemon() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string path() const { return path_.string(); }
  const std::optional<std::string>& received() const { return received_; }

 private:
  TestDaemon dir_;  // only for its temp dir
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
  std::optional<std::string> received_;
};

// The id the client sent, taken from its request text.
std::string request_id(const std::string& request) {
  const auto at = request.find("\"id\":\"") + 6;
  return request.substr(at, request.find('"', at) - at);
}

TEST(IpcClientE2e, DaemonErrorsBecomeIpcErrorDaemon) {
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  auto refused = d.call(ipc::method::Resolve{.name = "API_KEY", .role = ipc::CallerRole::Mcp});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IpcError::Kind::Daemon);
  EXPECT_EQ(refused.error().daemon_code(), ipc::ErrorCode::Forbidden);
  EXPECT_EQ(refused.error().message(),
            "daemon error [Forbidden]: resolve is only permitted for the Cli, Hook and Exec roles");
  EXPECT_EQ(d.stop(), 0);
}

TEST(IpcClientE2e, RequestOverTheFrameLimitIsNeverSent) {
  TestDaemon d;
  ASSERT_TRUE(d.start()) << d.log();
  ipc::method::Add add;
  add.name = "BIG";
  add.value_b64 = base::SecretString(std::string(1'100'000, 'A'));
  auto r = d.call(std::move(add));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IpcError::Kind::FrameTooLarge);
  // The daemon saw a connection that sent nothing, and still serves.
  EXPECT_TRUE(d.raw_request(R"({"method":"status"})"));
  EXPECT_EQ(d.stop(), 0);
}

TEST(IpcClientE2e, ResponseWithAnotherIdIsUnexpected) {
  FakeDaemon fake([](const std::string& req) {
    EXPECT_FALSE(request_id(req).empty());
    return frame(R"({"id":"11111111-1111-4111-8111-111111111111","status":"ok","result":{"kind":"ok","detail":null}})");
  });
  auto r = tresk::ipc::call_blocking(fake.path(), ipc::method::Status{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IpcError::Kind::UnexpectedResponse);
  EXPECT_EQ(r.error().message(), "unexpected response shape");
}

TEST(IpcClientE2e, ResponseOverTheFrameLimitIsRefusedUnread) {
  FakeDaemon fake([](const std::string&) {
    std::string head = frame("");
    head[1] = 0x10, head[3] = 0x01;  // announces 1,048,577 bytes, sends none
    return head;
  });
  auto r = tresk::ipc::call_blocking(fake.path(), ipc::method::Status{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IpcError::Kind::FrameTooLarge);
  EXPECT_EQ(r.error().message(), "frame too large: 1048577 bytes");
}

TEST(IpcClientE2e, DaemonOfAnotherUserIsRefused) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run treskd as another user (setpriv)";
  TestDaemon d;
  // The other user must own its HOME and socket directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(d.root())) {
    (void)::chown(entry.path().c_str(), 65534, 65534);
  }
  (void)::chown(d.root().c_str(), 65534, 65534);
  TestDaemon::Options as_nobody;
  as_nobody.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  ASSERT_TRUE(d.start({}, as_nobody)) << d.log();
  auto r = d.call(ipc::method::Status{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IpcError::Kind::Io);
  EXPECT_TRUE(r.error().is(tresk::ipc::IoErrc::foreign_peer)) << r.error().message();
  EXPECT_EQ(d.stop(), 0) << d.log();
}

}  // namespace
}  // namespace tresk::testing::e2e
