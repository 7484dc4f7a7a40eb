/*
 * Checks how key bytes are stored, moved, wiped and locked, both through AeadKey and on the slab
 * beneath it. Tests that count regions or lock attempts build a KeySlab of their own, because the
 * global one is shared by every AeadKey in the process and its state depends on what ran before. A
 * scoped seam makes locking fail on demand, and LogCapture shows which attempts were made.
 * Released bytes are inspected through the release observer, or directly in a slab that still has
 * the region mapped.
 */
#include "tresk/crypto/key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "key_slab.hpp"
#include "test_util.hpp"
#include "tresk/crypto/aead.hpp"
#include "tresk/crypto/mlock.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/crypto/vault.hpp"
#include "tresk/base/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The latter is tested
// in a nested #if because a compiler without it could not parse the call.
#define TRESK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRESK_TEST_ASAN 1
#endif
#endif
#ifndef TRESK_TEST_ASAN
// Defined as 0 and not left undefined, so the tests can use it as a plain #if value.
#define TRESK_TEST_ASAN 0
#endif

namespace tresk::crypto {
namespace {

using test::bytes;
namespace seams = crypto::testing;

// Yields 1, 2, ... 32. No byte is zero, so a wiped source differs from the original at every
// position.
std::array<std::uint8_t, AeadKey::kSize> counting_bytes() {
  std::array<std::uint8_t, AeadKey::kSize> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  return raw;
}

TEST(AeadKey, FromBytesTakesAndWipesTheSource) {
  auto raw = counting_bytes();
  // Copied first, since from_bytes leaves nothing in `raw` to compare with.
  const auto expected = raw;
  const AeadKey key = AeadKey::from_bytes(raw);
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key.bytes().begin()));
}

TEST(AeadKey, TryFromBytesChecksLengthAndAlwaysWipes) {
  // Empty, one byte short and one byte long. The wrong lengths must be wiped too: the caller
  // handed over key material even if no key came of it.
  for (std::size_t n : {0u, 31u, 33u}) {
    SCOPED_TRACE(n);
    base::SecretBytes raw(n, 0x77);
    EXPECT_FALSE(AeadKey::try_from_bytes(raw).has_value());
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](auto b) { return b == 0; }));
  }
  base::SecretBytes raw(32, 0x77);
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

  // Read before the move, because bytes() aborts on a key that has been moved from.
  const std::uint8_t* where = key.bytes().data();
  AeadKey moved = std::move(key);
  EXPECT_EQ(moved.bytes().data(), where);  // address stays fixed for the key's life

  AeadKey other = AeadKey::generate();
  // `other` already owns a slot; the assignment releases that one and then adopts the pointer of
  // `moved`, so no key bytes are copied.
  other = std::move(moved);
  EXPECT_EQ(other.bytes().data(), where);
  EXPECT_TRUE(std::equal(copy.bytes().begin(), copy.bytes().end(), other.bytes().begin()));
}

