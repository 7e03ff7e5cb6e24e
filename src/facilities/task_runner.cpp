/*
 * Callers queue tasks in a map sorted by due time, and one worker thread takes the earliest and
 * runs it with the mutex released.
 */
#include "facilities/task_runner.hpp"

namespace kassa {

// thread_ is the last member, so run() starts only after the state it uses is built.
task_runner::task_runner() : thread_([this] { run(); }) {}

task_runner::~task_runner() {
    drain_and_stop();
}

void task_runner::post_at(clock::time_point due, std::function<void()> fn) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.emplace(std::make_pair(due, next_seq_++), std::move(fn));
    }
    wake_.notify_one();
}

void task_runner::drain_and_stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            stop_at_ = clock::now();
        }
    }
    wake_.notify_one();
    // A task may call this on the worker itself, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void task_runner::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            if (stopping_) {
                return;
            }
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        const auto due = first->first.first;
        // The map is sorted, so if the first task is due after stop_at_, the rest are too.
        if (stopping_ && due > stop_at_) {
            tasks_.clear();
            return;
        }
        if (!stopping_ && due > clock::now()) {
            wake_.wait_until(lock, due);
            continue;
        }
        auto fn = std::move(first->second);
        tasks_.erase(first);
        // Unlocked so that a task can post more tasks without deadlocking.
        lock.unlock();
        try {
            fn();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a task's failure must not end the worker
        }
        lock.lock();
    }
}

}  // namespace kassa
