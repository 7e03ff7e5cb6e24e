// A private D-Bus session bus and the programs on it (a keyring, a display), for the tests that
// talk to a real Secret Service: each started and ended by the test, its files in a temp dir.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kassa::testing {

// A program started with `input` on its standard input; ended (SIGTERM, then waited for) when
// the object goes. With `capture_output`, its standard output can be read (first_line).
class daemon_process {
  public:
    daemon_process(const std::vector<std::string>& argv, const std::string& input,
                   bool capture_output = false) {
        int in[2];
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || (capture_output && ::pipe2(out, O_CLOEXEC) != 0)) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        if (capture_output) {
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        if (!input.empty()) {
            (void)!::write(in[1], input.data(), input.size());
        }
        ::close(in[1]);
        if (capture_output) {
            ::close(out[1]);
            output_ = out[0];
        }
    }
    daemon_process(const daemon_process&) = delete;
    daemon_process& operator=(const daemon_process&) = delete;
    daemon_process(daemon_process&&) = delete;
    daemon_process& operator=(daemon_process&&) = delete;
    ~daemon_process() {
        if (output_ >= 0) {
            ::close(output_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    [[nodiscard]] bool started() const { return pid_ > 0; }

    // The first line the program writes (without its line break); empty when it writes none.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (output_ >= 0 && ::read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Writes the configuration of a session bus listening on `socket`, sets the environment so that
// this process and the programs it starts use it, and starts it. Services are started on demand
// only from `services` when it is given; without it nothing is (so no prompt window can be
// shown: a keyring's prompt is dismissed at once).
inline daemon_process* start_session_bus(const std::filesystem::path& socket,
                                         const std::filesystem::path& config,
                                         const std::optional<std::filesystem::path>& services) {
    using namespace std::chrono_literals;
    const std::string bus = "unix:path=" + socket.string();
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << bus << "</listen><auth>EXTERNAL</auth>"
        << (services ? "<servicedir>" + services->string() + "</servicedir>" : std::string())
        << "<policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    auto* daemon = new daemon_process(  // NOLINT(cppcoreguidelines-owning-memory)
        {"dbus-daemon", "--nofork", "--config-file=" + config.string()}, "");
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    return daemon;
}

// Whether `name` gets an owner on the bus within 10 s (asked every 25 ms).
inline bool wait_for_name(GDBusConnection* conn, const char* name) {
    for (int i = 0; i < 400; ++i) {
        GVariant* r = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r != nullptr) {
            gboolean has = FALSE;
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
            if (has != FALSE) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace kassa::testing
