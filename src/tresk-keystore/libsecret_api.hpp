#pragma once
// libsecret and the GLib calls the Secret Service keystore makes, opened on
// first use: the programs do not map GLib at start-up. Each function is
// declared once in the list below; its pointer type comes from the library's
// own header.

#include <libsecret/secret.h>

#include <expected>

#include "tresk/base/shared_library.hpp"

namespace tresk::keystore::detail {

#define TRESK_LIBSECRET_FUNCTIONS(X)    \
  X(g_main_context_new)                 \
  X(g_main_context_unref)               \
  X(g_main_context_iteration)           \
  X(g_main_context_push_thread_default) \
  X(g_main_context_pop_thread_default)  \
  X(g_error_free)                       \
  X(g_error_matches)                    \
  X(g_free)                             \
  X(g_strdup)                           \
  X(g_strndup)                          \
  X(g_str_hash)                         \
  X(g_str_equal)                        \
  X(g_hash_table_new_full)              \
  X(g_hash_table_insert)                \
  X(g_hash_table_unref)                 \
  X(g_list_free_full)                   \
  X(g_utf8_validate_len)                \
  X(g_object_unref)                     \
  X(g_dbus_error_is_remote_error)       \
  X(g_dbus_error_get_remote_error)      \
  X(g_dbus_connection_set_exit_on_close) \
  X(g_dbus_proxy_get_connection)        \
  X(secret_error_get_quark)             \
  X(secret_service_get_type)            \
  X(secret_service_open_sync)           \
  X(secret_service_get_session_algorithms) \
  X(secret_service_search_sync)         \
  X(secret_service_unlock_sync)         \
  X(secret_collection_for_alias_sync)   \
  X(secret_collection_get_locked)       \
  X(secret_item_get_secret)             \
  X(secret_item_get_locked)             \
  X(secret_item_create_sync)            \
  X(secret_value_new)                   \
  X(secret_value_get)                   \
  X(secret_value_unref)

struct LibsecretApi {
#define TRESK_LIBSECRET_POINTER(name) decltype(&::name) name = nullptr;
  TRESK_LIBSECRET_FUNCTIONS(TRESK_LIBSECRET_POINTER)
#undef TRESK_LIBSECRET_POINTER
};

// The soname opened; GLib, GIO and GObject come with it as its dependencies.
inline constexpr const char* kLibsecretSoname = "libsecret-1.so.0";

// Opens `soname` and resolves every function; the first failure is the
// result.
std::expected<LibsecretApi, base::LoadError> load_libsecret(const char* soname);

// The process's one copy, loaded by the first call from any thread; a failure
// is kept too, so a missing library is looked for once.
const std::expected<LibsecretApi, base::LoadError>& libsecret();

}  // namespace tresk::keystore::detail
