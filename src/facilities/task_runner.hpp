#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kassa {

// One worker thread running tasks in order of their due time (and, for equal times, in the order
// they were posted). Used for file work that must keep its order and for short timers.
class task_runner {
  public:
    using clock = std::chrono::steady_clock;

    task_runner();
    ~task_runner();  // runs what is already due, drops later tasks, joins the thread

    task_runner(const task_runner&) = delete;
    task_runner& operator=(const task_runner&) = delete;
    task_runner(task_runner&&) = delete;
    task_runner& operator=(task_runner&&) = delete;

    void post(std::function<void()> fn) { post_at(clock::now(), std::move(fn)); }
    void post_at(clock::time_point due, std::function<void()> fn);
    // Runs every task due by now (including ones posted before this call), drops the rest and
    // stops the thread. Later posts are ignored. Safe to call more than once.
    void drain_and_stop() noexcept;

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::pair<clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
    std::uint64_t next_seq_ = 0;
    bool stopping_ = false;
    clock::time_point stop_at_{};
    std::thread thread_;
};

}  // namespace kassa
