#include "tresk/keystore/secret_service.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libsecret_api.hpp"

namespace tresk::keystore {
namespace {

// The loaded library; only called once `open` has loaded it, which every
// object below requires.
const detail::LibsecretApi& lib() {
  const auto& api = detail::libsecret();
  if (!api) std::abort();
  return *api;
}

constexpr const char* kLabel = "Vantrel";
constexpr const char* kApplication = "vantrel";
constexpr const char* kContentType = "text/plain";
constexpr const char* kEncryptedAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// The D-Bus proxies libsecret creates deliver their signals to the main
// context that was the thread's default when they were made. Nothing here
// runs a main loop, so each connection gets a private context of its own;
// otherwise queued signals would pile up in the process-wide default one.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) {
    lib().g_main_context_push_thread_default(context_);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  ~ContextScope() { lib().g_main_context_pop_thread_default(context_); }

 private:
  GMainContext* context_;
};

struct ErrorHolder {
  GError* error = nullptr;
  ErrorHolder() = default;
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  ~ErrorHolder() {
    if (error != nullptr) lib().g_error_free(error);
  }
  GError** out() { return &error; }
};

template <class T>
struct ObjectRef {
  T* object = nullptr;
  explicit ObjectRef(T* o) : object(o) {}
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() {
    if (object != nullptr) lib().g_object_unref(object);
  }
};

struct ItemList {
  GList* list = nullptr;
  explicit ItemList(GList* l) : list(l) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { lib().g_list_free_full(list, lib().g_object_unref); }
};

// Owns a SecretValue and wipes its bytes before letting go; libsecret's own
// release of them does not always overwrite.
struct ValueRef {
  SecretValue* value = nullptr;
  explicit ValueRef(SecretValue* v) : value(v) {}
  ValueRef(const ValueRef&) = delete;
  ValueRef& operator=(const ValueRef&) = delete;
  ~ValueRef() {
    if (value == nullptr) return;
    gsize length = 0;
    const gchar* data = lib().secret_value_get(value, &length);
    base::secure_zero(const_cast<gchar*>(data), length);
    lib().secret_value_unref(value);
  }
};

struct Attributes {
  GHashTable* table = lib().g_hash_table_new_full(lib().g_str_hash, lib().g_str_equal, lib().g_free, lib().g_free);
  Attributes(std::string_view service, std::string_view account) {
    lib().g_hash_table_insert(table, lib().g_strdup("service"), lib().g_strndup(service.data(), service.size()));
    lib().g_hash_table_insert(table, lib().g_strdup("account"), lib().g_strndup(account.data(), account.size()));
    lib().g_hash_table_insert(table, lib().g_strdup("application"), lib().g_strdup(kApplication));
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { lib().g_hash_table_unref(table); }
};

// D-Bus strings are UTF-8 without NUL; anything else cannot be an attribute.
bool is_dbus_text(std::string_view text) {
  return lib().g_utf8_validate_len(text.data(), text.size(), nullptr) &&
         std::memchr(text.data(), '\0', text.size()) == nullptr;
}

KeystoreError from_gerror(const GError* error, std::string_view fallback) {
  if (error == nullptr) return KeystoreError::platform(std::string(fallback));
  bool no_such_object = lib().g_error_matches(error, lib().secret_error_get_quark(), SECRET_ERROR_NO_SUCH_OBJECT);
  if (!no_such_object && lib().g_dbus_error_is_remote_error(error)) {
    gchar* name = lib().g_dbus_error_get_remote_error(error);
    no_such_object = name != nullptr && std::strcmp(name, "org.freedesktop.Secret.Error.NoSuchObject") == 0;
    lib().g_free(name);
  }
  if (no_such_object) return KeystoreError::not_found("secret-service item not found");
  return KeystoreError::platform(error->message != nullptr ? error->message : std::string(fallback));
}

}  // namespace

struct SecretServiceKeystore::Connection {
  GMainContext* context = lib().g_main_context_new();
  SecretService* service = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (service != nullptr) {
      ContextScope scope(context);
      lib().g_object_unref(service);
    }
    // GDBus frees a dropped signal subscription from an idle callback in the
    // subscriber's context; run those before the context goes.
    while (lib().g_main_context_iteration(context, FALSE)) {
    }
    lib().g_main_context_unref(context);
  }
};

SecretServiceKeystore::SecretServiceKeystore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
SecretServiceKeystore::SecretServiceKeystore(SecretServiceKeystore&&) noexcept = default;
SecretServiceKeystore& SecretServiceKeystore::operator=(SecretServiceKeystore&&) noexcept = default;
SecretServiceKeystore::~SecretServiceKeystore() = default;

