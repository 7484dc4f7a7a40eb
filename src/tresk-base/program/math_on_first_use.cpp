// A few functions of libm are referred to from code linked into every
// program that no path of ours calls: ICU's portability layer (for number
// formatting) and libstdc++'s string-to-float conversions of the wider
// types. Defined here, they keep libm out of every program's start, whose
// mapping, relocation and symbol lookups cost about a tenth of
// `tresk --version`. A call still runs libm's own function, from libm
// opened on first use.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void* libm_function(const char* name) {
  static std::atomic<void*> handle{nullptr};
  void* h = handle.load(std::memory_order_acquire);
  if (h == nullptr) {
    h = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      std::fprintf(stderr, "vantrel: cannot open libm.so.6: %s\n", ::dlerror());
      std::abort();
    }
    handle.store(h, std::memory_order_release);
  }
  void* f = ::dlsym(h, name);
  if (f == nullptr) {
    std::fprintf(stderr, "vantrel: libm.so.6 has no %s\n", name);
    std::abort();
  }
  return f;
}

template <class R, class... A>
R forward(const char* name, std::atomic<R (*)(A...)>& slot, A... args) {
  R (*f)(A...) = slot.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<R (*)(A...)>(libm_function(name));
    slot.store(f, std::memory_order_release);
  }
  return f(args...);
}

std::atomic<double (*)(double, double)> pow_slot, fmod_slot;
std::atomic<double (*)(double)> log_slot;
std::atomic<double (*)(double, double*)> modf_slot;
std::atomic<int (*)()> fegetround_slot;
std::atomic<int (*)(int)> fesetround_slot;

}  // namespace

extern "C" {
double pow(double x, double y) { return forward("pow", pow_slot, x, y); }
double fmod(double x, double y) { return forward("fmod", fmod_slot, x, y); }
double log(double x) { return forward("log", log_slot, x); }
double modf(double x, double* whole) { return forward("modf", modf_slot, x, whole); }
int fegetround() { return forward("fegetround", fegetround_slot); }
int fesetround(int mode) { return forward("fesetround", fesetround_slot, mode); }
}
