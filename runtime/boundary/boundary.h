// boundary.h: the call boundary, the one place a module call starts and ends.
//
// How an error crosses the module's frames: a long jump, not a C++ exception.
// On the 32-bit Windows build each DLL links its own static copy of the
// compiler's DWARF-2 unwinder, so an exception thrown in libzel could not be
// unwound through the module's frames; and the module's frames hold nothing
// to destroy (plain procedural code), so a long jump is portable and
// sufficient.
//
// The rule that makes the jump safe, for every face a module calls (qv*, zel*)
// and whatever they call: when qvi_raise jumps back to the boundary, no frame
// it leaves holds an object with a destructor. Inside the runtime C++ code
// uses exceptions and owning objects freely, but every exported face keeps
// them in a helper that catches everything and has returned before the face
// calls qvi_raise. The files that raise point here.
#ifndef HALBRIN_RUNTIME_BOUNDARY_H
#define HALBRIN_RUNTIME_BOUNDARY_H

#include "korvex/embed.h"
#include "zel.h"

namespace korvex::detail {

// Calls entry once inside a new host call: inputs become borrowed host arrays,
// max(numOutputs, 1) empty slots are handed out, and the result carries either
// the outputs or the error, plus the warnings and the accounting. The caller
// holds the host lock. An interruptible call honours requestInterrupt.
CallResult runCall(ZelFunction entry, std::span<const MatrixView> inputs, int32_t numOutputs, bool interruptible);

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
