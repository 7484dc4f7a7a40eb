// The IPC client against a scripted daemon: the request it puts on the wire,
// every way a response can come back, the frame limits in both directions,
// and the checks made before anything is sent.
#include "tresk/ipc/client.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/ipc/listener.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::ipc {
namespace {

namespace wire = proto::ipc;
using Socket = asio::local::stream_protocol::socket;
using testing::run_coro;
using testing::TempDir;

std::string frame(std::string_view body) {
  const FrameHeader h = encode_frame_header(static_cast<std::uint32_t>(body.size()));
  return std::string(reinterpret_cast<const char*>(h.data()), h.size()) + std::string(body);
}

// The id of the request the daemon was sent ("" when it does not read).
std::string request_id(std::string_view request) {
  auto r = wire::read_request(request);
  return r ? r->id : std::string();
}

std::string answer(std::string_view request, wire::Outcome outcome) {
  return frame(wire::write_response(wire::Response{request_id(request), std::move(outcome)}).view());
}

// One connection of a scripted daemon: reads the request frame (or, with
// `whole_stream`, everything the client sends until it closes), records it,
// writes the raw bytes `reply` makes of it and closes.
struct Script {
  std::function<std::string(std::string_view request)> reply;
  bool whole_stream = false;
};

asio::awaitable<void> serve(Socket socket, Script script, std::string& seen) {
  std::error_code ec;
  if (script.whole_stream) {
    char buf[4096];
    for (;;) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      seen.append(buf, n);
    }
  } else {
    auto body = co_await async_read_frame(socket);
    if (body) seen.assign(base::as_view(*body));
  }
  if (script.reply) {
    const std::string out = script.reply(seen);
    co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  }
  socket.close();
}

class ClientCallTest : public ::testing::Test {
 protected:
  // Runs one call over a socket pair against `script`; `seen` gets what the
  // daemon received.
  std::expected<wire::ResponseBody, IpcError> call(wire::Method method, Script script) {
    Socket client(io), daemon(io);
    asio::local::connect_pair(client, daemon);
    asio::co_spawn(io, serve(std::move(daemon), std::move(script), seen), asio::detached);
    return run_coro(io, [&]() -> asio::awaitable<std::expected<wire::ResponseBody, IpcError>> {
      auto r = co_await call_impl(client, std::move(method));
      client.close();  // lets a daemon that reads to the end of the stream finish
      co_return r;
    }());
  }

  std::expected<wire::ResponseBody, IpcError> reply_with(std::function<std::string(std::string_view)> reply) {
    return call(wire::method::Status{}, Script{std::move(reply)});
  }

  asio::io_context io;
  std::string seen;
};

TEST_F(ClientCallTest, StatusAnswerAndTheRequestOnTheWire) {
  auto r = reply_with([](std::string_view req) { return answer(req, wire::result::Status{13, true, "/v"}); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<wire::result::Status>(*r), (wire::result::Status{13, true, "/v"}));

  // One compact line: a fresh v4 id, version 13, the method object last.
  ASSERT_EQ(seen.size(), 96u) << seen;
  const std::string id = seen.substr(7, 36);
  EXPECT_TRUE(base::is_uuid_v4(id)) << id;
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(seen, R"({"id":")" + id + R"(","protocol_version":13,"method":{"method":"status"}})");

  // A second call draws another id.
  const std::string first = seen;
  seen.clear();
  ASSERT_TRUE(reply_with([](std::string_view req) { return answer(req, wire::result::Ok{}); }));
  EXPECT_NE(seen.substr(7, 36), id);
}

// Ids are drawn in blocks: across a block's end, and in a child forked with
// part of a block undrawn, no id is ever handed out twice.
TEST(RequestIdTest, FreshAcrossBlocksAndForks) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(new_request_id());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string out;
    for (int i = 0; i < 40; ++i) out += new_request_id();
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::string from_child;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) from_child.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(from_child.size(), 40u * 36);
  for (std::size_t i = 0; i < from_child.size(); i += 36) ids.push_back(from_child.substr(i, 36));
  for (int i = 0; i < 40; ++i) ids.push_back(new_request_id());
  for (const auto& id : ids) EXPECT_TRUE(base::is_uuid_v4(id)) << id;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// A non-dumpable caller is made dumpable for the daemon's peer check and
