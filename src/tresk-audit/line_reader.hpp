#pragma once
// Reads a file line by line through an 8 KiB buffer. A line ends at a line
// feed, which is dropped together with a carriage return before it; a last
// piece without a line feed is a line too.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tresk::audit::detail {

class LineReader {
 public:
  enum class Status { line, end, error };

  explicit LineReader(int fd) : fd_(fd) {}

  Status next(std::string& line, std::error_code& ec) {
    line.clear();
    bool any = false;
    while (true) {
      if (pos_ == len_) {
        if (eof_) return any ? Status::line : Status::end;
        ssize_t n;
        do {
          n = ::read(fd_, buf_, sizeof buf_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          ec = std::error_code(errno, std::generic_category());
          return Status::error;
        }
        if (n == 0) {
          eof_ = true;
          continue;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* lf = std::memchr(start, '\n', len_ - pos_);
      if (lf == nullptr) {
        line.append(start, len_ - pos_);
        pos_ = len_;
        any = true;
        continue;
      }
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      line.append(start, n);
      pos_ += n + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Status::line;
    }
  }

 private:
  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace tresk::audit::detail
