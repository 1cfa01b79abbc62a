// boundary.h: the call boundary, the one place a module call starts and ends.
#ifndef HALBRIN_RUNTIME_BOUNDARY_H
#define HALBRIN_RUNTIME_BOUNDARY_H

#include "korvex/embed.h"
#include "zel.h"

namespace korvex::detail {

// Calls entry once inside a new host call: inputs become borrowed host arrays,
// max(numOutputs, 1) empty slots are handed out, and the result carries either
// the outputs or the error, plus the warnings and the accounting. The caller
// holds the host lock.
CallResult runCall(ZelFunction entry, std::span<const MatrixView> inputs, int32_t numOutputs);

// Holds the host lock for a scope.
class HostLock {
public:
    HostLock();
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
};

}  // namespace korvex::detail

#endif