// closes that window in `before_reply`: it must run after the daemon has the
// whole request and before a byte of the answer is read.
TEST_F(ClientCallTest, BeforeReplyRunsWhenTheAnswerWaitsUnread) {
  Socket client(io), daemon(io);
  asio::local::connect_pair(client, daemon);
  Script script{[](std::string_view req) { return answer(req, wire::result::Status{13, true, "/v"}); }};
  asio::co_spawn(io, serve(std::move(daemon), std::move(script), seen), asio::detached);
  int calls = 0;
  std::string seen_then;
  std::size_t waiting = 0;
  auto r = run_coro(io, [&]() -> asio::awaitable<std::expected<wire::ResponseBody, IpcError>> {
    auto out = co_await call_impl(client, wire::method::Status{}, [&] {
      ++calls;
      seen_then = seen;
      waiting = client.available();
    });
    client.close();
    co_return out;
  }());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_then, seen);
  EXPECT_FALSE(seen_then.empty());
  EXPECT_GT(waiting, 0u);
}

TEST_F(ClientCallTest, DaemonErrorsCarryTheirCode) {
  auto r = reply_with([](std::string_view req) { return answer(req, wire::err(wire::ErrorCode::NotFound, "x")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IpcError::Kind::Daemon);
  EXPECT_EQ(r.error().daemon_code(), wire::ErrorCode::NotFound);
  EXPECT_EQ(r.error().message(), "daemon error [NotFound]: x");
  const auto chained = base::Error::from(r.error()).context("resolving API_KEY");
  EXPECT_EQ(daemon_code(chained), wire::ErrorCode::NotFound);

  auto locked = reply_with([](std::string_view req) { return answer(req, wire::err(wire::ErrorCode::Locked, "vault is locked")); });
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().daemon_code(), wire::ErrorCode::Locked);
}

TEST_F(ClientCallTest, AResponseToAnotherRequestIsUnexpected) {
  const std::vector<std::function<std::string(std::string_view)>> replies = {
      // The daemon's answer to a request it could not read carries an empty id.
      [](std::string_view) { return frame(R"({"id":"","status":"err","code":"bad_request","message":"invalid request json"})"); },
      [](std::string_view req) {
        std::string id = request_id(req);
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return frame(wire::write_response(wire::Response{id, wire::result::Ok{}}).view());
      },
      [](std::string_view req) { return frame(wire::write_response(wire::Response{request_id(req) + " ", wire::result::Ok{}}).view()); },
  };
  for (const auto& reply : replies) {
    auto r = reply_with(reply);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IpcError::Kind::UnexpectedResponse);
    EXPECT_EQ(r.error().message(), "unexpected response shape");
  }
}

TEST_F(ClientCallTest, MalformedResponsesAreJsonErrors) {
  struct Case {
    std::function<std::string(std::string_view)> reply;
    JsonCategory category;
    std::string message;
  };
  auto ok_with_tail = [](std::string tail) {
    return [tail](std::string_view req) {
      return frame(std::string(wire::write_response(wire::Response{request_id(req), wire::result::Ok{}}).view()) + tail);
    };
  };
  const Case cases[] = {
      {[](std::string_view) { return frame(""); }, JsonCategory::Eof, "json: EOF while parsing a value at line 1 column 0"},
      {ok_with_tail(" x"), JsonCategory::Syntax, "json: trailing characters at line 1 column 98"},
      {[](std::string_view) { return frame("[1]"); }, JsonCategory::Data,
       "json: invalid type: sequence, expected struct Response at line 1 column 3"},
      {[](std::string_view req) {
         return frame(R"({"id":")" + request_id(req) + R"(","status":"ok",)" + "\n" + R"("result":{"kind":"ok","detail":1}})");
       },
       JsonCategory::Data, "json: invalid type: integer `1`, expected a string at line 2 column 34"},
      // No id at all: a reading fault, not a daemon error.
      {[](std::string_view) { return frame(R"({"status":"err","code":"locked","message":"m"})"); }, JsonCategory::Data,
       "json: missing field `id` at line 1 column 46"},
  };
  for (const Case& c : cases) {
    auto r = reply_with(c.reply);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), IpcError::Kind::Json) << r.error().message();
    const auto& json = std::get<IpcError::Json>(r.error().value());
    EXPECT_EQ(json.category, c.category) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Spaces, tabs and line ends around the object are fine.
  auto padded = reply_with(ok_with_tail(" \t\r\n"));
  EXPECT_TRUE(padded) << padded.error().message();
}

