// What reading a request frame and writing a reply leave in the heap: no
// freed block may hold a value the request or the reply carried, whatever
// way the reading ends, and no frame of the largest size may cost more than
// a fixed amount of memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tresk/base/codec.hpp"
#include "tresk/base/testing/frame_shapes.hpp"
#include "tresk/base/testing/heap_probe.hpp"
#include "tresk/proto/wire/client_codec.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace tresk::proto::ipc {
namespace {

namespace heap = base::testing::heap;
using base::SecretString;

// 48 bytes that appear nowhere else; their base64 is what a request carries.
std::string needle_b64() {
  std::string raw;
  for (int i = 0; i < 48; ++i) raw.push_back(static_cast<char>(0x9b ^ (i * 37)));
  return base::base64_encode(raw);
}

std::string with_method(std::string_view method_object) {
  return std::string(R"({"id":"a","protocol_version":13,"method":)") + std::string(method_object) + "}";
}

// Reads `frame` (held in wiped memory, as the daemon holds it) under a scan
// for `needle`, builds the answer text of a refused request, and drops all.
std::size_t hits_after_reading(std::string_view frame, std::string_view needle) {
  heap::FreedScan scan(needle);
  {
    const SecretString body(frame);
    auto request = read_request(body.view());
    if (!request) {
      const SecretString answer = bad_request_message(request.error());
      EXPECT_FALSE(answer.empty());
    }
  }
  return scan.hits();
}

TEST(RequestReadingWipes, NoFreedBlockHoldsTheValue) {
  const std::string b64 = needle_b64();
  std::string escaped;  // the same text with every character escaped
  for (char c : b64) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
    escaped += buf;
  }
  const std::string add = R"({"method":"add","name":"n","kind":"api_key","scope":null,"purpose":null,"value_b64":")";
  struct Case {
    const char* name;
    std::string frame;
    std::string needle;
  };
  const Case cases[] = {
      {"a request that reads", with_method(add + b64 + R"("})"), b64},
      {"the value escaped", with_method(add + escaped + R"("})"), b64},
      {"broken at its end", with_method(add + b64 + R"("})").substr(0, 60 + add.size() + b64.size()), b64},
      {"refused after the value", with_method(add + b64 + R"(","kind":"x"})"), b64},
      {"the value where a name belongs", with_method(R"({"method":"add","kind":")" + b64 + R"("})"), b64},
      {"the value as the method name", with_method(R"({"method":")" + b64 + R"("})"), b64},
      {"escaped value as the method name", with_method(R"({"method":")" + escaped + R"("})"), b64},
      {"the value as a key", with_method(R"({"method":"status","role":"cli",")" + b64 + R"(":1})"), b64},
      {"the value where a number belongs", R"({"id":"a","protocol_version":")" + b64 + R"("})", b64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hits_after_reading(c.frame, c.needle), 0U);
  }
}

// The scan itself finds what an ordinary string leaves behind.
TEST(RequestReadingWipes, TheScanSeesAnUnwipedCopy) {
  const std::string b64 = needle_b64();
  heap::FreedScan scan(b64);
  {
    std::string copy = "x" + b64;
    asm volatile("" : : "r"(copy.data()) : "memory");
  }
  EXPECT_GE(scan.hits(), 1U);
}

// A reply's text grows past its first allocation as a value is written
// into it; every block it leaves behind on the way is wiped, and so is the
// text once dropped. Values of lengths about each growth step.
TEST(ReplyWritingWipes, NoFreedBlockHoldsTheValue) {
  const std::string b64 = needle_b64();
  for (std::size_t repeat : {1, 2, 3, 5, 9, 40, 300}) {
    SCOPED_TRACE(repeat);
    std::string value;
    for (std::size_t i = 0; i < repeat; ++i) value += b64;
    heap::FreedScan scan(b64);
    {
      const Response reply{"a", Outcome{ResponseBody{result::Resolved{SecretString(value), std::nullopt, std::nullopt}}}};
      const SecretString text = write_response(reply);
      ASSERT_NE(text.view().find(value), std::string_view::npos);
    }
    EXPECT_EQ(scan.hits(), 0U);
  }
}

constexpr std::size_t kFrame = base::testing::kLargestFrame;
constexpr std::size_t kPeakBudget = 16u << 20;

TEST(RequestMemory, AFullFrameOfAnyShapeStaysUnderTheBudget) {
  for (const auto& s : base::testing::worst_frame_shapes()) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(s.frame.size(), kFrame);
    const std::size_t before = heap::live_bytes();
    heap::reset_peak();
    {
      const SecretString body(s.frame);
      auto request = read_request(body.view());
      if (!request) {
        const SecretString answer = bad_request_message(request.error());
      }
    }
    const std::size_t cost = heap::peak_bytes() - before;
    EXPECT_LE(cost, kPeakBudget) << cost << " bytes at peak";
  }
}

// The budget leaves room for any real request: a full frame of one value
// (the largest a client can send) still reads.
TEST(RequestMemory, TheLargestRealRequestStillReads) {
  const std::string head = R"({"id":"a","protocol_version":13,"method":{"method":"update","name":"n","value_b64":")";
  std::string b64((kFrame - head.size() - 4) / 4 * 4, 'A');
  const std::string frame = head + b64 + R"("}})";
  auto r = read_request(frame);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto* update = std::get_if<method::Update>(&r->method);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->value_b64.size(), b64.size());
}

TEST(RequestMemory, TooManyValuesIsABadRequest) {
  const std::string frame = base::testing::frame_of(
      R"({"id":"a","protocol_version":13,"method":{"method":"status","role":"cli","x":[)", "0,", "0]}}");
  auto r = read_request(frame);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::string(r.error().message.view()), "too many values");
  EXPECT_TRUE(bad_request_message(r.error()).view().starts_with("invalid request json: too many values at line 1 column "));
}

}  // namespace
}  // namespace tresk::proto::ipc
