#include "tresk/ipc/frame.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>

#include <asio/local/connect_pair.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include "test_support.hpp"

// Records the largest single allocation while armed, so a test can show that
// refusing a frame allocated nothing of the announced size.
namespace {
std::atomic<bool> g_track{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

// g++ can't see that these replacements pair with each other.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (g_track.load(std::memory_order_relaxed)) {
    std::size_t prev = g_largest.load(std::memory_order_relaxed);
    while (size > prev && !g_largest.compare_exchange_weak(prev, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tresk::ipc {
namespace {

using Socket = asio::local::stream_protocol::socket;
using base::SecretBytes;
using testing::run_coro;

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() : a(io), b(io) { asio::local::connect_pair(a, b); }

  // Writes raw bytes from one end, blocking.
  void raw_write(Socket& s, const std::string& bytes) {
    asio::write(s, asio::buffer(bytes));
  }
  std::expected<base::SecretBuffer, IpcError> read_async(Socket& s) {
    return run_coro(io, async_read_frame(s));
  }

  asio::io_context io;
  Socket a;
  Socket b;
};

SecretBytes filled(std::size_t n, std::uint8_t seed = 0) {
  SecretBytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return v;
}

TEST_F(FrameTest, HeaderIsFourBytesBigEndian) {
  EXPECT_EQ(encode_frame_header(0x01020304), (FrameHeader{1, 2, 3, 4}));
  EXPECT_EQ(decode_frame_header({0xff, 0, 0, 1}), 0xff000001u);
  ASSERT_TRUE(write_frame(a, base::to_secret_bytes("abc")));
  std::string wire(7, '\0');
  asio::read(b, asio::buffer(wire));
  EXPECT_EQ(wire, std::string("\0\0\0\3abc", 7));
}

TEST_F(FrameTest, RoundTripAsyncAndBlocking) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
    SCOPED_TRACE(n);
    auto w = run_coro(io, async_write_frame(a, filled(n, 7)));
    ASSERT_TRUE(w) << w.error().message();
    auto r = read_async(b);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(base::as_view(*r), base::as_view(filled(n, 7)));

    ASSERT_TRUE(write_frame(b, filled(n, 9)));
    auto sr = read_frame(a);
    ASSERT_TRUE(sr) << sr.error().message();
    EXPECT_EQ(*sr, filled(n, 9));
  }
}

TEST_F(FrameTest, SecretStringBodyIsSentAsIs) {
  ASSERT_TRUE(run_coro(io, async_write_frame(a, base::SecretString(std::string_view("{\"id\":\"\"}")))));
  auto r = read_async(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(base::as_view(*r), "{\"id\":\"\"}");
}

TEST_F(FrameTest, LimitIsExactlyOneMebibyteBothWays) {
  // The socket buffer is far smaller than a full frame, so both ends run at once.
  std::optional<std::expected<base::SecretBuffer, IpcError>> got;
  asio::co_spawn(io, async_read_frame(b), [&](std::exception_ptr, std::expected<base::SecretBuffer, IpcError> r) {
    got.emplace(std::move(r));
  });
  auto w = run_coro(io, async_write_frame(a, filled(kMaxFrameBytes, 3)));
  ASSERT_TRUE(w) << w.error().message();
  io.restart();
  io.run_for(std::chrono::seconds(20));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(*got) << (*got).error().message();
  EXPECT_EQ(base::as_view(**got), base::as_view(filled(kMaxFrameBytes, 3)));

  // One byte more is refused before anything reaches the wire.
  auto over = run_coro(io, async_write_frame(a, filled(kMaxFrameBytes + 1)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), IpcError::Kind::FrameTooLarge);
  EXPECT_EQ(over.error().message(), "frame too large: 1048577 bytes");
  auto sync_over = write_frame(a, std::span<const std::uint8_t>(filled(kMaxFrameBytes + 1)));
  ASSERT_FALSE(sync_over);
  EXPECT_EQ(sync_over.error().kind(), IpcError::Kind::FrameTooLarge);
  a.close();
  std::error_code ec;
  std::uint8_t byte;
  EXPECT_EQ(asio::read(b, asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(FrameTest, OversizedPrefixIsRefusedWithoutReadingOrAllocatingTheBody) {
  for (std::uint32_t announced : {std::uint32_t{kMaxFrameBytes + 1}, std::uint32_t{0xffffffff}}) {
    SCOPED_TRACE(announced);
    const auto h = encode_frame_header(announced);
    // The writer stays open with more bytes queued: a reader that went on to
    // the body would consume them (or wait forever).
    raw_write(a, std::string(h.begin(), h.end()) + "tail");
    g_largest = 0;
    g_track = true;
    auto r = read_async(b);
    g_track = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IpcError::Kind::FrameTooLarge);
    EXPECT_EQ(std::get<IpcError::FrameTooLarge>(r.error().value()).length, announced);
    EXPECT_LT(g_largest.load(), std::size_t{64 * 1024});
    std::string tail(4, '\0');
    asio::read(b, asio::buffer(tail));
    EXPECT_EQ(tail, "tail");
  }
  // The blocking reader follows the same rule.
  const auto h = encode_frame_header(kMaxFrameBytes + 1);
  raw_write(a, std::string(h.begin(), h.end()));
  auto r = read_frame(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IpcError::Kind::FrameTooLarge);
}

TEST_F(FrameTest, StreamEndingInsideAFrameIsEarlyEof) {
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"half a header", std::string("\0\0", 2)},
      {"body one short", std::string("\0\0\0\x05" "abcd", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Socket w(io), r(io);
    asio::local::connect_pair(w, r);
    if (!c.sent.empty()) raw_write(w, c.sent);
    w.close();
    auto got = read_async(r);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(IoErrc::early_eof));
    EXPECT_EQ(got.error().message(), "io: early eof");
  }
  Socket w(io), r(io);
  asio::local::connect_pair(w, r);
  raw_write(w, std::string("\0\0\0\x05" "ab", 6));
  w.close();
  auto got = read_frame(r);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(IoErrc::early_eof));
}

// What the socket holds at once is taken first; the rest comes through the
// event loop, wherever the frame was cut.
TEST_F(FrameTest, AFrameThatArrivesInPiecesIsReadWhole) {
  const std::string wire = std::string("\0\0\0\x06", 4) + "abcdef";
  for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{7}}) {
    SCOPED_TRACE(cut);
    Socket w(io), r(io);
    asio::local::connect_pair(w, r);
    if (cut != 0) raw_write(w, wire.substr(0, cut));
    // The rest only once the reader has taken what was there and waits.
    auto rest = [&]() -> asio::awaitable<void> {
      co_await asio::post(io, asio::use_awaitable);
      raw_write(w, wire.substr(cut));
    };
    asio::co_spawn(io, rest(), [](std::exception_ptr) {});
    auto got = read_async(r);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(base::as_view(*got), "abcdef");
  }
}

// The read in two halves, cut anywhere: what is there at once says whether
// the frame is whole, and the rest completes it byte for byte.
TEST_F(FrameTest, AFrameReadNowThenFinishedIsTheWholeFrame) {
  const std::string wire = std::string("\0\0\0\x06", 4) + "abcdef";
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    Socket w(io), r(io);
    asio::local::connect_pair(w, r);
    if (cut != 0) raw_write(w, wire.substr(0, cut));
    PartialFrame partial;
    auto now = read_frame_now(r.native_handle(), partial);
    ASSERT_TRUE(now) << now.error().message();
    EXPECT_EQ(*now, cut == wire.size());
    if (cut < wire.size()) raw_write(w, wire.substr(cut));
    auto got = run_coro(io, async_read_frame_rest(r, partial));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(base::as_view(*got), "abcdef");
  }
  // An empty body is whole as soon as its header is.
  PartialFrame empty;
  raw_write(a, std::string(4, '\0'));
  auto now = read_frame_now(b.native_handle(), empty);
  ASSERT_TRUE(now);
  EXPECT_TRUE(*now);
  EXPECT_EQ(empty.body.size(), 0u);
}

// Whole frames of every size around what the first read takes with the
// header, some followed by bytes of no frame, all in the socket before the
// read: each body comes out whole and exact at once.
TEST_F(FrameTest, AFrameWrittenInOneGoIsReadExactlyWhateverItsSize) {
  for (const std::size_t size : {0u, 1u, 6u, 1023u, 1024u, 1025u, 5000u, 70000u}) {
    for (const bool trailing : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << (trailing ? " with trailing bytes" : ""));
      Socket w(io), r(io);
      asio::local::connect_pair(w, r);
      std::string body(size, '\0');
      for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
      const auto h = encode_frame_header(static_cast<std::uint32_t>(size));
      std::string wire = std::string(h.begin(), h.end()) + body;
      if (trailing) wire += std::string("\0\0\0\x02zz", 6);
      raw_write(w, wire);
      PartialFrame partial;
      auto now = read_frame_now(r.native_handle(), partial);
      ASSERT_TRUE(now) << now.error().message();
      ASSERT_TRUE(*now);
      EXPECT_EQ(base::as_view(partial.body), body);
    }
  }
}

