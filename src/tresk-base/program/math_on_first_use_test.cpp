// The programs' stand-ins for libm's functions: each must reach the libm
// function of its own name, whose results they return unchanged.
#include <dlfcn.h>

#include <cfenv>
#include <cmath>

#include <gtest/gtest.h>

namespace {

// The values go through volatile objects so that the compiler computes
// nothing itself and the calls reach the stand-ins linked into this test.
template <class F>
F* from_libm(const char* name) {
  void* libm = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(libm, nullptr);
  return reinterpret_cast<F*>(::dlsym(libm, name));
}

TEST(MathOnFirstUse, EachFunctionIsLibmsOwn) {
  volatile double x = 2.7182818284590452, y = 1.3;
  EXPECT_EQ(pow(x, y), from_libm<double(double, double)>("pow")(x, y));
  EXPECT_EQ(log(x), from_libm<double(double)>("log")(x));
  EXPECT_EQ(fmod(x * 10, y), from_libm<double(double, double)>("fmod")(x * 10, y));
  double whole = 0, whole_libm = 0;
  EXPECT_EQ(modf(x, &whole), from_libm<double(double, double*)>("modf")(x, &whole_libm));
  EXPECT_EQ(whole, whole_libm);
  EXPECT_EQ(whole, 2.0);

  const int before = fegetround();
  ASSERT_EQ(fesetround(FE_DOWNWARD), 0);
  EXPECT_EQ(fegetround(), FE_DOWNWARD);
  EXPECT_EQ(from_libm<int()>("fegetround")(), FE_DOWNWARD);
  ASSERT_EQ(fesetround(before), 0);
  EXPECT_EQ(fegetround(), before);
}

}  // namespace
