#include "leftover_memory.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace kassa {
namespace {

using namespace kassa::testing;

constexpr std::string_view secret = "leftover-check-5e1f0a77c3b2";

// Puts the bytes in a local array whose address escapes, so that the stores are not dropped.
[[gnu::noinline]] void use_on_stack(bool wipe) {
    std::array<unsigned char, 64> local{};
    std::memcpy(local.data(), secret.data(), secret.size());
    asm volatile("" : : "r"(local.data()) : "memory");
    if (wipe) {
        sodium_memzero(local.data(), local.size());
    }
}

// The instruments the wipe tests rely on: each sees a secret left behind, in freed memory or on
// a dead stack, and does not see one that was wiped first.
TEST(LeftoverMemory, FreedMemorySeesWhatIsLeftAndNotWhatIsWiped) {
    KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE();
    for (const bool wipe : {false, true}) {
        freed_memory_log log;
        {
            auto text = std::make_unique<std::string>(secret);
            if (wipe) {
                sodium_memzero(text->data(), text->size());
            }
        }
        log.stop();
        EXPECT_TRUE(log.complete());
        EXPECT_EQ(log.holds(secret), !wipe) << (wipe ? "wiped" : "left");
    }
}

TEST(LeftoverMemory, AScratchStackSeesWhatIsLeftAndNotWhatIsWiped) {
    for (const bool wipe : {false, true}) {
        scratch_stack stack;
        ASSERT_TRUE(stack.run([wipe] { use_on_stack(wipe); }));
        EXPECT_EQ(stack.holds(secret), !wipe) << (wipe ? "wiped" : "left");
    }
}

}  // namespace
}  // namespace kassa
