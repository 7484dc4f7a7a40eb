/*
 * Loads libzip at run time and fills a table of its function pointers, giving up at the first name
 * that does not resolve.
 */
#include "libzip_api.hpp"

namespace tresk::import::detail {

std::expected<LibzipApi, base::LoadError> load_libzip(const char* soname) {
  auto library = base::SharedLibrary::open(soname, "importing a .1pux archive");
  if (!library) return std::unexpected(std::move(library).error());
  LibzipApi api;
#define TRESK_LIBZIP_RESOLVE(name) \
  if (auto r = library->resolve(#name, api.name); !r) return std::unexpected(std::move(r).error());
  TRESK_LIBZIP_FUNCTIONS(TRESK_LIBZIP_RESOLVE)
#undef TRESK_LIBZIP_RESOLVE
  return api;
}

const std::expected<LibzipApi, base::LoadError>& libzip() {
  // The language runs this initialiser once, even when several threads arrive together.
  static const std::expected<LibzipApi, base::LoadError> api = load_libzip(kLibzipSoname);
  return api;
}

}  // namespace tresk::import::detail
