/*
 * Loads libsecret at run time and keeps the outcome, success or failure, for the life of the
 * process.
 */
#include "libsecret_api.hpp"

namespace tresk::keystore::detail {

std::expected<LibsecretApi, base::LoadError> load_libsecret(const char* soname) {
  auto library = base::SharedLibrary::open(soname, "the Secret Service keystore");
  if (!library) return std::unexpected(std::move(library).error());
  LibsecretApi api;
// Expands to one early return per listed function, so `api` is handed out only when every pointer
// resolved.
#define TRESK_LIBSECRET_RESOLVE(name) \
  if (auto r = library->resolve(#name, api.name); !r) return std::unexpected(std::move(r).error());
  TRESK_LIBSECRET_FUNCTIONS(TRESK_LIBSECRET_RESOLVE)
#undef TRESK_LIBSECRET_RESOLVE
  return api;
}

const std::expected<LibsecretApi, base::LoadError>& libsecret() {
  static const std::expected<LibsecretApi, base::LoadError> api = load_libsecret(kLibsecretSoname);
  return api;
}

}  // namespace tresk::keystore::detail