TEST_F(ClientCallTest, RequestFrameLimit) {
  // A value that makes the request body exactly `size` bytes.
  auto update_of = [](std::size_t size) {
    const std::string fixed(wire::write_request(std::string(36, 'a'), wire::method::Update{"A", {}}).view());
    return wire::method::Update{"A", base::SecretString(std::string(size - fixed.size(), 'v'))};
  };
  auto fits = call(update_of(kMaxFrameBytes), Script{[](std::string_view req) { return answer(req, wire::result::Ok{}); }});
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(seen.size(), kMaxFrameBytes);

  seen.clear();
  auto too_large = call(update_of(kMaxFrameBytes + 1), Script{nullptr, /*whole_stream=*/true});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "frame too large: 1048577 bytes");
  EXPECT_EQ(seen, "");  // not even the length
}

TEST_F(ClientCallTest, ResponseFrameLimitAndTruncation) {
  auto header = [](std::uint32_t n) {
    const FrameHeader h = encode_frame_header(n);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
  };
  auto large = reply_with([&](std::string_view) { return header(1'048'577) + "{}"; });
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message(), "frame too large: 1048577 bytes");

  auto half_header = reply_with([&](std::string_view) { return header(10).substr(0, 2); });
  ASSERT_FALSE(half_header);
  EXPECT_TRUE(half_header.error().is(IoErrc::early_eof)) << half_header.error().message();

  auto short_body = reply_with([&](std::string_view) { return header(10) + std::string(9, ' '); });
  ASSERT_FALSE(short_body);
  EXPECT_TRUE(short_body.error().is(IoErrc::early_eof)) << short_body.error().message();

  auto nothing = reply_with([](std::string_view) { return std::string(); });
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().is(IoErrc::early_eof));
}

TEST_F(ClientCallTest, ValuesComeBackAsSent) {
  auto r = call(wire::method::Resolve{"API_KEY", wire::CallerRole::Exec, "s", std::nullopt},
                Script{[](std::string_view req) {
                  return answer(req, wire::result::Resolved{base::SecretString("c2VjcmV0"), 30, 1700000030});
                }});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<wire::result::Resolved>(*r).value_b64, base::SecretString("c2VjcmV0"));
  EXPECT_EQ(seen.substr(seen.find(R"("method":{)")),
            R"("method":{"method":"resolve","name":"API_KEY","role":"exec","session_id":"s"}})");
}

// ---------------------------------------------------------------------------
// Through a socket file: connecting and the checks made first.

// A daemon for the blocking calls: a listener on `at` and a thread of its own
// that runs `body` on it for at most 20 s; connections the body keeps live
// as long as the daemon. join() (or the destructor) waits for the thread.
class DaemonThread {
 public:
  using Body = std::function<asio::awaitable<void>(UnixIpcListener&, std::vector<Socket>& kept)>;