TEST_F(FrameTest, AFrameReadNowRefusesAsTheWholeReadDoes) {
  // An oversized length: refused with nothing of its size allocated.
  {
    Socket w(io), r(io);
    asio::local::connect_pair(w, r);
    const auto h = encode_frame_header(kMaxFrameBytes + 1);
    raw_write(w, std::string(h.begin(), h.end()));
    PartialFrame partial;
    g_largest = 0;
    g_track = true;
    auto now = read_frame_now(r.native_handle(), partial);
    g_track = false;
    ASSERT_FALSE(now);
    EXPECT_EQ(std::get<IpcError::FrameTooLarge>(now.error().value()).length, kMaxFrameBytes + 1);
    EXPECT_LT(g_largest.load(), std::size_t{4096});
  }
  // A stream that ends inside the frame, seen at once or only later.
  for (bool ended_first : {true, false}) {
    SCOPED_TRACE(ended_first);
    Socket w(io), r(io);
    asio::local::connect_pair(w, r);
    raw_write(w, std::string("\0\0\0\x05" "ab", 6));
    if (ended_first) w.close();
    PartialFrame partial;
    auto now = read_frame_now(r.native_handle(), partial);
    if (ended_first) {
      ASSERT_FALSE(now);
      EXPECT_TRUE(now.error().is(IoErrc::early_eof));
      continue;
    }
    ASSERT_TRUE(now);
    EXPECT_FALSE(*now);
    w.close();
    auto got = run_coro(io, async_read_frame_rest(r, partial));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(IoErrc::early_eof));
  }
}

