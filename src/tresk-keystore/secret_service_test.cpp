// Runs against a real Secret Service when TRESK_TEST_SECRET_SERVICE=1 (a
// private session bus with an unlocked gnome-keyring); skipped otherwise.

#include "tresk/keystore/secret_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tresk/keystore/file_vault.hpp"
#include "tresk/keystore/keystore.hpp"

namespace tresk::keystore {
namespace {

using testing::bytes;
using testing::TempDir;
using testing::text;

// Only the exact value "1" enables the tests: an unset variable, an empty one, "0" or "true"
// leaves them skipped. The null check must come first, because a string_view cannot be built from
// a null pointer.
bool secret_service_wanted() {
  const char* flag = std::getenv("TRESK_TEST_SECRET_SERVICE");
  return flag != nullptr && std::string_view(flag) == "1";
}

// What the test sees of one stored item, read with libsecret directly.
struct StoredItem {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string content_type;
  std::string secret;
};

// Gives each test a service name of its own and a libsecret connection beside the keystore under
// test. Tests write through the keystore and read back through `direct_`, so a mistake shared by
// put and get still shows.
class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before `direct_` is set. gtest then leaves out the test body but
    // still runs TearDown, which has to cope with the null pointer.
    if (!secret_service_wanted()) GTEST_SKIP() << "set TRESK_TEST_SECRET_SERVICE=1 with a running Secret Service";
    static std::atomic<int> counter{0};
    // The process id separates runs that share a keyring, and the counter separates tests within
    // one run. In process 4242 the first two names end in "4242-0" and "4242-1".
    service_ = fmt::format("tresk-keystore-test-{}-{}", ::getpid(), counter++);
    GError* error = nullptr;
    direct_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(direct_, nullptr) << (error != nullptr ? error->message : "no service");
    SecretCollection* collection =
        secret_collection_for_alias_sync(direct_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    // gnome-keyring makes no login collection when unlocked with an empty
    // password; the test session must give it a non-empty one.
    ASSERT_NE(collection, nullptr) << "the Secret Service has no default collection; start gnome-keyring with "
                                      "`printf %s <password> | gnome-keyring-daemon --unlock --components=secrets`";
    g_object_unref(collection);
  }

  // Deletes whatever carries this test's service name, whichever program's attributes it has, so
  // nothing is left in the keyring. Deletion errors are not reported. `direct_` is released last
  // because find_items searches through it.
  void TearDown() override {
    if (direct_ == nullptr) return;
    for (SecretItem* item : find_items()) {
      secret_item_delete_sync(item, nullptr, nullptr);
      g_object_unref(item);
    }
    g_object_unref(direct_);
  }

  SecretServiceKeystore open_keystore() {
    auto keystore = SecretServiceKeystore::open();
    if (!keystore) ADD_FAILURE() << keystore.error();
    return std::move(*keystore);
  }

  // Every item of this test's service, with any account.
  std::vector<SecretItem*> find_items(std::optional<std::string> account = std::nullopt) {
    // The table has no destroy functions and only borrows its keys and values. `service_` and
    // `account` must therefore stay alive until the search returns, and the unref below frees the
    // table alone.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), service_.data());
    if (account) g_hash_table_insert(attributes, const_cast<char*>("account"), account->data());
    GError* error = nullptr;
    // SECRET_SEARCH_ALL matters to the tests that expect exactly one item: without it the search
    // stops at the first match and a duplicate would go unseen. Loading the secrets here lets
    // `stored` read them without another request.
    GList* found = secret_service_search_sync(
        direct_, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
      // This function returns a value, so a fatal ASSERT cannot be used. The failure is recorded
      // and the caller goes on with an empty vector.
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    std::vector<SecretItem*> items;
    // The reference to each item passes from the list to the vector, and g_list_free releases only
    // the list nodes. Callers must unref every item, as TearDown and `stored` do.
    for (GList* l = found; l != nullptr; l = l->next) items.push_back(static_cast<SecretItem*>(l->data));
    g_list_free(found);
    return items;
  }

  // Copies the matching items into plain standard types and drops the libsecret references, so a
  // test can keep the result without any cleanup.
  std::vector<StoredItem> stored(const std::string& account) {
    std::vector<StoredItem> out;
    for (SecretItem* item : find_items(account)) {
      StoredItem s;
      gchar* label = secret_item_get_label(item);
      s.label = label != nullptr ? label : "";
      g_free(label);
      GHashTable* attributes = secret_item_get_attributes(item);
      GHashTableIter iter;
      gpointer key = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iter, attributes);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        // Keys and values belong to the table, so they are copied before it is released.
        s.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
      }
      g_hash_table_unref(attributes);
      // An item without a loaded secret gives null here, and its secret and content type then stay
      // empty.
      if (SecretValue* secret = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* data = secret_value_get(secret, &length);
        // Copying by length keeps nul bytes inside the secret. Both this and the content type must
        // be copied before the unref, since they point into the value.
        s.secret.assign(data, length);
        s.content_type = secret_value_get_content_type(secret);
        secret_value_unref(secret);
      }
      g_object_unref(item);
      out.push_back(std::move(s));
    }
    return out;
  }

