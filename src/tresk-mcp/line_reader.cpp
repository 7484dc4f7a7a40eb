#include "tresk/mcp/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tresk/base/secret.hpp"

namespace tresk::mcp {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// What an oversized line keeps: enough for the members that lead a request.
constexpr std::size_t kOversizedPrefix = 64 * 1024;

void wipe(std::string& s) { base::secure_zero(s.data(), s.capacity()); }

}  // namespace

LineReader::~LineReader() { wipe(buf_); }

void LineReader::append(const char* data, std::size_t n) {
  if (buf_.size() + n > buf_.capacity()) {
    // Grown by hand, so that the old storage is zeroed before it is freed.
    std::string bigger;
    bigger.reserve(std::max(buf_.capacity() * 2, buf_.size() + n));
    bigger.append(buf_);
    wipe(buf_);
    buf_.swap(bigger);
  }
  buf_.append(data, n);
}

void LineReader::consume_to(std::size_t end) {
  base::secure_zero(buf_.data() + start_, end - start_);
  start_ = end;
}

bool LineReader::fill() {
  if (eof_ || error_ != 0) return false;
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  // Read into the stack and append what came: only the pages a short line
  // needs are ever touched, which a start-up probe notices.
  char chunk[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return false;
    }
    append(chunk, static_cast<std::size_t>(n));
    base::secure_zero(chunk, static_cast<std::size_t>(n));
    if (n == 0) {
      eof_ = true;
      return false;
    }
    return true;
  }
}

LineReader::Result LineReader::next() {
  Result r;
  std::size_t scanned = start_;
  for (;;) {
    const auto nl = buf_.find('\n', scanned);
    if (nl != std::string::npos && nl - start_ <= max_line_) {
      r.status = Status::Line;
      r.line.assign(buf_, start_, nl - start_);
      consume_to(nl + 1);
      break;
    }
    if (buf_.size() - start_ > max_line_) {
      // Too long: keep its head, drop everything up to its line feed.
      r.status = Status::Line;
      r.oversized = true;
      r.line.assign(buf_, start_, kOversizedPrefix);
      for (;;) {
        const auto end = buf_.find('\n', start_);
        if (end != std::string::npos) {
          consume_to(end + 1);
          break;
        }
        consume_to(buf_.size());
        buf_.clear();
        start_ = 0;
        if (!fill()) break;
      }
      break;
    }
    const std::size_t seen = buf_.size() - start_;
    const bool more = fill();
    scanned = start_ + seen;
    if (!more) {
      if (error_ != 0) {
        r.status = Status::Error;
        r.error = error_;
        return r;
      }
      if (start_ == buf_.size()) {
        r.status = Status::Eof;
        return r;
      }
      r.status = Status::Line;
      r.line.assign(buf_, start_, std::string::npos);
      consume_to(buf_.size());
      break;
    }
  }
  if (!r.oversized && !r.line.empty() && r.line.back() == '\r') r.line.pop_back();
  // Reclaim the consumed head now and then.
  if (start_ > (1u << 20)) {
    // The head is zero already; what is moved leaves no copy behind.
    const std::size_t rest = buf_.size() - start_;
    std::memmove(buf_.data(), buf_.data() + start_, rest);
    base::secure_zero(buf_.data() + rest, buf_.size() - rest);
    buf_.resize(rest);
    start_ = 0;
  }
  return r;
}

}  // namespace tresk::mcp
