#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property: print what was expected and stop, so libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, what)                                                    \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, \
                         static_cast<const char*>(what));                              \
            std::abort();                                                              \
        }                                                                              \
    } while (false)