  std::string service_;
  // Null until SetUp has connected; TearDown uses that to tell whether there is anything to clean
  // up.
  SecretService* direct_ = nullptr;
};

TEST_F(SecretServiceTest, OpensAnEncryptedSession) {
  auto keystore = SecretServiceKeystore::open();
  ASSERT_TRUE(keystore.has_value()) << keystore.error();
}

TEST_F(SecretServiceTest, PutThenGetReturnsExactlyTheBytesGiven) {
  SecretServiceKeystore keystore = open_keystore();
  // The cases cover spaces, a final newline, an embedded nul, bytes that are not valid UTF-8 and
  // an empty secret. The nul case passes its length of 6 because the string would otherwise end
  // after "nul".
  const std::string secrets[] = {"correct horse battery staple", "trailing newline\n", std::string("nul\0in", 6),
                                 "\xc3\xa9\xff binary", ""};
  int n = 0;
  for (const auto& secret : secrets) {
    // A new account for each secret means every get reads a newly created item, not one replaced
    // by an earlier round.
    const std::string account = fmt::format("user{}", n++);
    ASSERT_TRUE(keystore.put(service_, account, bytes(secret)).has_value());
    auto got = keystore.get(service_, account);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(text(*got), secret);
  }
}

TEST_F(SecretServiceTest, StoredItemCarriesTheLabelAttributesAndContentType) {
  SecretServiceKeystore keystore = open_keystore();
  ASSERT_TRUE(keystore.put(service_, "devuser", bytes("pw")).has_value());
  const auto items = stored("devuser");
  // Fatal on purpose, since the checks below index items[0].
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Vantrel");
  // gnome-keyring stamps items written without a schema with its generic one
  // ("xdg:schema"), visible or not depending on when the proxy loaded; it is
  // the server's attribute, not ours.
  auto attributes = items[0].attributes;
  // Erasing an absent key does nothing, so the exact comparison below holds whether or not the
  // server shows its attribute. Any other extra attribute still fails the test.
  attributes.erase("xdg:schema");
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{
                            {"service", service_}, {"account", "devuser"}, {"application", "vantrel"}}));
  EXPECT_EQ(items[0].content_type, "text/plain");
  EXPECT_EQ(items[0].secret, "pw");
}

TEST_F(SecretServiceTest, PuttingTwiceLeavesOneItemWithTheSecondSecret) {
  SecretServiceKeystore keystore = open_keystore();
  ASSERT_TRUE(keystore.put(service_, "devuser", bytes("first")).has_value());
  ASSERT_TRUE(keystore.put(service_, "devuser", bytes("second")).has_value());
  // A second account under the same service shows that replacement goes by account as well: this
  // put must leave "second" in place.
  ASSERT_TRUE(keystore.put(service_, "other", bytes("third")).has_value());
  const auto items = stored("devuser");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, "second");
  EXPECT_EQ(text(keystore.get(service_, "devuser").value()), "second");
  EXPECT_EQ(text(keystore.get(service_, "other").value()), "third");
}