// What the socket does not take at once is written by the rest; the reader
// gets one frame either way.
TEST_F(FrameTest, AFrameWrittenNowThenFinishedArrivesWhole) {
  const SecretBytes small = filled(300, 7);
  auto sent = write_frame_now(a.native_handle(), small);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(*sent, 4 + small.size());
  auto got = read_frame(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, small);

  // More than the socket buffer holds: the rest goes once the reader reads.
  const SecretBytes big = filled(kMaxFrameBytes, 3);
  auto part = write_frame_now(a.native_handle(), big);
  ASSERT_TRUE(part) << part.error().message();
  ASSERT_LT(*part, 4 + big.size());
  std::expected<SecretBytes, IpcError> read = std::unexpected(IpcError::frame_too_large(0));
  std::thread reader([&] { read = read_frame(b); });
  auto rest = run_coro(io, async_write_frame_rest(a, big, *part));
  reader.join();
  ASSERT_TRUE(rest) << rest.error().message();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, big);

  // Over the limit: nothing sent.
  const SecretBytes over(kMaxFrameBytes + 1);
  auto refused = write_frame_now(a.native_handle(), over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IpcError::Kind::FrameTooLarge);
  EXPECT_EQ(b.available(), 0u);
}

TEST_F(FrameTest, AStreamThatIsNotASocketCarriesFramesToo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  asio::posix::stream_descriptor in(io, fds[0]), out(io, fds[1]);
  auto w = run_coro(io, async_write_frame(out, filled(300, 5)));
  ASSERT_TRUE(w) << w.error().message();
  auto r = run_coro(io, async_read_frame(in));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(base::as_view(*r), base::as_view(filled(300, 5)));
}

TEST_F(FrameTest, ExchangeSendsOneFrameAndReadsOne) {
  std::string wire;
  auto daemon = [&]() -> asio::awaitable<void> {
    auto request = co_await async_read_frame(b);
    if (!request) co_return;
    wire = std::string(base::as_view(*request));
    co_await async_write_frame(b, base::to_secret_bytes("{\"id\":\"1\",\"status\":\"ok\"}"));
  };
  asio::co_spawn(io, daemon(), [](std::exception_ptr) {});
  auto response = run_coro(io, async_exchange(a, base::SecretString(std::string_view("{\"id\":\"1\"}"))));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(wire, "{\"id\":\"1\"}");
  EXPECT_EQ(base::as_view(*response), "{\"id\":\"1\",\"status\":\"ok\"}");
}

TEST_F(FrameTest, ExchangeStopsAtEitherLimit) {
  // An oversized request: the daemon sees no byte at all.
  base::SecretString big(kMaxFrameBytes + 1, 'x');
  auto r = run_coro(io, async_exchange(a, std::move(big)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "frame too large: 1048577 bytes");
  EXPECT_EQ(b.available(), 0u);

  // An oversized response length: refused without waiting for its body.
  auto daemon = [&]() -> asio::awaitable<void> {
    auto request = co_await async_read_frame(b);
    const auto h = encode_frame_header(kMaxFrameBytes + 1);
    co_await asio::async_write(b, asio::buffer(h), asio::use_awaitable);
  };
  asio::co_spawn(io, daemon(), [](std::exception_ptr) {});
  auto over = run_coro(io, async_exchange(a, base::SecretString(std::string_view("{}"))));
  ASSERT_FALSE(over);
  EXPECT_EQ(std::get<IpcError::FrameTooLarge>(over.error().value()).length, kMaxFrameBytes + 1);

  // A daemon that closes without answering.
  auto silent = [&]() -> asio::awaitable<void> {
    auto request = co_await async_read_frame(b);
    b.close();
  };
  asio::co_spawn(io, silent(), [](std::exception_ptr) {});
  auto closed = run_coro(io, async_exchange(a, base::SecretString(std::string_view("{}"))));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is(IoErrc::early_eof));
}

TEST_F(FrameTest, WriteToAClosedPeerIsAnIoError) {
  b.close();
  auto w = run_coro(io, async_write_frame(a, filled(100)));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), IpcError::Kind::Io);
  EXPECT_EQ(w.error().io_code(), std::errc::broken_pipe);
}

}  // namespace
}  // namespace tresk::ipc
