#include "tresk/base/cursor_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tresk/base/json_writer.hpp"

namespace tresk::base {
namespace {

template <class Text>
class CursorBufferTest : public ::testing::Test {};
using Texts = ::testing::Types<std::string, SecretString>;
TYPED_TEST_SUITE(CursorBufferTest, Texts);

// Whatever the starting size, and whichever way the bytes go in (one at a
// time, a run, room taken and partly kept), the text is what was written,
// in order, and nothing beyond it.
TYPED_TEST(CursorBufferTest, KeepsWhatWasWrittenWhateverItsStartingSize) {
  for (std::size_t capacity : {0, 1, 7, 8, 9, 64, 1000, 1 << 16}) {
    SCOPED_TRACE(capacity);
    CursorBuffer<TypeParam> buffer(capacity);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
      const char c = static_cast<char>('a' + i % 26);
      buffer.push_back(c);
      expected.push_back(c);
      const std::string run(static_cast<std::size_t>(i % 37), static_cast<char>('A' + i % 26));
      buffer.append(run.data(), run.size());
      expected += run;
      // Room for more than is kept: only the first bytes committed stay.
      char* room = buffer.tail(40);
      std::memcpy(room, "0123456789", 10);
      buffer.commit(static_cast<std::size_t>(i % 11));
      expected.append("0123456789", static_cast<std::size_t>(i % 11));
    }
    buffer.append(nullptr, 0);
    const TypeParam text = std::move(buffer).take();
    EXPECT_EQ(std::string_view(text.data(), text.size()), expected);
  }
}

// The JSON writer stores through it as it does through a string.
TYPED_TEST(CursorBufferTest, HoldsTheWritersText) {
  const auto write_sample = []<class Out>(Out& out) {
    json::Writer<Out> w(out);
    w.begin_object();
    w.key("a key that is \"quoted\"");
    w.string("text with a line feed\nand é, and more than sixteen bytes of it");
    w.key("n");
    w.uint(18446744073709551615u);
    w.end_object();
  };
  std::string expected;
  write_sample(expected);
  for (std::size_t capacity : {0, 3, 4096}) {
    CursorBuffer<TypeParam> buffer(capacity);
    write_sample(buffer);
    const TypeParam text = std::move(buffer).take();
    EXPECT_EQ(std::string_view(text.data(), text.size()), expected) << capacity;
  }
}

}  // namespace
}  // namespace tresk::base