TEST_F(SecretServiceTest, MissingItemIsNotFoundNamingServiceAndAccount) {
  SecretServiceKeystore keystore = open_keystore();
  // With another account stored under the same service, a lookup that ignored the account would
  // find "x" and not fail.
  ASSERT_TRUE(keystore.put(service_, "someone-else", bytes("x")).has_value());
  auto got = keystore.get(service_, "devuser");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeystoreError::not_found(service_ + "/devuser"));
}

TEST_F(SecretServiceTest, OnlyItemsOfThisApplicationAreFound) {
  // An item with the same service and account written by another program.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), service_.data());
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("devuser"));
  // Only this attribute sets the item apart from one the keystore would write for the same names,
  // so the lookup has to include it in its search.
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>("someone-else"));
  // A length of -1 tells libsecret to measure the nul-terminated string itself.
  SecretValue* value = secret_value_new("foreign", -1, "text/plain");
  GError* error = nullptr;
  ASSERT_TRUE(secret_service_store_sync(direct_, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "Foreign", value,
                                        nullptr, &error))
      << error->message;
  secret_value_unref(value);
  g_hash_table_unref(attributes);

  SecretServiceKeystore keystore = open_keystore();
  auto got = keystore.get(service_, "devuser");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), KeystoreError::Kind::NotFound);
}

TEST_F(SecretServiceTest, NamesThatCannotTravelOverDBusAreRefused) {
  SecretServiceKeystore keystore = open_keystore();
  // D-Bus strings must be valid UTF-8 without nul bytes. The first name breaks the encoding rule;
  // the second holds a nul at index 3 and needs its explicit length of 8 to keep the part after
  // it.
  const std::string bad[] = {"\xff\xfe", std::string("nul\0name", 8)};
  for (const auto& account : bad) {
    auto put = keystore.put(service_, account, bytes("x"));
    ASSERT_FALSE(put.has_value());
    // The two calls differ by design: a write that cannot be carried out is a platform error,
    // while a read of such a name reports that there is no such item.
    EXPECT_EQ(put.error().kind(), KeystoreError::Kind::Platform);
    auto got = keystore.get(service_, account);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), KeystoreError::Kind::NotFound);
  }
}

TEST_F(SecretServiceTest, LookupFallsBackToTheFileStoreWhenTheServiceLacksTheItem) {
  TempDir home;
  // The vault is placed under the temporary home that is also passed to the lookups below, so the
  // user's real file store is not involved.
  auto files = FileVault::default_at_home(home.path());
  ASSERT_TRUE(files.has_value());
  ASSERT_TRUE(files->put(service_, "devuser", bytes("from-file")).has_value());

  auto got = linux_keystore_get(service_, "devuser", {.home = home.path()});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(text(*got), "from-file");

  // Once the service has it, the service wins.
  ASSERT_TRUE(open_keystore().put(service_, "devuser", bytes("from-service")).has_value());
  // The file still holds "from-file", so this result shows which store is asked first.
  got = linux_keystore_get(service_, "devuser", {.home = home.path()});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(text(*got), "from-service");

  // In neither store: the file store's text.
  got = linux_keystore_get(service_, "nobody", {.home = home.path()});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeystoreError::not_found(service_ + "/nobody not in file-vault"));
}

// The daemon runs keystore calls on a pool of blocking threads, one store per
// call; several at once must not disturb each other.
TEST_F(SecretServiceTest, StoresOpenedOnSeveralThreadsAtOnceWorkIndependently) {
  constexpr int kThreads = 4;
  // Sized before any thread starts, so each thread writes its own element and the vector never
  // reallocates under them. No lock is needed.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      auto keystore = SecretServiceKeystore::open();
      // A failed open or put simply ends the thread. Its result stays empty and fails the
      // comparison made after the join.
      if (!keystore) return;
      const std::string account = fmt::format("thread{}", t);
      // Each round replaces the one before, so the last value is that of round 2: thread 1 ends
      // with "thread1-2".
      for (int round = 0; round < 3; ++round) {
        if (!keystore->put(service_, account, bytes(fmt::format("{}-{}", account, round)))) return;
      }
      if (auto got = keystore->get(service_, account)) results[t] = text(*got);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], fmt::format("thread{}-2", t));
}

