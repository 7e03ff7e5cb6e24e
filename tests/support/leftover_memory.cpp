#include "leftover_memory.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace kassa::testing {

struct recorder {
    std::atomic<bool> recording{false};
    std::atomic<int> copying{0};
    std::atomic<std::size_t> used{0};
    std::atomic<bool> overflowed{false};
    unsigned char* arena = nullptr;
};

namespace {

// Address space only: pages are committed as records are written.
constexpr std::size_t arena_size = std::size_t{256} << 20;

// Constant-initialized: usable from operator delete at any time, before main too.
recorder& the_recorder() noexcept {
    static constinit recorder r;
    return r;
}

void keep(void* block) noexcept {
    recorder& r = the_recorder();
    r.copying.fetch_add(1);
    if (r.recording.load()) {
        const std::size_t n = malloc_usable_size(block);
        const std::size_t at = r.used.fetch_add(n);
        if (at <= arena_size && n <= arena_size - at) {
            std::memcpy(r.arena + at, block, n);
        } else {
            r.overflowed = true;
        }
    }
    r.copying.fetch_sub(1);
}

bool contains(const unsigned char* data, std::size_t size, std::span<const unsigned char> bytes) {
    return !bytes.empty() && size >= bytes.size() &&
           ::memmem(data, size, bytes.data(), bytes.size()) != nullptr;
}

// The thread's entry: runs the function 64 KiB down its stack, so that what the thread does after
// it (its exit, from the entry's caller) runs in frames above, never over, the function's own.
void* run_below_pad(void* arg) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): never read, only stepped over
    std::array<unsigned char, std::size_t{64} << 10> pad;
    asm volatile("" : : "r"(pad.data()) : "memory");
    (*static_cast<const std::function<void()>*>(arg))();
    asm volatile("" : : "r"(pad.data()) : "memory");
    return nullptr;
}

std::span<const unsigned char> as_bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

freed_memory_log::freed_memory_log() : recorder_(&the_recorder()) {
    recorder& r = *recorder_;
    if (r.arena == nullptr) {
        void* map = ::mmap(nullptr, arena_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED) {
            std::abort();
        }
        r.arena = static_cast<unsigned char*>(map);
    }
    r.used = 0;
    r.overflowed = false;
    r.recording = true;
}

freed_memory_log::~freed_memory_log() {
    stop();
}

void freed_memory_log::stop() noexcept {
    recorder_->recording = false;
    while (recorder_->copying.load() != 0) {
        std::this_thread::yield();
    }
}

bool freed_memory_log::holds(std::span<const unsigned char> bytes) const {
    return contains(recorder_->arena, recorded_bytes(), bytes);
}

bool freed_memory_log::holds(std::string_view text) const {
    return holds(as_bytes(text));
}

std::size_t freed_memory_log::recorded_bytes() const noexcept {
    return std::min(recorder_->used.load(), arena_size);
}

bool freed_memory_log::complete() const noexcept {
    return !recorder_->overflowed.load();
}

scratch_stack::scratch_stack(std::size_t size) : size_(size) {
    void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    base_ = map == MAP_FAILED ? nullptr : map;
}

scratch_stack::~scratch_stack() {
    if (base_ != nullptr) {
        ::munmap(base_, size_);
    }
}

bool scratch_stack::run(const std::function<void()>& fn) {
    if (base_ == nullptr) {
        return false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, base_, size_);
    pthread_t thread{};
    const int rc = pthread_create(
        &thread, &attr, &run_below_pad,
        const_cast<std::function<void()>*>(&fn));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

bool scratch_stack::holds(std::span<const unsigned char> bytes) const {
    return base_ != nullptr && contains(static_cast<const unsigned char*>(base_), size_, bytes);
}

bool scratch_stack::holds(std::string_view text) const {
    return holds(as_bytes(text));
}

}  // namespace kassa::testing

#if KASSA_FREED_MEMORY_RECORDABLE
// The program's operator delete: records the block when a log is recording, then frees it as
// the library's own would (its operator new takes blocks from malloc). The sized and array forms
// of the library forward to this one; the sized form is replaced too, in case a build does not.
// The library's operator new stays: it takes its blocks from malloc, which free() gives back.
void operator delete(void* block) noexcept {  // NOLINT(misc-new-delete-overloads)
    if (block != nullptr) {
        kassa::testing::keep(block);
    }
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

void operator delete(void* block,
                     std::size_t /*size*/) noexcept {  // NOLINT(misc-new-delete-overloads)
    operator delete(block);
}
#endif
