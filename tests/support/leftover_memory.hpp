#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

// Under AddressSanitizer its allocator owns operator delete (and reports a block freed around
// it), so the freed-memory log is not built: the tests that need it skip there, and run in the
// ordinary build.
#if defined(__SANITIZE_ADDRESS__)
#define KASSA_FREED_MEMORY_RECORDABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KASSA_FREED_MEMORY_RECORDABLE 0
#endif
#endif
#ifndef KASSA_FREED_MEMORY_RECORDABLE
#define KASSA_FREED_MEMORY_RECORDABLE 1
#endif

// First thing in a test that reads a freed_memory_log.
#define KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE() \
    if (!KASSA_FREED_MEMORY_RECORDABLE)             \
    GTEST_SKIP() << "freed memory is the sanitizer's"

namespace kassa::testing {

// Where a secret the code is done with could still be read: memory given back to the allocator,
// and the stack a call ran on. Tests look for the secret's bytes there after the code under test
// has finished with it.

struct recorder;

// While one of these is recording, every block released through operator delete (any thread,
// the library's std::string, std::vector and stream buffers included) is copied here, whole
// (malloc_usable_size), just before it goes back to malloc. One log at a time. Memory released
// by C libraries straight to free() (libcurl's, OpenSSL's) is not seen.
// The replacement operator delete lives in leftover_memory.cpp: a test program that uses this
// compiles that file in.
class freed_memory_log {
  public:
    freed_memory_log();  // starts recording
    ~freed_memory_log();
    freed_memory_log(const freed_memory_log&) = delete;
    freed_memory_log& operator=(const freed_memory_log&) = delete;
    freed_memory_log(freed_memory_log&&) = delete;
    freed_memory_log& operator=(freed_memory_log&&) = delete;

    // Stops recording, and waits for copies under way on other threads.
    void stop() noexcept;
    // Whether some block freed while recording held `bytes` (empty: false).
    [[nodiscard]] bool holds(std::span<const unsigned char> bytes) const;
    [[nodiscard]] bool holds(std::string_view text) const;
    // How much was recorded; false when more was freed than the log can keep (the test cannot
    // tell then).
    [[nodiscard]] std::size_t recorded_bytes() const noexcept;
    [[nodiscard]] bool complete() const noexcept;

  private:
    recorder* recorder_;
};

// Runs `fn` to the end on a thread whose stack is a mapping of its own, kept (not reused) after
// the thread ends, so that whatever the call left in its dead frames can be looked at.
class scratch_stack {
  public:
    explicit scratch_stack(std::size_t size = std::size_t{1} << 20);
    ~scratch_stack();
    scratch_stack(const scratch_stack&) = delete;
    scratch_stack& operator=(const scratch_stack&) = delete;
    scratch_stack(scratch_stack&&) = delete;
    scratch_stack& operator=(scratch_stack&&) = delete;

    // Runs `fn` on the stack and waits for it; false when the thread could not be started.
    bool run(const std::function<void()>& fn);
    [[nodiscard]] bool holds(std::span<const unsigned char> bytes) const;
    [[nodiscard]] bool holds(std::string_view text) const;

  private:
    void* base_ = nullptr;
    std::size_t size_;
};

}  // namespace kassa::testing
