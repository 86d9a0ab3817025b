#pragma once

// A fuzz target's assertion: it holds whatever the input, or the run stops with a report that
// says which one failed (libFuzzer keeps the input that made it).

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(holds)                                                                          \
    do {                                                                                           \
        if (!(holds)) {                                                                            \
            std::fprintf(stderr, "%s:%d: does not hold: %s\n", __FILE__, __LINE__, #holds);        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
