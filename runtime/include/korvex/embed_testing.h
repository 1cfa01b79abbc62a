// embed_testing.h: the switches of the stand-in host that tests, the fuzz
// targets and the benchmarks turn to drive its rare paths. Not installed:
// programs built on the installed library have embed.h alone.
#ifndef KORVEX_EMBED_TESTING_H
#define KORVEX_EMBED_TESTING_H

#include <korvex/embed.h>

#include <cstdint>

namespace korvex {

// From the next call on, the nth (1-based) counted host operation of every
// call fails with a host error; 0 turns it off. Counted operations: array and
// block creation and call-backs, including what a built-in creates.
void setFailingOperation(int64_t n);

// From the next call on, every array and block gets guard bytes after its
// data, checked when it is released and when the call ends (damage is a host
// error naming the operation), and released memory is filled with a pattern.
// Off by default.
void setDebugMemory(bool on);
bool debugMemory();

// The built-in "sparse" answers with a full (not sparse) matrix of the same
// size, so that a module's check of the result's storage can be driven. Off
// by default.
void setSparseGivesFull(bool on);

}  // namespace korvex

#endif