std::expected<SecretServiceKeystore, KeystoreError> SecretServiceKeystore::open() {
  // Without libsecret there is no Secret Service to reach: the same outcome
  // as an absent service, with the loader's reason.
  if (const auto& api = detail::libsecret(); !api)
    return std::unexpected(KeystoreError::platform(api.error().message()));
  auto connection = std::make_unique<Connection>();
  ContextScope scope(connection->context);
  ErrorHolder error;
  connection->service = lib().secret_service_open_sync(lib().secret_service_get_type(), nullptr,
                                                       SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
  if (connection->service == nullptr) {
    return std::unexpected(from_gerror(error.error, "cannot connect to the Secret Service"));
  }
  // GDBus's shared session connection would otherwise end the whole process
  // when the bus goes away; a lost keyring must not stop the daemon.
  lib().g_dbus_connection_set_exit_on_close(
      lib().g_dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(connection->service)), FALSE);

  // libsecret quietly falls back to plain transfer when the service refuses
  // the encrypted one; secrets must not cross the bus in the clear.
  const gchar* algorithms = lib().secret_service_get_session_algorithms(connection->service);
  if (algorithms == nullptr || std::strcmp(algorithms, kEncryptedAlgorithm) != 0) {
    return std::unexpected(KeystoreError::platform(fmt::format(
        "the Secret Service offers no encrypted session (got {})", algorithms != nullptr ? algorithms : "none")));
  }
  return SecretServiceKeystore(std::move(connection));
}

std::expected<base::SecretBytes, KeystoreError> SecretServiceKeystore::get(std::string_view service,
                                                                           std::string_view account) {
  const auto missing = [&] { return KeystoreError::not_found(fmt::format("{}/{}", service, account)); };
  if (!is_dbus_text(service) || !is_dbus_text(account)) return std::unexpected(missing());

  ContextScope scope(connection_->context);
  Attributes attributes(service, account);
  ErrorHolder error;
  // Without SECRET_SEARCH_ALL this yields the first unlocked match, else the
  // first locked one, unlocked on the way (possibly through a prompt).
  ItemList items(lib().secret_service_search_sync(
      connection_->service, nullptr, attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, error.out()));
  if (error.error != nullptr) return std::unexpected(from_gerror(error.error, "Secret Service search failed"));
  if (items.list == nullptr) return std::unexpected(missing());

  auto* item = static_cast<SecretItem*>(items.list->data);
  ValueRef value(lib().secret_item_get_secret(item));
  if (value.value == nullptr) {
    return std::unexpected(KeystoreError::platform(
        lib().secret_item_get_locked(item) ? "Secret Service item is locked" : "Secret Service returned no secret"));
  }
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(lib().secret_value_get(value.value, &length));
  return base::SecretBytes(data, data + length);
}

std::expected<void, KeystoreError> SecretServiceKeystore::put(std::string_view service, std::string_view account,
                                                              base::SecretBytes secret) {
  // `secret` wipes itself when this frame ends, whatever the path out.
  if (!is_dbus_text(service) || !is_dbus_text(account)) {
    return std::unexpected(KeystoreError::platform("Secret Service names must be UTF-8 text without NUL"));
  }

  ContextScope scope(connection_->context);
  ErrorHolder error;
  ObjectRef<SecretCollection> collection(lib().secret_collection_for_alias_sync(
      connection_->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  if (error.error != nullptr) return std::unexpected(from_gerror(error.error, "opening the default collection failed"));
  if (collection.object == nullptr) {
    return std::unexpected(KeystoreError::platform("the Secret Service has no collection with the alias \"default\""));
  }

  if (lib().secret_collection_get_locked(collection.object)) {
    GList one{collection.object, nullptr, nullptr};
    GList* unlocked = nullptr;
    lib().secret_service_unlock_sync(connection_->service, &one, nullptr, &unlocked, error.out());
    const bool done = unlocked != nullptr;
    lib().g_list_free_full(unlocked, lib().g_object_unref);
    if (error.error != nullptr)
      return std::unexpected(from_gerror(error.error, "unlocking the default collection failed"));
    if (!done) return std::unexpected(KeystoreError::platform("the default collection is locked"));
  }

  static constexpr gchar kEmpty[] = "";
  const gchar* bytes = secret.empty() ? kEmpty : reinterpret_cast<const gchar*>(secret.data());
  ValueRef value(lib().secret_value_new(bytes, static_cast<gssize>(secret.size()), kContentType));
  Attributes attributes(service, account);
  ObjectRef<SecretItem> item(lib().secret_item_create_sync(collection.object, nullptr, attributes.table, kLabel,
                                                           value.value, SECRET_ITEM_CREATE_REPLACE, nullptr,
                                                           error.out()));
  if (item.object == nullptr)
    return std::unexpected(from_gerror(error.error, "creating the Secret Service item failed"));
  return {};
}

}  // namespace tresk::keystore
