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
  std::expected<void, StateError> release(std::string id, std::string name, std::string_view bytes,
                                          bool totp = false) {
    const auto b = base::to_secret_bytes(bytes);
    return run(state().scrub_record_release(std::move(id), std::move(name), b, totp));
  }
  Names names(std::string id) {
    auto s = run(state().scrub_session(std::move(id)));
    return s ? s->names : Names{};
  }
  std::vector<std::string> kept(std::string id, const std::string& name) {
    std::vector<std::string> out;
    auto s = run(state().scrub_session(std::move(id)));
    if (!s || !s->released.contains(name)) return out;
    for (const auto& b : s->released.at(name).kept) out.emplace_back(base::as_view(b));
    return out;
  }
  std::optional<std::string> cwd(std::string id) { return run(state().session_cwd(std::move(id))); }
};

TEST_F(SessionsTest, RegistrationsMergeAndKeepTheLatestDirectory) {
  ASSERT_TRUE(reg("s1", {"B", "A", "B"}, "/work/app"));
  EXPECT_EQ(cwd("s1"), std::optional<std::string>("/work/app"));
  // A nested run adds its names; the earlier ones stay.
  ASSERT_TRUE(reg("s1", {"C"}, "/work/app/sub"));
  EXPECT_EQ(names("s1"), (Names{"A", "B", "C"}));
  EXPECT_EQ(cwd("s1"), std::optional<std::string>("/work/app/sub"));
  // A fetch does not use the session up.
  EXPECT_EQ(names("s1"), (Names{"A", "B", "C"}));
}

TEST_F(SessionsTest, TheSessionIdMustBe1To128Bytes) {
  EXPECT_EQ(reg("", {"A"}).error(), StateError::SessionIdLength);
  EXPECT_EQ(reg(std::string(129, 'x'), {"A"}).error(), StateError::SessionIdLength);
  EXPECT_EQ(release(std::string(129, 'x'), "A", "v").error(), StateError::SessionIdLength);
  EXPECT_EQ(message(StateError::SessionIdLength), "session_id must be 1..=128 chars");
  EXPECT_TRUE(reg(std::string(128, 'x'), {"A"}));
}

TEST_F(SessionsTest, AtMost64NamesAreTakenPerRegistration) {
  Names given;
  for (int i = 69; i >= 0; --i) given.push_back("N" + std::to_string(100 + i));
  auto cut = reg("s1", given);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, 0u);  // the handler counts the six over the cap
  const Names kept = names("s1");
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front(), "N106");
  EXPECT_EQ(kept.back(), "N169");
}

TEST_F(SessionsTest, AWorkingDirectoryMustBeAbsoluteAndAtMost4096Bytes) {
  ASSERT_TRUE(reg("rel", {"A"}, "project/sub"));
  EXPECT_EQ(cwd("rel"), std::nullopt);
  ASSERT_TRUE(reg("long", {"A"}, "/" + std::string(4096, 'd')));
  EXPECT_EQ(cwd("long"), std::nullopt);
  const std::string longest = "/" + std::string(4095, 'd');
  ASSERT_TRUE(reg("ok", {"A"}, longest));
  EXPECT_EQ(cwd("ok"), longest);
}

TEST_F(SessionsTest, ASessionLastsWhileItIsUsed) {
  ASSERT_TRUE(reg("s1", {"A"}, "/work/app"));
  ASSERT_TRUE(release("s1", "A", "value-a"));
  // Well past the old 300 s: a long tool still gets its values masked.
  for (int k = 0; k < 10; ++k) {
    clock().advance(2h);
    EXPECT_EQ(kept("s1", "A"), std::vector<std::string>{"value-a"});
  }
  clock().advance(kScrubSessionIdle);
  ASSERT_TRUE(reg("other", {"B"}));  // sweeps
  EXPECT_EQ(names("s1"), Names{});
}

TEST_F(SessionsTest, ReleasesKeepEachDistinctValueAndAddTheirName) {
  ASSERT_TRUE(release("s1", "API", "v1"));  // no registration needed
  ASSERT_TRUE(release("s1", "API", "v1"));
  ASSERT_TRUE(release("s1", "API", "v2"));
  EXPECT_EQ(kept("s1", "API"), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(names("s1"), Names{"API"});
  EXPECT_EQ(cwd("s1"), std::nullopt);
}

TEST_F(SessionsTest, BoundsRefuseRatherThanDrop) {
  // Names.
  for (std::size_t k = 0; k < kMaxScrubSessionNames; ++k) ASSERT_TRUE(release("full", "N" + std::to_string(k), "x"));
  EXPECT_EQ(release("full", "ONE_MORE", "x").error(), StateError::SessionFull);
  EXPECT_EQ(kept("full", "N0"), std::vector<std::string>{"x"});
  // Bytes.
  const std::string big(kMaxScrubKeptBytes / 2, 'b');
  ASSERT_TRUE(release("bytes", "A", big));
  ASSERT_TRUE(release("bytes", "B", big));
  EXPECT_EQ(release("bytes", "C", "c").error(), StateError::SessionFull);
  // Distinct values of one name: codes of old windows give way, values do not.
  for (std::size_t k = 0; k < kMaxScrubKeptPerName; ++k) {
    ASSERT_TRUE(release("codes", "OTP", std::to_string(100000 + k), true));
    ASSERT_TRUE(release("values", "V", std::to_string(100000 + k)));
  }
  ASSERT_TRUE(release("codes", "OTP", "999999", true));
  EXPECT_EQ(kept("codes", "OTP").size(), kMaxScrubKeptPerName);
  EXPECT_EQ(kept("codes", "OTP").back(), "999999");
  EXPECT_EQ(release("values", "V", "999999").error(), StateError::SessionFull);
  // Sessions.
  for (std::size_t k = 4; k < kMaxScrubSessions; ++k) ASSERT_TRUE(reg("s" + std::to_string(k), {"A"}));
  ASSERT_TRUE(reg("full", {"A"}));  // known sessions go on
  EXPECT_EQ(reg("new", {"A"}).error(), StateError::TooManySessions);
  EXPECT_EQ(release("new", "A", "x").error(), StateError::TooManySessions);
}

TEST_F(SessionsTest, ALockWipesKeptBytesButKeepsTheSession) {
  unlock_new_vault();
  const Instant activity = run(state().last_activity());
  clock().advance(5s);
  ASSERT_TRUE(reg("s1", {"A"}));
  ASSERT_TRUE(release("s1", "A", "value-a"));
  run(state().lock());
  EXPECT_EQ(run(state().last_activity()), activity);
  auto s = run(state().scrub_session("s1"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->names, Names{"A"});
  ASSERT_TRUE(s->released.contains("A"));
  EXPECT_TRUE(s->released.at("A").kept.empty());
}

}  // namespace
}  // namespace tresk::daemon
