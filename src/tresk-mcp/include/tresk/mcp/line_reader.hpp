#pragma once
// Reads standard input one line at a time with a bound on a line's length:
// a line over the bound is reported as oversized (with its first bytes, so
// that its id may still be read) and the rest of it is skipped, so one huge
// message never takes the server's memory or ends the session.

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

  // The next line; the last one may lack its line feed.
  Result next();

 private:
  bool fill();  // false at end of input or on an error (error_ set)

  int fd_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t start_ = 0;  // first unread byte of buf_
  bool eof_ = false;
  int error_ = 0;
};

}  // namespace tresk::mcp
