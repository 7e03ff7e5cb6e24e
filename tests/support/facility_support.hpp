#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/ui_thread.hpp"
#include "facilities/facility.hpp"
#include "temp_dir.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kassa::testing {

using namespace std::chrono_literals;

// The UI thread of a test: posted functions wait in a queue until the test pumps it, on the
// test's own thread, as the real UI thread would run them.
class queue_ui_thread final : public ui_thread {
  public:
    void post(std::function<void()> fn) override {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

    // Runs what is queued now, without waiting.
    void run_ready() {
        for (;;) {
            std::function<void()> fn;
            {
                const std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return;
                }
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    // Runs posted functions until `done()` holds or `timeout` passes; returns done().
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            run_ready();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) {
                return done();
            }
            // Wake for posted work, and every few milliseconds to look at `done` again (some
            // effects, like a file written by a worker, post nothing).
            std::unique_lock lock(mutex_);
            cv_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 5ms),
                           [this] { return !queue_.empty(); });
        }
    }

    // Runs posted functions for `duration`.
    void pump_for(std::chrono::milliseconds duration) {
        (void)pump_until([] { return false; }, duration);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Invokes one facility operation as the bridge would and waits for its answer.
inline outcome call(facility& f, queue_ui_thread& ui, std::string_view op, const json& args,
                    const call_context& ctx = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    std::optional<outcome> result;
    const bool known = f.invoke(op, args, ctx, [&result](outcome o) { result = std::move(o); });
    if (!known) {
        ADD_FAILURE() << "operation not known: " << op;
        return outcome::failure("unknown operation");
    }
    if (!ui.pump_until([&] { return result.has_value(); }, timeout)) {
        ADD_FAILURE() << "no answer to " << op << " within the time limit";
        return outcome::failure("timeout");
    }
    return *result;
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class scoped_env {
  public:
    scoped_env(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {  // NOLINT(concurrency-mt-unsafe)
            old_ = old;
        }
        set(value);
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
    scoped_env(scoped_env&&) = delete;
    scoped_env& operator=(scoped_env&&) = delete;
    ~scoped_env() { set(old_); }

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv(name_.c_str());  // NOLINT(concurrency-mt-unsafe)
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A child process (node) whose first stdout line is a JSON object; stopped at the end.
class child_process {
  public:
    explicit child_process(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        first_line_ = json::parse(line, nullptr, false);
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    child_process(child_process&&) = delete;
    child_process& operator=(child_process&&) = delete;
    ~child_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    [[nodiscard]] const json& first_line() const { return first_line_; }
    [[nodiscard]] int port() const {
        return first_line_.is_object() && first_line_.contains("port")
                   ? first_line_["port"].get<int>()
                   : 0;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    json first_line_;
};

}  // namespace kassa::testing
