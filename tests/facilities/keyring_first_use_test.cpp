// A sign-in on a machine whose Secret Service has never been set up (no keyring files: no default
// collection, as on a till without a desktop login): gnome-keyring-daemon on a private D-Bus
// session bus whose prompts are shown by the real prompter on a display of the test's own (Xvfb).
// Its own program, because the process's session bus is chosen once, on first use.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facilities/protect/protect_facility.hpp"
#include "facility_support.hpp"
#include "private_session_bus.hpp"
#include "temp_dir.hpp"
#include "window_watch.hpp"

namespace kassa {
namespace {

using namespace std::chrono_literals;
using namespace kassa::testing;
namespace fs = std::filesystem;

constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* prompter = "/usr/libexec/gcr-prompter";

class FirstUseKeyring : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir("kassa-keyring-first-use");  // NOLINT(cppcoreguidelines-owning-memory)
        const fs::path root = dir->path();
        for (const char* sub : {"home", "data", "config", "run", "services"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
        for (const auto& [name, sub] : {std::pair{"HOME", "home"},
                                        {"XDG_DATA_HOME", "data"},
                                        {"XDG_CONFIG_HOME", "config"},
                                        {"XDG_RUNTIME_DIR", "run"}}) {
            ::setenv(name, (root / sub).c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        }
        // The display the prompter shows its windows on, known to the bus before it starts: the
        // programs it starts on demand inherit its environment.
        x_server = new daemon_process(  // NOLINT(cppcoreguidelines-owning-memory)
            {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, "",
            true);
        display = ":" + x_server->first_line();
        ::setenv("DISPLAY", display.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        ::setenv("GDK_BACKEND", "x11", 1);        // NOLINT(concurrency-mt-unsafe)
        ::unsetenv("WAYLAND_DISPLAY");            // NOLINT(concurrency-mt-unsafe)
        for (const char* name :
             {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
            std::ofstream(root / "services" / (std::string(name) + ".service"))
                << "[D-BUS Service]\nName=" << name << "\nExec=" << prompter << "\n";
        }
        bus_daemon = start_session_bus(root / "bus", root / "bus.conf", root / "services");
        // No --unlock, no keyring files: the keyring has no collection but the session one.
        keyring_daemon = new daemon_process(  // NOLINT(cppcoreguidelines-owning-memory)
            {"gnome-keyring-daemon", "--foreground", "--components=secrets"}, "");
    }

    static void TearDownTestSuite() {
        delete keyring_daemon;  // NOLINT(cppcoreguidelines-owning-memory)
        delete bus_daemon;      // NOLINT(cppcoreguidelines-owning-memory)
        delete x_server;        // NOLINT(cppcoreguidelines-owning-memory)
        delete dir;             // NOLINT(cppcoreguidelines-owning-memory)
    }

    void SetUp() override {
        ASSERT_TRUE(fs::exists(prompter)) << prompter << " (package gcr) is needed";
        ASSERT_NE(display, ":") << "Xvfb (package xvfb) is needed";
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

    // Calls a method of the keyring, or of one of its objects; nullptr (and a test failure) when
    // it fails.
    GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(conn, service_name, path, iface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (r == nullptr) {
            ADD_FAILURE() << method << ": " << (error != nullptr ? error->message : "");
            g_clear_error(&error);
        }
        return r;
    }

    // The collection the "default" alias names; "/" for none.
    std::string default_alias() {
        GVariant* r = call(service_path, "org.freedesktop.Secret.Service", "ReadAlias",
                           g_variant_new("(s)", "default"));
        if (r == nullptr) {
            return {};
        }
        const gchar* path = nullptr;
        g_variant_get(r, "(&o)", &path);
        std::string out(path);
        g_variant_unref(r);
        return out;
    }

    GDBusConnection* conn = nullptr;
    static inline temp_dir* dir = nullptr;
    static inline std::string display;
    static inline daemon_process* x_server = nullptr;
    static inline daemon_process* bus_daemon = nullptr;
    static inline daemon_process* keyring_daemon = nullptr;
};

TEST_F(FirstUseKeyring, SignInShowsNoPromptAndSealsWithTheKeyFile) {
    window_watch windows(display);
    ASSERT_TRUE(windows.open()) << "cannot open the display " << display;
    ASSERT_EQ(default_alias(), "/");

    queue_ui_thread ui;
    std::mutex notes_mutex;
    std::vector<std::string> notes;
    protect_facility::options opts;
    opts.report = [&](const std::string& text) {
        const std::lock_guard lock(notes_mutex);
        notes.push_back(text);
    };
    protect_facility desk(ui, std::move(opts));

    // The sign-in keeps the session sealed.
    const json session{{"accessToken", "at-first"}, {"refreshToken", "rt-first"}};
    const outcome sealed = kassa::testing::call(desk, ui, "seal", {{"value", session}});
    ASSERT_TRUE(sealed.ok) << sealed.value.dump();
    EXPECT_EQ(windows.shown(1s), std::vector<std::string>{}) << "a prompt over the desk";
    EXPECT_EQ(default_alias(), "/") << "a collection was made";

    // Sealed with the key file's key: a run that reads only the file opens it.
    const fs::path key_file = dir->path() / "config" / "kg.zelvora.pos" / "session.key";
    ASSERT_TRUE(fs::exists(key_file));
    {
        protect_facility file_only(ui, {.key_file = key_file, .use_keyring = false});
        const outcome opened =
            kassa::testing::call(file_only, ui, "open", {{"data", sealed.value}});
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.value, session);
    }

    // A value sealed elsewhere has the keyring asked again (the long retry): still no prompt,
    // and the note is not written twice.
    {
        protect_facility elsewhere(
            ui, {.key_file = dir->path() / "elsewhere" / "session.key", .use_keyring = false});
        const outcome foreign =
            kassa::testing::call(elsewhere, ui, "seal", {{"value", "another desk's"}});
        ASSERT_TRUE(foreign.ok);
        const outcome opened = kassa::testing::call(desk, ui, "open", {{"data", foreign.value}});
        ASSERT_TRUE(opened.ok);
        EXPECT_TRUE(opened.value.is_null());
    }
    EXPECT_EQ(windows.shown(1s), std::vector<std::string>{}) << "a prompt over the desk";
    {
        const std::lock_guard lock(notes_mutex);
        EXPECT_EQ(notes, std::vector<std::string>{"the keyring has no default collection: the "
                                                  "session key is kept in the key file"});
    }

    // The watch does see a prompt: the one the keyring shows when asked for a new collection.
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("test"));
    GVariant* created = call(service_path, "org.freedesktop.Secret.Service", "CreateCollection",
                             g_variant_new("(a{sv}s)", &properties, "default"));
    ASSERT_NE(created, nullptr);
    const gchar* collection = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(created, "(&o&o)", &collection, &prompt);
    ASSERT_STRNE(prompt, "/");
    const std::string prompt_path(prompt);
    g_variant_unref(created);
    if (GVariant* r = call(prompt_path.c_str(), "org.freedesktop.Secret.Prompt", "Prompt",
                           g_variant_new("(s)", ""))) {
        g_variant_unref(r);
    }
    EXPECT_FALSE(windows.shown(20s).empty()) << "the keyring's own prompt was not seen";
    if (GVariant* r = call(prompt_path.c_str(), "org.freedesktop.Secret.Prompt", "Dismiss",
                           g_variant_new("()"))) {
        g_variant_unref(r);
    }
}

}  // namespace
}  // namespace kassa
