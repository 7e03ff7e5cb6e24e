// The session key against a real Secret Service: gnome-keyring-daemon on a private D-Bus session
// bus, both started and ended here, with their files in a temp dir. Its own program, because the
// process's session bus is chosen once, on first use.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/handle.hpp"
#include "core/identity.hpp"
#include "facilities/base64.hpp"
#include "facilities/protect/session_key.hpp"
#include "leftover_memory.hpp"
#include "private_session_bus.hpp"
#include "temp_dir.hpp"

namespace kassa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* login_path = "/org/freedesktop/secrets/collection/login";
constexpr const char* session_path = "/org/freedesktop/secrets/collection/session";
constexpr const char* password = "kassa-test-password";

class RealKeyring : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new testing::temp_dir("kassa-keyring");  // NOLINT(cppcoreguidelines-owning-memory)
        const fs::path root = dir->path();
        for (const char* sub : {"home", "data", "config", "run"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        for (const auto& [name, sub] : {std::pair{"HOME", "home"},
                                        {"XDG_DATA_HOME", "data"},
                                        {"XDG_CONFIG_HOME", "config"},
                                        {"XDG_RUNTIME_DIR", "run"}}) {
            ::setenv(name, (root / sub).c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        }
        // A bus of its own: nothing else on it, and nothing activated on demand.
        bus_daemon = testing::start_session_bus(root / "bus", root / "bus.conf", std::nullopt);
        // --unlock: the password on standard input creates the "login" collection, unlocked,
        // as the default one.
        keyring_daemon = new testing::daemon_process(  // NOLINT(cppcoreguidelines-owning-memory)
            {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"}, password);
    }

    static void TearDownTestSuite() {
        delete keyring_daemon;  // NOLINT(cppcoreguidelines-owning-memory)
        delete bus_daemon;      // NOLINT(cppcoreguidelines-owning-memory)
        delete dir;             // NOLINT(cppcoreguidelines-owning-memory)
    }

    void SetUp() override {
        ASSERT_TRUE(bus_daemon->started()) << "dbus-daemon (package dbus) is needed";
        ASSERT_TRUE(keyring_daemon->started()) << "gnome-keyring-daemon (package gnome-keyring)";
        GError* error = nullptr;
        conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(conn, nullptr) << (error != nullptr ? error->message : "");
        ASSERT_TRUE(testing::wait_for_name(conn, service_name))
            << "the keyring never appeared on the bus";
    }

    void TearDown() override {
        if (conn != nullptr) {
            g_object_unref(conn);
        }
    }

    // Calls a method of the keyring; false (with a test failure) when it fails.
    bool call(const char* iface, const char* method, GVariant* args, GVariant** out = nullptr) {
        GError* error = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(conn, service_name, service_path, iface, method, args,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (r == nullptr) {
            ADD_FAILURE() << method << ": " << (error != nullptr ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        if (out != nullptr) {
            *out = r;
        } else {
            g_variant_unref(r);
        }
        return true;
    }

    void lock(const char* collection) {
        const char* paths[] = {collection, nullptr};
        call("org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths));
    }

    // What the keyring's own login does with the password: no prompt involved.
    void unlock(const char* collection) {
        GVariant* opened = nullptr;
        if (!call("org.freedesktop.Secret.Service", "OpenSession",
                  g_variant_new("(sv)", "plain", g_variant_new_string("")), &opened)) {
            return;
        }
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
            "text/plain");
        call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
             "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, secret));
        g_variant_unref(output);
        g_variant_unref(opened);
    }

    // How many items of this program the keyring holds, locked or not (no unlock attempted).
    static int items_of_ours() {
        const handle<GHashTable, g_hash_table_unref> attributes(
            g_hash_table_new(g_str_hash, g_str_equal));
        const std::string app(identity::identifier);
        g_hash_table_insert(attributes.get(), const_cast<char*>("app"),
                            const_cast<char*>(app.c_str()));
        GError* error = nullptr;
        GList* items = secret_service_search_sync(nullptr, nullptr, attributes.get(),
                                                  SECRET_SEARCH_ALL, nullptr, &error);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return -1;
        }
        const int n = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return n;
    }

    GDBusConnection* conn = nullptr;
    static inline testing::temp_dir* dir = nullptr;
    static inline testing::daemon_process* bus_daemon = nullptr;
    static inline testing::daemon_process* keyring_daemon = nullptr;
};

TEST_F(RealKeyring, ALockedKeyIsNoAnswerYetAndIsNeverReplaced) {
    // Unlocked: the first lookup makes the key in the default collection; later ones find it.
    const auto first = keyring_session_key(5s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(keyring_session_key(5s), first);
    EXPECT_EQ(items_of_ours(), 1);

    // Locked, with its unlock prompt dismissed, while the default collection is another,
    // unlocked one: no key, and none made beside it.
    call("org.freedesktop.Secret.Service", "SetAlias",
         g_variant_new("(so)", "default", session_path));
    lock(login_path);
    EXPECT_FALSE(keyring_session_key(5s).has_value());
    EXPECT_EQ(items_of_ours(), 1);

    // Locked, and the default collection too: still no key, nothing stored.
    call("org.freedesktop.Secret.Service", "SetAlias",
         g_variant_new("(so)", "default", login_path));
    EXPECT_FALSE(keyring_session_key(5s).has_value());
    EXPECT_EQ(items_of_ours(), 1);

    // Unlocked again: the same key as before.
    unlock(login_path);
    EXPECT_EQ(keyring_session_key(5s), first);
    EXPECT_EQ(items_of_ours(), 1);
}

// The keyring's key, made and stored or found, leaves no copy behind in memory given back or on
// the stack the lookup ran on: neither the key nor the text the keyring keeps.
TEST_F(RealKeyring, NoCopyOfTheKeyIsLeftBehind) {
    KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE();
    const handle<GHashTable, g_hash_table_unref> attributes(
        g_hash_table_new(g_str_hash, g_str_equal));
    const std::string app(identity::identifier);
    g_hash_table_insert(attributes.get(), const_cast<char*>("app"), const_cast<char*>(app.c_str()));
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, nullptr, attributes.get(), nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(items_of_ours(), 0);
    for (const char* step : {"made", "found"}) {
        SCOPED_TRACE(step);
        // The key is put in place, outside the stack looked at.
        alignas(
            std::optional<session_key>) unsigned char storage[sizeof(std::optional<session_key>)];
        std::optional<session_key>* key = nullptr;
        testing::scratch_stack stack;
        testing::freed_memory_log log;
        ASSERT_TRUE(stack.run([&] {
            key = ::new (static_cast<void*>(storage))
                std::optional<session_key>(keyring_session_key(5s));
        }));
        log.stop();
        ASSERT_TRUE(log.complete());
        ASSERT_TRUE(key->has_value());
        EXPECT_EQ(items_of_ours(), 1);
        std::string text = to_base64(**key);
        EXPECT_FALSE(log.holds(**key)) << "the key, in freed memory";
        EXPECT_FALSE(log.holds(text)) << "the keyring's text, in freed memory";
        EXPECT_FALSE(stack.holds(**key)) << "the key, on the stack";
        EXPECT_FALSE(stack.holds(text)) << "the keyring's text, on the stack";
        sodium_memzero((*key)->data(), (*key)->size());
        sodium_memzero(text.data(), text.size());
    }
}

}  // namespace
}  // namespace kassa
