#pragma once
// Reads standard input one line at a time with a bound on a line's length:
// a line over the bound is reported as oversized (with its first bytes, so
// that its id may still be read) and the rest of it is skipped, so one huge
// message never takes the server's memory or ends the session.
//
// A line may carry what the user typed (an elicitation reply), so the
// reader keeps no copy of what it has handed out: the bytes of a line are
// zeroed in its buffer as the line leaves, and a buffer it grows out of or
// moves is zeroed before it is let go.

#include <cstddef>
#include <string>

namespace tresk::mcp {

inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

class LineReader {
 public:
  enum class Status { Line, Eof, Error };
  struct Result {
    Status status = Status::Eof;
    std::string line;        // without the line feed and a carriage return before it
    bool oversized = false;  // `line` holds only the first bytes
    int error = 0;           // errno for Status::Error
  };

  // `fd` stays the caller's; the reader never closes it.
  explicit LineReader(int fd, std::size_t max_line = kMaxLineBytes) : fd_(fd), max_line_(max_line) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line; the last one may lack its line feed.
  Result next();

  int fd() const { return fd_; }

  // next() would return without reading: a whole line (or more than a
  // line's bound) is held, or input has ended or failed.
  bool ready() const {
    return eof_ || error_ != 0 || buf_.find('\n', start_) != std::string::npos || buf_.size() - start_ > max_line_;
  }

  // The bytes held now, read but not yet handed out included (for tests).
  std::string_view held() const { return buf_; }

 private:
  bool fill();  // false at end of input or on an error (error_ set)
  void append(const char* data, std::size_t n);
  void consume_to(std::size_t end);  // zeroes [start_, end) and moves start_ there

  int fd_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t start_ = 0;  // first unread byte of buf_
  bool eof_ = false;
  int error_ = 0;
};

}  // namespace tresk::mcp
