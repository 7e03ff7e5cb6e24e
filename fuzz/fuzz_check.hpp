#pragma once

#include <cstdio>
#include <cstdlib>

namespace kassa::fuzz {

// A broken property: say which and stop, so that libFuzzer keeps the input as a finding (its
// report shows the stack of the failed check).
inline void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

}  // namespace kassa::fuzz