  DaemonThread(const std::string& at, Body body) : body_(std::move(body)) {
    auto bound = UnixIpcListener::bind(io_.get_executor(), at);
    EXPECT_TRUE(bound) << at;
    if (!bound) return;
    listener_.emplace(std::move(*bound));
    asio::co_spawn(io_, [this]() -> asio::awaitable<void> { co_await body_(*listener_, kept_); }, asio::detached);
    thread_ = std::thread([this] { io_.run_for(std::chrono::seconds(20)); });
  }
  DaemonThread(const DaemonThread&) = delete;
  DaemonThread& operator=(const DaemonThread&) = delete;
  ~DaemonThread() { join(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  asio::io_context io_;
  std::vector<Socket> kept_;
  Body body_;
  std::optional<UnixIpcListener> listener_;
  std::thread thread_;
};

// Accepts one connection and serves it with `script`.
DaemonThread::Body serving(Script script, std::string& seen) {
  return [script = std::move(script), &seen](UnixIpcListener& listener, std::vector<Socket>&) -> asio::awaitable<void> {
    auto socket = co_await listener.accept();
    if (socket) co_await serve(std::move(*socket), script, seen);
  };
}

// Accepts `count` connections and keeps them open without a word.
DaemonThread::Body holding(int count = 1) {
  return [count](UnixIpcListener& listener, std::vector<Socket>& kept) -> asio::awaitable<void> {
    for (int i = 0; i < count; ++i) {
      auto socket = co_await listener.accept();
      if (socket) kept.push_back(std::move(*socket));
    }
  };
}

class ClientConnectCallTest : public ::testing::Test {
 protected:
  asio::io_context io;
  TempDir tmp;
  std::string path = (tmp / "tresk.sock").string();
};

TEST_F(ClientConnectCallTest, ConnectsAndCalls) {
  auto listener = UnixIpcListener::bind(io.get_executor(), path);
  ASSERT_TRUE(listener) << listener.error().message();
  std::string seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await listener->accept();
        if (socket) co_await serve(std::move(*socket), Script{[](std::string_view req) { return answer(req, wire::result::Ok{}); }}, seen);
      },
      asio::detached);
  auto r = run_coro(io, [&]() -> asio::awaitable<std::expected<wire::ResponseBody, IpcError>> {
    auto client = co_await Client::connect(io.get_executor(), path);
    if (!client) co_return std::unexpected(client.error());
    co_return co_await client->call(wire::method::Lock{});
  }());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(std::holds_alternative<wire::result::Ok>(*r));
  EXPECT_NE(seen.find(R"("method":{"method":"lock"})"), std::string::npos);
}

TEST_F(ClientConnectCallTest, RefusesAddressesBeforeMakingASocket) {
  const std::string bad[] = {
      std::string("\0tresk-abstract", 15),
      "/" + std::string(107, 'x'),  // 108 bytes
      "",
  };
  for (const auto& p : bad) {
    auto r = run_coro(io, Client::connect(io.get_executor(), p));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(IoErrc::invalid_input)) << r.error().message();
  }
  auto abstract = run_coro(io, Client::connect(io.get_executor(), bad[0]));
  EXPECT_EQ(abstract.error().message(),
            "io: abstract socket names are refused: any local user can bind one; give the path of a socket file");
  auto missing = run_coro(io, Client::connect(io.get_executor(), path));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);
}

// A listener whose process runs as another user. As root, a child binds the
// socket, drops to `nobody` and listens, so the kernel records that uid;
// otherwise the client is told to expect another uid than ours.
TEST_F(ClientConnectCallTest, RefusesADaemonOfAnotherUser) {
  ClientOptions options;
  pid_t child = -1;
  std::optional<UnixIpcListener> listener;
  if (::geteuid() == 0) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), path.size());
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  } else {
    listener.emplace(*UnixIpcListener::bind(io.get_executor(), path));
    options.uid = ::getuid() + 1;
  }
  auto r = run_coro(io, Client::connect(io.get_executor(), path, options));
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(IoErrc::foreign_peer)) << r.error().message();
  EXPECT_NE(r.error().message().find("runs as uid"), std::string::npos) << r.error().message();
}

TEST_F(ClientConnectCallTest, TrustsADaemonRunByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a listener running as root";
  auto listener = UnixIpcListener::bind(io.get_executor(), path);
  ASSERT_TRUE(listener);
  auto r = run_coro(io, Client::connect(io.get_executor(), path, ClientOptions{.uid = 1000}));
  EXPECT_TRUE(r) << r.error().message();
}

