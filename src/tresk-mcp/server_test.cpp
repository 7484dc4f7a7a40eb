#include "tresk/mcp/server.hpp"

#include <gtest/gtest.h>

#include "tresk/mcp/rpc.hpp"

namespace tresk::mcp {
namespace {

// The reply to `initialize` is written straight; it must be what the
// general path makes of the result tree, for an id of any JSON type.
TEST(Initialize, ReplyLineIsTheResultTreeWritten) {
  const Value ids[] = {Value(0), Value(-7), Value(std::uint64_t{18446744073709551615ULL}), Value(1.5),
                       Value("a \"quoted\" \\ id\n\u00e9"), Value(), Value(true)};
  for (const Value& id : ids) {
    EXPECT_EQ(initialize_line(id), success_line(id, initialize_result())) << to_compact(id);
  }
  auto parsed = parse(initialize_line(Value(3)));
  ASSERT_TRUE(parsed.has_value());
  const Value* result = parsed->find("result");
  ASSERT_NE(result, nullptr);
  const Value* version = result->find("protocolVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(*version->as_string(), kProtocolVersion);
}

}  // namespace
}  // namespace tresk::mcp
