#pragma once
// Where the JSON writer puts a large text: a buffer written through a
// cursor, so that its many one-byte stores stay inline and a key goes in at
// once (tail/commit), growing out of line only when the capacity it was
// given fell short.
//
// `Text` is std::string, or SecretString for text that may carry values:
// its allocator zeroes every block it gives back, so the copy a growth
// leaves behind is wiped with it.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "tresk/base/secret.hpp"

namespace tresk::base {

template <class Text>
class CursorBuffer {
  static_assert(std::is_same_v<Text, std::string> || std::is_same_v<Text, SecretString>);

 public:
  explicit CursorBuffer(std::size_t capacity) {
    size_for_overwrite(buf_, capacity);
    p_ = buf_.data();
    end_ = p_ + buf_.size();
  }
  CursorBuffer(const CursorBuffer&) = delete;
  CursorBuffer& operator=(const CursorBuffer&) = delete;

  void push_back(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  void append(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    if (n != 0) std::memcpy(p_, s, n);
    p_ += n;
  }
  // Room for `n` bytes at the end, of which commit() keeps the first ones
  // written.
  char* tail(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void commit(std::size_t n) { p_ += n; }

  // The text written; the buffer is empty afterwards.
  Text take() && {
    buf_.resize(static_cast<std::size_t>(p_ - buf_.data()));
    p_ = end_ = nullptr;
    return std::move(buf_);
  }

 private:
  // Sized without filling: a megabyte zeroed before it is written would
  // cost as much as writing it, and take() keeps only what was written.
  static void size_for_overwrite(Text& buf, std::size_t n) {
    buf.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
  }

  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p_ - buf_.data());
    size_for_overwrite(buf_, std::max(buf_.size() * 2, used + n));
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
  }

  Text buf_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace tresk::base
