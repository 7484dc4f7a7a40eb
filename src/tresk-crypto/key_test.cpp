#include "tresk/crypto/key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include "test_util.hpp"
#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/mlock.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/crypto/vault.hpp"
#include "tresk/proto/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TRESK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRESK_TEST_ASAN 1
#endif
#endif
#ifndef TRESK_TEST_ASAN
#define TRESK_TEST_ASAN 0
#endif

namespace tresk::crypto {
namespace {

using test::bytes;
namespace seams = crypto::testing;

std::array<std::uint8_t, AeadKey::kSize> counting_bytes() {
  std::array<std::uint8_t, AeadKey::kSize> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  return raw;
}

TEST(AeadKey, FromBytesTakesAndWipesTheSource) {
  auto raw = counting_bytes();
  const auto expected = raw;
  const AeadKey key = AeadKey::from_bytes(raw);
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key.bytes().begin()));
}

TEST(AeadKey, TryFromBytesChecksLengthAndAlwaysWipes) {
  for (std::size_t n : {0u, 31u, 33u}) {
    SCOPED_TRACE(n);
    proto::SecretBytes raw(n, 0x77);
    EXPECT_FALSE(AeadKey::try_from_bytes(raw).has_value());
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](auto b) { return b == 0; }));
  }
  proto::SecretBytes raw(32, 0x77);
  auto key = AeadKey::try_from_bytes(raw);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes()[0], 0x77);
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](auto b) { return b == 0; }));
}

TEST(AeadKey, CloneIsIndependentAndMoveTransfers) {
  auto raw = counting_bytes();
  AeadKey key = AeadKey::from_bytes(raw);
  const AeadKey copy = key.clone();
  EXPECT_NE(copy.bytes().data(), key.bytes().data());
  EXPECT_TRUE(std::equal(copy.bytes().begin(), copy.bytes().end(), key.bytes().begin()));

  const std::uint8_t* where = key.bytes().data();
  AeadKey moved = std::move(key);
  EXPECT_EQ(moved.bytes().data(), where);  // address stays fixed for the key's life

  AeadKey other = AeadKey::generate();
  other = std::move(moved);
  EXPECT_EQ(other.bytes().data(), where);
  EXPECT_TRUE(std::equal(copy.bytes().begin(), copy.bytes().end(), other.bytes().begin()));
}

TEST(AeadKeyDeathTest, UsingAMovedFromKeyAborts) {
  EXPECT_DEATH(
      {
        AeadKey key = AeadKey::generate();
        AeadKey taken = std::move(key);
        (void)key.bytes();  // NOLINT(bugprone-use-after-move)
      },
      "");
}

TEST(AeadKey, GeneratedKeysDiffer) {
  const AeadKey a = AeadKey::generate();
  const AeadKey b = AeadKey::generate();
  EXPECT_FALSE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
}

TEST(AeadKey, ReleasedBytesAreZeroBeforeFree) {
  std::vector<std::vector<std::uint8_t>> seen;
  seams::ScopedKeyReleaseObserver observer(
      [&](std::span<const std::uint8_t> b) { seen.emplace_back(b.begin(), b.end()); });
  {
    auto raw = counting_bytes();
    AeadKey key = AeadKey::from_bytes(raw);
    AeadKey replaced = AeadKey::generate();
    replaced = std::move(key);  // releases the generated key
    auto made = vault::generate_wrapped_dek(replaced);
  }
  ASSERT_EQ(seen.size(), 3u);  // generated, data key, moved-in key; the moved-from shell frees nothing
  for (const auto& b : seen) {
    EXPECT_EQ(b.size(), 32u);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](auto x) { return x == 0; }));
  }
}

// Captures log lines for the length of a test.
class LogCapture {
 public:
  explicit LogCapture(proto::log::Level level) {
    proto::log::set_filter(proto::log::Filter::at(level));
    proto::log::testing::set_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() {
    proto::log::testing::set_sink({});
    proto::log::set_filter(proto::log::Filter::at(proto::log::Level::info));
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

TEST(AeadKey, WorksWhenLockingFailsWithDebugTraceOnly) {
  LogCapture log(proto::log::Level::debug);
  {
    seams::ScopedMlockFailure no_lock;
    const AeadKey key = AeadKey::generate();
    const auto blob = aead::seal(key, {}, bytes("still works"));
    EXPECT_EQ(proto::as_view(*aead::open(key, {}, blob)), "still works");
  }
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_THAT(log.lines()[0], ::testing::HasSubstr(
                                  "DEBUG tresk_crypto::mlock: mlock failed; key material may be pageable err="));
  EXPECT_THAT(log.lines()[0], ::testing::HasSubstr("Cannot allocate memory"));
  EXPECT_THAT(log.lines()[1], ::testing::HasSubstr("DEBUG tresk_crypto::mlock: munlock failed err="));
}

TEST(Mlock, FailuresAreNeverLoggedAboveDebug) {
  LogCapture log(proto::log::Level::info);
  seams::ScopedMlockFailure no_lock;
  { const AeadKey key = AeadKey::generate(); }
  EXPECT_TRUE(log.lines().empty());
}

TEST(Mlock, RealCallFailureAndZeroLength) {
  LogCapture log(proto::log::Level::debug);
  std::vector<std::uint8_t> buffer(64);
  mlock::try_mlock(buffer.data(), 0);
  mlock::try_munlock(nullptr, 0);
  EXPECT_TRUE(log.lines().empty());
#if TRESK_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer turns mlock into a no-op";
#endif
  // A range that is no longer mapped makes the real call fail.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* gone = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  ASSERT_EQ(::munmap(gone, page), 0);
  mlock::try_mlock(gone, page);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], ::testing::HasSubstr("mlock failed; key material may be pageable err="));
}

TEST(AeadKey, UsableFromManyThreads) {
  const AeadKey key = AeadKey::generate();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (aead::open(key, bytes("t"), aead::seal(key, bytes("t"), bytes("m")))) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
}

}  // namespace
}  // namespace tresk::crypto
