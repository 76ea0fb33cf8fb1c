// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A property check that holds in every build type (assert() is gone under NDEBUG): a broken
// property is a crash, which libFuzzer records with its input.
#include <cstdio>
#include <cstdlib>

namespace orvalis::fuzz {

inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

}  // namespace orvalis::fuzz
