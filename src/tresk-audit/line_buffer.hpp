#pragma once
// The line buffer of the append path: grown as needed and kept between
// appends so that writing a record allocates nothing. The JSON layer's
// writer fills it.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "tresk/base/json_writer.hpp"

namespace tresk::audit::detail {

// The bytes of one line, grown as needed and kept between appends.
class LineBuffer {
 public:
  void clear() noexcept { size_ = 0; }
  // Drops what was written after the first n bytes.
  void cut(std::size_t n) noexcept {
    if (n < size_) size_ = n;
  }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }

  // Room for n more bytes at the end, and one spare byte past them so that a
  // writer may store a separator it then does not commit; commit() says how
  // many were used.
  [[gnu::always_inline]] char* tail(std::size_t n) {
    if (size_ + n + 1 > capacity_) [[unlikely]] grow(size_ + n + 1);
    return data_.get() + size_;
  }
  void commit(std::size_t n) noexcept { size_ += n; }

  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(const char* s, std::size_t n) {
    base::json::detail::copy_short(tail(n), s, n);
    commit(n);
  }
  [[gnu::always_inline]] void push_back(char c) {
    *tail(1) = c;
    commit(1);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t need) {
    std::size_t cap = capacity_ == 0 ? 1024 : capacity_;
    while (cap < need) cap *= 2;
    auto bigger = std::make_unique<char[]>(cap);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tresk::audit::detail
