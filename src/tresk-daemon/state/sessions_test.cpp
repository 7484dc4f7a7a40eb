#include "test_support.hpp"

namespace tresk::daemon {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class SessionsTest : public testing::StateTest {
 protected:
  std::expected<std::size_t, StateError> reg(std::string id, Names names,
                                             std::optional<std::string> cwd = std::nullopt) {
    return run(state().scrub_register(std::move(id), std::move(names), std::move(cwd)));
  }
  Names take(std::string id) { return run(state().scrub_take(std::move(id))); }
  std::optional<std::string> cwd(std::string id) { return run(state().session_cwd(std::move(id))); }
};

TEST_F(SessionsTest, NamesAreSortedDeduplicatedAndReplacedWholeByARepeat) {
  ASSERT_TRUE(reg("s1", {"B", "A", "B"}, "/work/app"));
  EXPECT_EQ(cwd("s1"), std::optional<std::string>("/work/app"));
  ASSERT_TRUE(reg("s1", {"C"}));
  EXPECT_EQ(cwd("s1"), std::nullopt);
  EXPECT_EQ(take("s1"), Names{"C"});
  EXPECT_EQ(take("s1"), Names{});
  EXPECT_EQ(cwd("s1"), std::nullopt);
}

TEST_F(SessionsTest, TheSessionIdMustBe1To128Bytes) {
  EXPECT_EQ(reg("", {"A"}).error(), StateError::SessionIdLength);
  EXPECT_EQ(reg(std::string(129, 'x'), {"A"}).error(), StateError::SessionIdLength);
  EXPECT_EQ(message(StateError::SessionIdLength), "session_id must be 1..=128 chars");
  EXPECT_TRUE(reg(std::string(128, 'x'), {"A"}));
  EXPECT_EQ(take(std::string(129, 'x')), Names{});
}

TEST_F(SessionsTest, AtMost64NamesAreKeptInRequestOrder) {
  Names names;
  for (int i = 69; i >= 0; --i) names.push_back("N" + std::to_string(100 + i));
  auto cut = reg("s1", names);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, 6u);
  const Names kept = take("s1");
  ASSERT_EQ(kept.size(), 64u);
  // The first 64 given were N169 down to N106.
  EXPECT_EQ(kept.front(), "N106");
  EXPECT_EQ(kept.back(), "N169");
}

TEST_F(SessionsTest, AWorkingDirectoryMustBeAbsoluteAndAtMost4096Bytes) {
  ASSERT_TRUE(reg("rel", {"A"}, "project/sub"));
  EXPECT_EQ(cwd("rel"), std::nullopt);
  ASSERT_TRUE(reg("tilde", {"A"}, "~/project"));
  EXPECT_EQ(cwd("tilde"), std::nullopt);
  ASSERT_TRUE(reg("long", {"A"}, "/" + std::string(4096, 'd')));
  EXPECT_EQ(cwd("long"), std::nullopt);
  const std::string longest = "/" + std::string(4095, 'd');
  ASSERT_TRUE(reg("ok", {"A"}, longest));
  EXPECT_EQ(cwd("ok"), longest);
}

TEST_F(SessionsTest, ARegistrationLapsesAt300SecondsOnTheNextRegisterOrTake) {
  ASSERT_TRUE(reg("old", {"A"}, "/work/app"));
  clock().advance(299s);
  ASSERT_TRUE(reg("young", {"B"}));
  clock().advance(1s);
  // Nothing has swept yet: the directory still answers.
  EXPECT_EQ(cwd("old"), std::optional<std::string>("/work/app"));
  EXPECT_EQ(take("young"), Names{"B"});  // this take sweeps "old"
  EXPECT_EQ(cwd("old"), std::nullopt);
  EXPECT_EQ(take("old"), Names{});
}

TEST_F(SessionsTest, AnExpiredRegistrationIsNotFetched) {
  ASSERT_TRUE(reg("s1", {"A"}));
  clock().advance(300s);
  EXPECT_EQ(take("s1"), Names{});
}

TEST_F(SessionsTest, RegistrationsSurviveALockAndLeaveActivityAlone) {
  unlock_new_vault();
  const Instant activity = run(state().last_activity());
  clock().advance(5s);
  ASSERT_TRUE(reg("s1", {"A"}));
  run(state().lock());
  EXPECT_EQ(run(state().last_activity()), activity);
  EXPECT_EQ(take("s1"), Names{"A"});
}

}  // namespace
}  // namespace tresk::daemon