TEST_F(ClientConnectCallTest, BlockingCallForOneShotPrograms) {
  std::string seen;
  DaemonThread daemon(path, serving(Script{[](std::string_view req) {
                                      return answer(req, wire::err(wire::ErrorCode::Locked, "vault is locked"));
                                    }},
                                    seen));
  auto r = call_blocking(path, wire::method::Unlock{base::SecretString("pw")});
  daemon.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().daemon_code(), wire::ErrorCode::Locked);
  EXPECT_NE(seen.find(R"("method":{"method":"unlock","passphrase":"pw"})"), std::string::npos);

  auto missing = call_blocking((tmp / "gone.sock").string(), wire::method::Status{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);
}

// The blocking call moves frames larger than a socket buffer both ways, in
// as many reads and writes as the kernel needs, and reports each fault of the
// reply as the asynchronous call does.
TEST_F(ClientConnectCallTest, BlockingCallMovesWholeFramesAndReportsTheirFaults) {
  int round = 0;
  auto blocking = [&](wire::Method method, Script script, std::string& seen) {
    const std::string at = (tmp / ("f" + std::to_string(round++) + ".sock")).string();
    DaemonThread daemon(at, serving(std::move(script), seen));
    auto r = call_blocking(at, std::move(method), ClientOptions{.timeout = std::chrono::seconds(20)});
    daemon.join();
    return r;
  };
  auto header = [](std::uint32_t n) {
    const FrameHeader h = encode_frame_header(n);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
  };
  const std::string big(900'000, 'v');

  std::string seen;
  auto sent = blocking(wire::method::Update{"A", base::SecretString(big)},
                       Script{[](std::string_view req) { return answer(req, wire::result::Ok{}); }}, seen);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_NE(seen.find(big), std::string::npos);

  seen.clear();
  auto received = blocking(wire::method::Status{}, Script{[&](std::string_view req) {
                             return answer(req, wire::result::Resolved{base::SecretString(big), std::nullopt, std::nullopt});
                           }},
                           seen);
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(std::get<wire::result::Resolved>(*received).value_b64, base::SecretString(big));

  seen.clear();
  auto too_large = blocking(wire::method::Update{"A", base::SecretString(std::string(kMaxFrameBytes, 'v'))},
                            Script{nullptr, /*whole_stream=*/true}, seen);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind(), IpcError::Kind::FrameTooLarge);
  EXPECT_EQ(seen, "");

  const struct {
    std::function<std::string(std::string_view)> reply;
    std::string message;
  } faults[] = {
      {[&](std::string_view) { return header(1'048'577) + "{}"; }, "frame too large: 1048577 bytes"},
      {[&](std::string_view) { return header(10).substr(0, 2); }, "io: early eof"},
      {[&](std::string_view) { return header(10) + std::string(9, ' '); }, "io: early eof"},
      {[](std::string_view) { return std::string(); }, "io: early eof"},
      {[](std::string_view) { return frame(wire::write_response(wire::Response{"other", wire::result::Ok{}}).view()); },
       IpcError::unexpected_response().message()},
  };
  for (const auto& fault : faults) {
    auto r = blocking(wire::method::Status{}, Script{fault.reply}, seen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fault.message);
  }
}

// A daemon that accepts and never answers must not hold a one-shot program:
// the bound passes, the call fails as timed out, and an answered call within
// the bound is unaffected by it.
TEST_F(ClientConnectCallTest, BlockingCallGivesUpAfterItsTimeLimit) {
  DaemonThread daemon(path, holding());
  auto r = call_blocking(path, wire::method::Status{}, ClientOptions{.timeout = std::chrono::milliseconds(200)});
  daemon.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_code(), std::errc::timed_out);
  EXPECT_EQ(r.error().message(), "io: no answer from the daemon within 200 ms");

  std::string seen;
  DaemonThread second((tmp / "b.sock").string(),
                      serving(Script{[](std::string_view req) { return answer(req, wire::result::Ok{}); }}, seen));
  auto ok = call_blocking((tmp / "b.sock").string(), wire::method::Lock{}, ClientOptions{.timeout = std::chrono::seconds(30)});
  second.join();
  EXPECT_TRUE(ok) << ok.error().message();
}

