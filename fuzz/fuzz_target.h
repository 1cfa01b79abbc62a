// fuzz_target.h: the two entry points every fuzz target defines, and a check
// that ends the process when an invariant fails.
//
// A failed check prints what broke and aborts, so libFuzzer keeps the input as
// a crash, and the replay driver of builds without libFuzzer fails its test.
#ifndef HALBRIN_FUZZ_TARGET_H
#define HALBRIN_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional: run once before the first input (the replay driver calls it too).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

#define HALBRIN_FUZZ_CHECK(condition, what)                                                                    \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s, %s:%d)\n", what, #condition, __FILE__, __LINE__); \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (0)

#endif
