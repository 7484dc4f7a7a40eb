#include "tresk/base/io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tresk::base {
namespace {

std::atomic<int> g_interrupts{0};
void count_interrupt(int) { g_interrupts.fetch_add(1); }

// Restores a signal's disposition when the test ends.
class SignalAction {
 public:
  SignalAction(int signo, void (*handler)(int)) : signo_(signo) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write ends with EINTR or short
    ::sigaction(signo_, &action, &old_);
  }
  ~SignalAction() { ::sigaction(signo_, &old_, nullptr); }
  SignalAction(const SignalAction&) = delete;
  SignalAction& operator=(const SignalAction&) = delete;

 private:
  int signo_;
  struct sigaction old_ {};
};

// A text many times a pipe's buffer goes out whole and in order, while the
// reader drains it in small reads and interrupts the blocked writer with
// signals between them: written as one text, and as chunks (empty ones,
// more chunks than one gathering write takes, a chunk larger than the pipe).
TEST(WriteAll, WritesATextLargerThanThePipeWholeThroughShortAndInterruptedWrites) {
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const std::string_view all(text);
  std::vector<std::string_view> chunks{all.substr(0, 0), all.substr(0, 1)};
  for (std::size_t at = 1, n = 1; at < 200000; at += n, n = n * 3 % 5000 + 1) {
    chunks.push_back(all.substr(at, n));
    if (n % 4 == 0) chunks.push_back(all.substr(at + n, 0));
    if (at + n >= 200000) chunks.push_back(all.substr(at + n));
  }
  ASSERT_GT(chunks.size(), 64u);

  for (const bool in_chunks : {false, true}) {
    SCOPED_TRACE(in_chunks ? "chunks" : "one text");
    SignalAction on_usr1(SIGUSR1, count_interrupt);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> done{false};
    g_interrupts = 0;
    std::string got;
    std::thread reader([&] {
      char chunk[3000];
      for (int round = 0;; ++round) {
        if (!done.load() && round % 8 == 0) {
          // The first signal cuts a write short; the second, once the writer
          // is blocked again with nothing taken, makes its write fail with EINTR.
          ::pthread_kill(writer, SIGUSR1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (!done.load()) ::pthread_kill(writer, SIGUSR1);
        }
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
      }
    });
    const auto written = in_chunks ? write_all(fds[1], std::span<const std::string_view>(chunks)) : write_all(fds[1], text);
    done = true;
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_GT(g_interrupts.load(), 0);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
  }
}

TEST(WriteAll, ChunksThatAreAllEmptyWriteNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string_view none[] = {"", "", ""};
  EXPECT_TRUE(write_all(fds[1], std::span<const std::string_view>(none)));
  EXPECT_TRUE(write_all(fds[1], std::span<const std::string_view>()));
  ::close(fds[1]);
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
}

TEST(WriteAll, FailuresAreErrorValues) {
  // A pipe whose reader has gone: EPIPE, not a signal (the programs ignore
  // SIGPIPE where they write to pipes).
  {
    SignalAction ignore_pipe(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const auto written = write_all(fds[1], "lost");
    const std::string_view chunks[] = {"", "lost", "too"};
    const auto written_chunks = write_all(fds[1], std::span<const std::string_view>(chunks));
    ::close(fds[1]);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::error_code(EPIPE, std::system_category()));
    ASSERT_FALSE(written_chunks);
    EXPECT_EQ(written_chunks.error(), std::error_code(EPIPE, std::system_category()));
  }
  // A descriptor open only for reading.
  {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto written = write_all(fd, "x");
    ::close(fd);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::error_code(EBADF, std::system_category()));
  }
}

// A write that stops halfway tells how far it got, so that its writer can
// end or cut back what it left; the bytes it counts are the ones that
// went out. The first write of each case is short, the next one fails.
TEST(WriteAllCounted, AFailureAfterAShortWriteReportsTheBytesWritten) {
  std::string text(10000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);

  struct Case {
    const char* name;
    std::error_code error;
    std::size_t written;
    // Writes `text` through write_all_counted into some target and reads
    // back what reached it.
    std::function<std::expected<void, WriteFailure>(std::string& got)> run;
  };
  const Case cases[] = {
      {"a full pipe that does not block", std::error_code(EAGAIN, std::system_category()), 4096,
       [&](std::string& got) {
         int fds[2];
         if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
         if (::fcntl(fds[1], F_SETPIPE_SZ, 4096) != 4096) std::abort();
         auto r = write_all_counted(fds[1], text);
         ::close(fds[1]);
         char chunk[8192];
         for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
         ::close(fds[0]);
         return r;
       }},
      {"a file at the size limit", std::error_code(EFBIG, std::system_category()), 3000,
       [&](std::string& got) {
         char path[] = "/tmp/tresk-write-counted-XXXXXX";
         const int fd = ::mkstemp(path);
         if (fd < 0) std::abort();
         SignalAction ignore_xfsz(SIGXFSZ, SIG_IGN);
         struct rlimit old {};
         ::getrlimit(RLIMIT_FSIZE, &old);
         struct rlimit limit = old;
         limit.rlim_cur = 3000;
         ::setrlimit(RLIMIT_FSIZE, &limit);
         auto r = write_all_counted(fd, text);
         ::setrlimit(RLIMIT_FSIZE, &old);
         ::close(fd);
         std::ifstream in(path, std::ios::binary);
         got.assign(std::istreambuf_iterator<char>(in), {});
         ::unlink(path);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    const auto r = c.run(got);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error, c.error);
    EXPECT_EQ(r.error().written, c.written);
    EXPECT_EQ(got, text.substr(0, c.written));
  }
}

TEST(WriteAllCounted, AWholeWriteIsNoFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(write_all_counted(fds[1], "whole"));
  EXPECT_TRUE(write_all_counted(fds[1], ""));
  ::close(fds[1]);
  char buf[16];
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 5);
  ::close(fds[0]);
}

}  // namespace
}  // namespace tresk::base