// A listener whose backlog is full: the blocking call waits for room, within
// its bound when it has one, and goes on once the daemon takes connections.
TEST_F(ClientConnectCallTest, BlockingCallWaitsOnAFullBacklog) {
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 0), 0);
  std::vector<int> fillers;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
    ASSERT_LT(fillers.size(), 64u);
  }

  auto bounded = call_blocking(path, wire::method::Status{}, ClientOptions{.timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().message(), "io: no answer from the daemon within 300 ms");

  // The daemon takes its queue a little later: the waiting call is the last
  // in it and is answered.
  std::thread daemon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<int> taken;
    // A call that never comes must fail the test, not hang it.
    for (std::size_t i = 0; i <= fillers.size(); ++i) {
      pollfd p{listening, POLLIN, 0};
      if (::poll(&p, 1, 20'000) != 1) break;
      taken.push_back(::accept(listening, nullptr, nullptr));
    }
    const int conn = taken.size() == fillers.size() + 1 ? taken.back() : -1;
    FrameHeader header{};
    std::string request;
    if (conn >= 0 && ::recv(conn, header.data(), header.size(), MSG_WAITALL) == 4) {
      request.resize(decode_frame_header(header));
      if (::recv(conn, request.data(), request.size(), MSG_WAITALL) != static_cast<ssize_t>(request.size())) request.clear();
    }
    const std::string out = answer(request, wire::result::Status{13, false, "/v"});
    if (conn >= 0) (void)::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
    for (int fd : taken) ::close(fd);
  });
  auto waited = call_blocking(path, wire::method::Status{});
  daemon.join();
  for (int fd : fillers) ::close(fd);
  ::close(listening);
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_EQ(std::get<wire::result::Status>(*waited), (wire::result::Status{13, false, "/v"}));
}

// While the blocking call waits on the daemon, a watched descriptor is
// served: its owner may go on waiting, stop watching it (a hung-up pipe
// would wake every poll), or drop the call. A process made non-dumpable is
// dumpable while it waits unless the caller keeps it as it is.
TEST_F(ClientConnectCallTest, BlockingCallServesAWatchedDescriptorWhileItWaits) {
  DaemonThread daemon(path, holding(2));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
  std::vector<int> dumpable;
  std::string seen;
  ClientOptions options{.timeout = std::chrono::seconds(20)};
  options.watch_fd = pipe_fds[0];
  options.on_watch = [&] {
    char c = 0;
    if (::read(pipe_fds[0], &c, 1) != 1) return ClientOptions::Watch::Unwatch;
    seen.push_back(c);
    dumpable.push_back(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    if (c == 'a') {
      EXPECT_EQ(::write(pipe_fds[1], "b", 1), 1);
      return ClientOptions::Watch::Continue;
    }
    return ClientOptions::Watch::Drop;
  };
  ASSERT_EQ(::write(pipe_fds[1], "a", 1), 1);
  auto dropped = call_blocking(path, wire::method::Status{}, options);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().io_code(), std::errc::operation_canceled);
  EXPECT_EQ(seen, "ab");

  // Hung up: watched once, then the call waits on the daemon alone until
  // its bound.
  ::close(pipe_fds[1]);
  int hangups = 0;
  options.peer_check_window = false;
  options.on_watch = [&] {
    ++hangups;
    dumpable.push_back(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    char c = 0;
    EXPECT_EQ(::read(pipe_fds[0], &c, 1), 0);
    return ClientOptions::Watch::Unwatch;
  };
  options.timeout = std::chrono::milliseconds(300);
  auto timed_out = call_blocking(path, wire::method::Status{}, options);
  daemon.join();
  ::close(pipe_fds[0]);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().io_code(), std::errc::timed_out);
  EXPECT_EQ(hangups, 1);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  EXPECT_EQ(dumpable, (std::vector<int>{1, 1, 0}));
}

}  // namespace
}  // namespace tresk::ipc