TEST(AeadKeyDeathTest, UsingAMovedFromKeyAborts) {
  // The empty pattern matches whatever is printed: only the death itself is checked, as abort()
  // leaves no message of ours.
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
  // The observer runs after the wipe and before the slot returns to the slab. The bytes are copied
  // at that moment because the slot may be handed out again afterwards.
  seams::ScopedKeyReleaseObserver observer(
      [&](std::span<const std::uint8_t> b) { seen.emplace_back(b.begin(), b.end()); });
  {
    auto raw = counting_bytes();
    AeadKey key = AeadKey::from_bytes(raw);
    AeadKey replaced = AeadKey::generate();
    replaced = std::move(key);  // releases the generated key
    // Declared last, so its data key is released first when the block ends, followed by
    // `replaced`. `key` was emptied by the move, and release returns on null before it reaches the
    // observer.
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
  // The sink captures `this`, so the object must stay in place until its destructor has removed
  // the sink.
  explicit LogCapture(base::log::Level level) {
    base::log::set_filter(base::log::Filter::at(level));
    base::log::testing::set_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() {
    base::log::testing::set_sink({});
    // Goes back to info whatever the level was before, so captures cannot be nested.
    base::log::set_filter(base::log::Filter::at(base::log::Level::info));
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

TEST(AeadKey, WorksWhenLockingFailsWithDebugTraceOnly) {
  LogCapture log(base::log::Level::debug);
  {
    seams::ScopedMlockFailure no_lock;
    const AeadKey key = AeadKey::generate();
    const auto blob = aead::seal(key, {}, bytes("still works"));
    EXPECT_EQ(base::as_view(*aead::open(key, {}, blob)), "still works");
  }
  // The global slab may already hold a locked region; whatever was logged is
  // the mlock diagnostic at debug.
  for (const auto& line : log.lines())
    EXPECT_THAT(line, ::testing::HasSubstr("DEBUG tresk_crypto::mlock: mlock failed; key material may be pageable"));
}

TEST(KeySlab, LockFailureIsLoggedAtDebugAndRetriedPerKey) {
  LogCapture log(base::log::Level::debug);
  {
    // Declared before the slab and therefore destroyed after it: the seam is still active when the
    // slab unmaps its region, which is what makes the munlock fail and log the third line.
    seams::ScopedMlockFailure no_lock;
    detail::KeySlab slab;
    std::uint8_t* a = slab.acquire();  // maps the region, locking fails
    std::uint8_t* b = slab.acquire();  // the unlocked region is tried again
    ASSERT_EQ(log.lines().size(), 2u);
    slab.release(a);
    slab.release(b);
    // Releasing the last key keeps the region as a spare, so nothing is unlocked yet.
    EXPECT_EQ(log.lines().size(), 2u);
  }  // unmapping unlocks
  ASSERT_EQ(log.lines().size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_THAT(log.lines()[i], ::testing::HasSubstr(
                                    "DEBUG tresk_crypto::mlock: mlock failed; key material may be pageable err="));
    EXPECT_THAT(log.lines()[i], ::testing::HasSubstr("Cannot allocate memory"));
  }
  // The region is unlocked on unmapping even though no lock ever succeeded; unmap_region does not
  // consult the locked flag.
  EXPECT_THAT(log.lines()[2], ::testing::HasSubstr("DEBUG tresk_crypto::mlock: munlock failed err="));
}

TEST(KeySlab, LockedRegionIsNotLockedAgain) {
  LogCapture log(base::log::Level::debug);
  detail::KeySlab slab;
  std::uint8_t* a = slab.acquire();
  {
    // Once locked, handing out more slots makes no locking call at all.
    seams::ScopedMlockFailure no_lock;
    // A locking attempt would fail under the seam and leave a log line. The final check for an
    // empty log also requires the first acquire to have locked the region.
    slab.release(slab.acquire());
  }
  slab.release(a);
  EXPECT_TRUE(log.lines().empty());
}

// The "Locked:" size of the mapping that holds `p`, in kB (-1: not found).
[[maybe_unused]] long locked_kb_of(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    // A mapping starts with a line like "7f00-7f10 rw-p ...", where the first colon comes after a
    // space. In field lines such as "Locked: 4 kB" the colon comes first, so they cannot pass for
    // a new mapping.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = at >= lo && at < hi;
      continue;
    }
    long kb = 0;
    // The field belongs to the last mapping header seen. Guard pages have other permissions and so
    // form mappings of their own, which keeps them out of this figure.
    if (inside && std::sscanf(line.c_str(), "Locked: %ld kB", &kb) == 1) return kb;
  }
  return -1;
}

TEST(KeySlab, SlotsAreLockedGuardedReusedAndZeroed) {
  detail::KeySlab slab;
  std::uint8_t* a = slab.acquire();
  EXPECT_TRUE(std::all_of(a, a + 32, [](auto x) { return x == 0; }));
#if !TRESK_TEST_ASAN
  EXPECT_GT(locked_kb_of(a), 0);  // tests run as root: locking cannot be refused
#endif
  // A non-zero pattern, so that the zeros seen after the release can only come from the wipe.
  std::memset(a, 0xA5, 32);
  slab.release(a);
  EXPECT_TRUE(std::all_of(a, a + 32, [](auto x) { return x == 0; }));  // wiped at once, still mapped
  std::uint8_t* again = slab.acquire();
  // acquire takes the lowest free slot, which is the one just released.
  EXPECT_EQ(again, a);
  // `again` holds the first slot, so this loop keeps reusing the second; a slot that was not freed
  // would soon force another region.
  for (int i = 0; i < 10000; ++i) slab.release(slab.acquire());
  EXPECT_EQ(slab.region_count(), 1u);
  slab.release(again);
}

TEST(KeySlab, GrowsByRegionsAndKeepsOneSpare) {
  detail::KeySlab slab;
  std::vector<std::uint8_t*> held;
  // Fills two regions and puts one key in a third: with 4096-byte pages that is 2 * 128 + 1 = 257
  // keys.
  for (std::size_t i = 0; i < 2 * slab.slots_per_region() + 1; ++i) held.push_back(slab.acquire());
  EXPECT_EQ(slab.region_count(), 3u);
  std::sort(held.begin(), held.end());
  // After sorting, a slot handed out twice would show up as two equal neighbours.
  EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end());
  for (std::uint8_t* p : held) slab.release(p);
  // The region that empties first stays mapped. Each later one finds it empty already and is
  // unmapped itself.
  EXPECT_EQ(slab.region_count(), 1u);
}

TEST(KeySlabDeathTest, GuardPagesAndForeignPointersAbort) {
  // The pointer is volatile so the compiler cannot drop a store whose value is never read.
  EXPECT_DEATH(
      {
        detail::KeySlab slab;
        volatile std::uint8_t* p = slab.acquire();
        p[-1] = 1;  // the guard page before the first slot
      },
      "");
  EXPECT_DEATH(
      {
        detail::KeySlab slab;
        std::uint8_t* p = slab.acquire();
        volatile std::uint8_t* past = p + slab.slots_per_region() * detail::KeySlab::kSlotSize;
        *past = 1;  // the guard page after the last slot
      },
      "");
  // The first release clears the slot's bit in in_use; the second finds it clear and aborts before
  // it touches the slot.
  EXPECT_DEATH(
      {
        detail::KeySlab slab;
        std::uint8_t* p = slab.acquire();
        slab.release(p);
        slab.release(p);
      },
      "");
  // The address lies in no region, so the search runs out and aborts.
  EXPECT_DEATH(
      {
        detail::KeySlab slab;
        std::uint8_t outside[32] = {};
        slab.release(outside);
      },
      "");
}

TEST(AeadKey, ManyThreadsMakeAndReleaseKeys) {
  std::vector<std::thread> threads;
  std::atomic<int> intact{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::pair<AeadKey, std::uint8_t>> keys;
      for (int i = 0; i < 2000; ++i) {
        std::array<std::uint8_t, AeadKey::kSize> raw{};
        // Threads use different fill values at the same step, so a slot given to two of them at
        // once would most likely show foreign bytes.
        const auto fill = static_cast<std::uint8_t>(t * 31 + i);
        raw.fill(fill);
        keys.emplace_back(AeadKey::from_bytes(raw), fill);
        // Dropping the oldest 100 releases slots in the middle of the run and moves the remaining
        // keys forward in the vector, which mixes reuse with move assignment. 200 keys per thread
        // are left to check at the end.
        if (keys.size() > 200) keys.erase(keys.begin(), keys.begin() + 100);
      }
      bool ok = true;
      for (const auto& [key, fill] : keys) {
        const auto b = key.bytes();
        ok = ok && std::all_of(b.begin(), b.end(), [&](auto x) { return x == fill; });
      }
      if (ok) ++intact;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(intact.load(), 8);
}

TEST(Mlock, FailuresAreNeverLoggedAboveDebug) {
  // At info the expected debug line is filtered out, so any captured line was logged too loudly.
  LogCapture log(base::log::Level::info);
  seams::ScopedMlockFailure no_lock;
  { const AeadKey key = AeadKey::generate(); }
  EXPECT_TRUE(log.lines().empty());
}

TEST(Mlock, RealCallFailureAndZeroLength) {
  LogCapture log(base::log::Level::debug);
  std::vector<std::uint8_t> buffer(64);
  mlock::try_mlock(buffer.data(), 0);
  // Length 0 returns before the system call, so even a null address leaves no trace.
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
  // The kernel refuses to lock an unmapped range, which covers the real error path without the
  // seam.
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
      // All threads share one const key without a lock, as sealing and opening only read it. 4
      // threads times 50 round trips make the 200 expected below.
      for (int i = 0; i < 50; ++i)
        if (aead::open(key, bytes("t"), aead::seal(key, bytes("t"), bytes("m")))) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
}

}  // namespace
}  // namespace tresk::crypto
