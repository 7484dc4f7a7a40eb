#include "tresk/base/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace tresk::base {
namespace {

std::string loader_text(const char* fallback) {
  // dlerror's text is per thread and cleared by reading it.
  const char* text = dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

std::string LoadError::message() const {
  if (symbol.empty()) return fmt::format("{} needs {}, which could not be loaded: {}", purpose, library, detail);
  return fmt::format("{} needs {} from {}, which it does not have: {}", purpose, symbol, library, detail);
}

std::expected<SharedLibrary, LoadError> SharedLibrary::open(const char* soname, const char* purpose) {
  dlerror();
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(LoadError{soname, purpose, {}, loader_text("not found")});
  }
  return SharedLibrary(handle, soname, purpose);
}

std::expected<void*, LoadError> SharedLibrary::symbol(const char* name) const {
  dlerror();
  void* found = dlsym(handle_, name);
  // A symbol may legitimately be null only for data; every caller here wants
  // a function, so null is as good as missing.
  if (found == nullptr) return std::unexpected(LoadError{soname_, purpose_, name, loader_text("undefined symbol")});
  return found;
}

}  // namespace tresk::base
