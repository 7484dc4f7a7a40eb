#pragma once
// The libzip calls the .1pux reader makes, opened on first use: only an
// import of a 1Password archive needs libzip, so the programs do not map it
// at start-up. Each function is declared once in the list below; its pointer
// type comes from the library's own header.

#include <zip.h>

#include <expected>

#include "tresk/base/shared_library.hpp"

namespace tresk::import::detail {

#define TRESK_LIBZIP_FUNCTIONS(X) \
  X(zip_error_init)               \
  X(zip_error_fini)               \
  X(zip_error_strerror)           \
  X(zip_source_buffer_create)     \
  X(zip_source_free)              \
  X(zip_open_from_source)         \
  X(zip_discard)                  \
  X(zip_strerror)                 \
  X(zip_name_locate)              \
  X(zip_stat_init)                \
  X(zip_stat_index)               \
  X(zip_fopen_index)              \
  X(zip_fread)                    \
  X(zip_fclose)                   \
  X(zip_file_strerror)

struct LibzipApi {
#define TRESK_LIBZIP_POINTER(name) decltype(&::name) name = nullptr;
  TRESK_LIBZIP_FUNCTIONS(TRESK_LIBZIP_POINTER)
#undef TRESK_LIBZIP_POINTER
};

inline constexpr const char* kLibzipSoname = "libzip.so.4";

// Opens `soname` and resolves every function; the first failure is the
// result.
std::expected<LibzipApi, base::LoadError> load_libzip(const char* soname);

// The process's one copy, loaded by the first call from any thread; a failure
// is kept too.
const std::expected<LibzipApi, base::LoadError>& libzip();

}  // namespace tresk::import::detail