// With no session bus at all the Secret Service cannot open and reads come
// from the file store.
TEST(NoSessionBusTest, LookupReadsTheFileStore) {
  // The parent only starts the child and checks its exit status; the assertions below run in the
  // child, under the changed environment. No Secret Service is needed, so the opt-in variable is
  // not consulted.
  if (!testing::in_child_run()) {
    const int status =
        testing::rerun_current_test({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tresk-keystore-test-bus"},
                                         {"DISPLAY", std::nullopt},
                                         {"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_EQ(status, 0);
    return;
  }
  auto opened = SecretServiceKeystore::open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), KeystoreError::Kind::Platform);

  TempDir home;
  ASSERT_TRUE(FileVault::default_at_home(home.path())->put(kPassphraseService, "devuser", bytes("pass\n")).has_value());
  auto got = linux_keystore_get(kPassphraseService, "devuser", {.home = home.path()});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(text(*got), "pass\n");

  got = linux_keystore_get(kPassphraseService, "nobody", {.home = home.path()});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "item not found: vantrel-passphrase/nobody not in file-vault");
}

// A reachable Secret Service that refuses (its collection locked, the unlock
// prompt impossible without a display) is final: the file store is not tried.
// Runs in a keyring of its own, since it locks the default collection.
TEST(LockedSecretServiceTest, RefusalIsFinalAndFileStoreIsNotTried) {
  // The opt-in check sits in the parent branch because the child is started only after it has
  // passed.
  if (!testing::in_child_run()) {
    if (!secret_service_wanted()) GTEST_SKIP() << "set TRESK_TEST_SECRET_SERVICE=1 with gnome-keyring installed";
    // Holds the private keyring's files by way of XDG_DATA_HOME. It must outlive the child, which
    // it does because the rerun waits for the child to exit.
    TempDir data;
    // dbus-run-session supplies a private bus, and the shell unlocks a new keyring with a password
    // on standard input before it becomes the test binary. "$0" and "$1" are the binary's path and
    // the test filter, appended by the rerun helper. If the daemon fails to start, `&&` stops the
    // chain and the status is not 0.
    const int status = testing::rerun_current_test(
        {"dbus-run-session", "--", "sh", "-c",
         "printf %s tresk-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$1\""},
        {{"XDG_DATA_HOME", data.path().string()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(status, 0);
    return;
  }
  TempDir home;
  auto files = FileVault::default_at_home(home.path());
  ASSERT_TRUE(files.has_value());
  // The item is in the file store too, so a wrong fallback would succeed with "from-file" and be
  // noticed.
  ASSERT_TRUE(files->put("svc", "devuser", bytes("from-file")).has_value());
  {
    auto keystore = SecretServiceKeystore::open();
    ASSERT_TRUE(keystore.has_value()) << keystore.error();
    ASSERT_TRUE(keystore->put("svc", "devuser", bytes("from-service")).has_value());
  }

  GError* error = nullptr;
  SecretService* direct = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_NE(direct, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(direct, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  // A one-element list built on the stack, as the lock call takes a GList. It must not be passed
  // to g_list_free.
  GList one{collection, nullptr, nullptr};
  // The call returns how many objects were locked. Anything but 1 would leave the collection open
  // and make the refusals below meaningless.
  ASSERT_EQ(secret_service_lock_sync(direct, &one, nullptr, nullptr, &error), 1);

  auto keystore = SecretServiceKeystore::open();
  ASSERT_TRUE(keystore.has_value()) << keystore.error();
  auto got = keystore->get("svc", "devuser");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeystoreError::platform("Secret Service item is locked"));

  // Must give the same error as the direct read above, although the file store could answer.
  got = linux_keystore_get("svc", "devuser", {.home = home.path()});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeystoreError::platform("Secret Service item is locked"));

  // Writing is refused as well, not only reading.
  auto put = keystore->put("svc", "devuser", bytes("new"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind(), KeystoreError::Kind::Platform);

  g_object_unref(collection);
  g_object_unref(direct);
}

}  // namespace
}  // namespace tresk::keystore
