/*
 * Loads real shared objects through SharedLibrary and checks both outcomes: a function found and
 * callable, or a LoadError that names the library, the symbol and the purpose given to open(). The
 * libc handle stands in for any library with known symbols, while made-up names provoke the
 * failures. The tests need libzip.so.4 and libc.so.6 to be present on the machine.
 */
#include "tresk/base/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tresk::base {
namespace {

TEST(SharedLibrary, ResolvesFunctionsOfTheLibraryAndOfItsDependencies) {
  // libzip needs zlib: a lookup through the library's handle must reach the
  // libraries it pulled in, as the keystore's GLib calls do through libsecret.
  auto zip = SharedLibrary::open("libzip.so.4", "reading an archive");
  ASSERT_TRUE(zip) << zip.error().message();
  EXPECT_TRUE(zip->symbol("zip_open_from_source"));
  EXPECT_TRUE(zip->symbol("zlibVersion"));

  auto libc = SharedLibrary::open("libc.so.6", "counting");
  ASSERT_TRUE(libc) << libc.error().message();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc->resolve("strlen", length));
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, ReportsAMissingLibraryOrSymbolWithWhatNeededIt) {
  auto missing = SharedLibrary::open("libtresk-absent.so.7", "the frobnicator");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().library, "libtresk-absent.so.7");
  EXPECT_TRUE(missing.error().symbol.empty());
  const std::string text = missing.error().message();
  // Searching with rfind from position 0 can match only at the very start, so this is a prefix
  // test; the loader's own words follow the prefix.
  EXPECT_EQ(text.rfind("the frobnicator needs libtresk-absent.so.7, which could not be loaded: ", 0), 0u) << text;
  EXPECT_NE(text.find("libtresk-absent.so.7: cannot open shared object file"), std::string::npos) << text;

  auto libc = SharedLibrary::open("libc.so.6", "the frobnicator");
  ASSERT_TRUE(libc);
  void (*absent)() = nullptr;
  auto r = libc->resolve("tresk_no_such_function", absent);
  ASSERT_FALSE(r);
  // A failed lookup leaves the caller's pointer null.
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(r.error().symbol, "tresk_no_such_function");
  EXPECT_EQ(r.error().message().rfind("the frobnicator needs tresk_no_such_function from libc.so.6, which it does not "
                                      "have: ",
                                      0),
            0u)
      << r.error().message();
}

TEST(SharedLibrary, ResolvesATableUpToTheFirstMissingName) {
  auto libc = SharedLibrary::open("libc.so.6", "the frobnicator");
  ASSERT_TRUE(libc);
  decltype(&std::strlen) length = nullptr;
  void (*absent)() = nullptr;
  decltype(&std::strcmp) compare = nullptr;
  // The missing name stands in the middle on purpose: the entry before it is already filled when
  // the call fails, and the one after it is never reached. A failed call can thus leave a table
  // half filled.
  auto r = libc->resolve_all(SharedLibrary::Wanted{"strlen", length},
                             SharedLibrary::Wanted{"tresk_no_such_function", absent},
                             SharedLibrary::Wanted{"strcmp", compare});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().symbol, "tresk_no_such_function");
  EXPECT_NE(length, nullptr);
  EXPECT_EQ(compare, nullptr);

  ASSERT_TRUE(libc->resolve_all(SharedLibrary::Wanted{"strlen", length}, SharedLibrary::Wanted{"strcmp", compare}));
  EXPECT_EQ(compare("a", "a"), 0);
}

}  // namespace
}  // namespace tresk::base
