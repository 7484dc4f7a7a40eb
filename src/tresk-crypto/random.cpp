#include "tresk/crypto/random.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tresk/crypto/mlock.hpp"

namespace tresk::crypto {

void ensure_sodium() noexcept {
  // sodium_init also seeds and checks the random source; if that fails there
  // is nothing safe left to do.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

void fill_random(std::span<std::uint8_t> out) noexcept {
  ensure_sodium();
  // libsodium aborts the process itself if getrandom fails.
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  fill_random(out);
  return out;
}

base::SecretBytes random_secret_bytes(std::size_t n) {
  base::SecretBytes out(n);
  fill_random(out);
  return out;
}

namespace {

// Where a draw lands before its keys move to their slots: one page of its
// own between guard pages, out of core dumps, locked where the system
// allows, zero whenever no draw is in progress.
struct DrawScratch {
  std::mutex mu;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool locked = false;
};

DrawScratch& draw_scratch() noexcept {
  static DrawScratch* const scratch = [] {
    auto* s = new DrawScratch;
    const long page = ::sysconf(_SC_PAGESIZE);
    s->size = page > 0 ? static_cast<std::size_t>(page) : 4096;
    void* base = ::mmap(nullptr, 3 * s->size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    s->data = static_cast<std::uint8_t*>(base) + s->size;
    if (::mprotect(s->data, s->size, PROT_READ | PROT_WRITE) != 0) std::abort();
#ifdef MADV_DONTDUMP
    (void)::madvise(s->data, s->size, MADV_DONTDUMP);
#endif
    return s;
  }();
  return *scratch;
}

}  // namespace

RandomDraw::RandomDraw(std::size_t keys, std::size_t public_bytes) noexcept : public_size_(public_bytes) {
  static_assert(kMaxKeys * AeadKey::kSize + kMaxPublic <= 4096);
  if (keys > kMaxKeys || public_bytes > kMaxPublic) std::abort();
  const std::size_t key_bytes = keys * AeadKey::kSize;
  DrawScratch& scratch = draw_scratch();
  std::lock_guard lock(scratch.mu);
  // Tried again on every draw, as for the key slab, until the limit allows.
  if (!scratch.locked) scratch.locked = mlock::try_mlock(scratch.data, scratch.size);
  fill_random(std::span<std::uint8_t>(scratch.data, key_bytes + public_bytes));
  for (std::size_t i = 0; i < keys; ++i) {
    // from_bytes wipes its source.
    keys_[i].emplace(AeadKey::from_bytes(std::span<std::uint8_t, AeadKey::kSize>(scratch.data + i * AeadKey::kSize,
                                                                                 AeadKey::kSize)));
  }
  std::memcpy(public_.data(), scratch.data + key_bytes, public_bytes);
  base::secure_zero(scratch.data + key_bytes, public_bytes);
}

RandomDraw::~RandomDraw() { base::secure_zero(public_.data(), public_.size()); }

AeadKey RandomDraw::take_key() noexcept {
  if (keys_taken_ == kMaxKeys || !keys_[keys_taken_]) std::abort();
  AeadKey key = std::move(*keys_[keys_taken_]);
  keys_[keys_taken_].reset();
  ++keys_taken_;
  return key;
}

std::span<const std::uint8_t> RandomDraw::take(std::size_t n) noexcept {
  if (n > public_size_ - public_taken_) std::abort();
  const std::span<const std::uint8_t> out(public_.data() + public_taken_, n);
  public_taken_ += n;
  return out;
}

}  // namespace tresk::crypto
