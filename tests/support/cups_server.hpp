#pragma once

// A real CUPS scheduler for the printing tests, in a temporary folder of its own (configuration,
// spool, socket), and a TCP listener that stands in for a network receipt printer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kassa::testing {

// Accepts connections on 127.0.0.1 and keeps the bytes of each one, as a socket printer would
// print them.
class byte_listener {
  public:
    byte_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    byte_listener(const byte_listener&) = delete;
    byte_listener& operator=(const byte_listener&) = delete;
    byte_listener(byte_listener&&) = delete;
    byte_listener& operator=(byte_listener&&) = delete;
    ~byte_listener() { close(); }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    // Stops listening: later connections are refused, as by a printer switched off.
    void close() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Waits until `n` jobs have arrived; returns them all (fewer when the time ran out).
    std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return jobs_.size() >= n; });
        return jobs_;
    }

    std::vector<std::string> jobs() {
        const std::lock_guard lock(mutex_);
        return jobs_;
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                continue;
            }
            std::string bytes;
            char buf[4096];
            while (!stop_) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) {
                    continue;
                }
                const ssize_t got = ::read(c, buf, sizeof buf);
                if (got <= 0) {
                    break;
                }
                bytes.append(buf, static_cast<std::size_t>(got));
            }
            ::close(c);
            {
                const std::lock_guard lock(mutex_);
                jobs_.push_back(std::move(bytes));
            }
            cv_.notify_all();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> jobs_;
};

// A port on 127.0.0.1 that never takes a connection: its queue of connections is full, so a
// connect to it waits, as to a host that does not answer.
class unanswered_port {
  public:
    unanswered_port() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        // Connections never accepted fill the queue; the kernel then drops further attempts.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    unanswered_port(const unanswered_port&) = delete;
    unanswered_port& operator=(const unanswered_port&) = delete;
    unanswered_port(unanswered_port&&) = delete;
    unanswered_port& operator=(unanswered_port&&) = delete;
    ~unanswered_port() {
        for (const int c : fillers_) {
            ::close(c);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    [[nodiscard]] int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// cupsd in the foreground on a socket in its own folder. The clients of this process (libcups,
// lpadmin, lpoptions) are pointed at it through CUPS_SERVER and CUPS_SERVERROOT, and HOME (where
// lpoptions keeps a user's options) is the folder too; all three are put back at the end.
class cups_server {
  public:
    cups_server() : dir_("kassa-cups") {
        namespace fs = std::filesystem;
        const fs::path d = dir_.path();
        // The scheduler runs the backends as the unprivileged "lp" when started as root.
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
        for (const char* sub : {"spool", "cache", "state", "log", "tmp", ".cups"}) {
            fs::create_directories(d / sub);
        }
        socket_ = (d / "cups.sock").string();
        write(d / "cupsd.conf", "Listen " + socket_ +
                                    "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                                    "DefaultAuthType None\nJobRetryInterval 1\n"
                                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                    "  </Limit>\n</Policy>\n");
        write(d / "cups-files.conf",
              "ServerRoot " + d.string() + "\nRequestRoot " + (d / "spool").string() +
                  "\nCacheDir " + (d / "cache").string() + "\nStateDir " + (d / "state").string() +
                  "\nTempDir " + (d / "tmp").string() + "\nAccessLog " +
                  (d / "log/access_log").string() + "\nErrorLog " + (d / "log/error_log").string() +
                  "\nPageLog " + (d / "log/page_log").string() +
                  "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
        save_env("CUPS_SERVER", socket_);
        save_env("CUPS_SERVERROOT", d.string());
        save_env("HOME", d.string());
        pid_ = spawn({"/usr/sbin/cupsd", "-f", "-c", (d / "cupsd.conf").string(), "-s",
                      (d / "cups-files.conf").string()});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            if (fs::exists(socket_) && run({"lpstat", "-r"}) == 0) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    cups_server(const cups_server&) = delete;
    cups_server& operator=(const cups_server&) = delete;
    cups_server(cups_server&&) = delete;
    cups_server& operator=(cups_server&&) = delete;
    ~cups_server() {
        end();
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);  // NOLINT
            } else {
                ::unsetenv(it->first.c_str());  // NOLINT
            }
        }
    }

    [[nodiscard]] bool ready() const { return ready_; }

    // Freezes the scheduler: connections are still taken (by the kernel), nothing is answered.
    void freeze() const {
        if (pid_ > 0) {
            ::kill(pid_, SIGSTOP);
        }
    }
    void thaw() const {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
        }
    }

    // Ends the scheduler, as when it dies or is stopped while the till runs.
    void end() {
        if (pid_ > 0) {
            thaw();
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    [[nodiscard]] const std::filesystem::path& folder() const { return dir_.path(); }
    [[nodiscard]] std::string error_log() const {
        std::ifstream in(dir_.path() / "log/error_log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A raw queue (the usual receipt printer set-up) on `uri`; extra lpadmin arguments after.
    bool add_raw_queue(const std::string& name, const std::string& uri,
                       const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{"lpadmin", "-p", name, "-E", "-v", uri, "-m", "raw"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv) == 0;
    }

    // A queue with a driver that takes PDF and hands it to the device unchanged, with the roll
    // width `width_mm` as its only media.
    bool add_pdf_queue(const std::string& name, const std::string& uri, int width_mm) {
        const std::string w = std::to_string(width_mm * 72.0 / 25.4);
        const std::string size = "X" + std::to_string(width_mm) + "MMY200MM";
        const std::filesystem::path ppd = dir_.path() / (name + ".ppd");
        write(ppd,
              "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
              "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
              "*PCFileName: \"SLIP.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Slip)\"\n"
              "*ModelName: \"Slip PDF\"\n*ShortNickName: \"Slip PDF\"\n"
              "*NickName: \"Slip PDF\"\n*PSVersion: \"(3010.000) 0\"\n"
              "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
              "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n"
              "*TTRasterizer: Type42\n"
              "*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 -\"\n"
              "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
              "*DefaultPageSize: " +
                  size + "\n*PageSize " + size +
                  ": \"\"\n"
                  "*CloseUI: *PageSize\n*OpenUI *PageRegion: PickOne\n"
                  "*OrderDependency: 10 AnySetup *PageRegion\n*DefaultPageRegion: " +
                  size + "\n*PageRegion " + size +
                  ": \"\"\n*CloseUI: *PageRegion\n"
                  "*DefaultImageableArea: " +
                  size + "\n*ImageableArea " + size + ": \"0 0 " + w +
                  " 566.93\"\n*DefaultPaperDimension: " + size + "\n*PaperDimension " + size +
                  ": \"" + w + " 566.93\"\n");
        return run({"lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd.string()}) == 0;
    }

    // Runs a CUPS command-line tool against this scheduler; its exit status (-1: not run).
    static int run(const std::vector<std::string>& argv) {
        const pid_t pid = spawn(argv, true);
        if (pid <= 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What a CUPS command-line tool writes to its standard output ("" when it could not run).
    static std::string output(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return {};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        pid_t pid = -1;
        const bool spawned =
            ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t got = 0; spawned && (got = ::read(fds[0], buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        if (spawned) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        return out;
    }

  private:
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream out(p, std::ios::trunc);
        out << text;
    }

    void save_env(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
        ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }

    static pid_t spawn(const std::vector<std::string>& argv, bool quiet = true) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    temp_dir dir_;
    std::string socket_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace kassa::testing
