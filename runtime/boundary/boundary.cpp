// boundary.cpp: runs one module call and turns its end into a CallResult.
//
// runProtected is the only setjmp of the host (the rule it relies on:
// boundary.h). It calls the module directly from the frame that did the setjmp
// and changes nothing after it that the jump back would need.
#include "boundary.h"

#include "host_internal.h"

#include <csetjmp>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace korvex::detail {

namespace {

// 1 when entry returned, 0 when a host error ended it.
int32_t runProtected(ZelFunction entry, int32_t numOutputs, HostArray** outputs, int32_t numInputs,
                     const HostArray** inputs) {
    std::jmp_buf target;
    if (setjmp(target) != 0) return 0;
    qvi_setJumpTarget(&target);
    entry(numOutputs, outputs, numInputs, inputs);
    qvi_setJumpTarget(nullptr);
    return 1;
}

// A module that lets a C++ exception escape (it should not) ends its call
// with an error instead of unwinding into the caller.
int32_t runGuarded(ZelFunction entry, int32_t numOutputs, HostArray** outputs, int32_t numInputs,
                   const HostArray** inputs) {
    try {
        return runProtected(entry, numOutputs, outputs, numInputs, inputs);
    } catch (const std::exception& e) {
        const std::string text = std::string(
                                     "zelFunction: the module let a C++ exception "
                                     "escape: ") +
                                 e.what();
        qvi_setError(text.c_str());
    } catch (...) {
        qvi_setError("zelFunction: the module let a C++ exception escape");
    }
    return 0;
}

}  // namespace

HostLock::HostLock() { qvi_lockHost(); }
HostLock::~HostLock() { qvi_unlockHost(); }

CallResult runCall(ZelFunction entry, std::span<const MatrixView> inputs, int32_t numOutputs, bool interruptible) {
    CallResult result;
    if (numOutputs < 0) {
        result.error = "call: the number of outputs, " + std::to_string(numOutputs) + ", is negative";
        return result;
    }
    if (inputs.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        result.error = "call: too many inputs";
        return result;
    }
    const int32_t numInputs = static_cast<int32_t>(inputs.size());
    const int32_t numSlots = numOutputs > 0 ? numOutputs : 1;
    // Everything that can throw is made before the call opens.
    std::vector<HostArray*> slots(static_cast<size_t>(numSlots), nullptr);
    std::vector<const HostArray*> arrays(inputs.size(), nullptr);
    result.outputs.reserve(static_cast<size_t>(numSlots));

    if (qvi_openCall(interruptible ? 1 : 0) != 0) {
        result.error = qvi_errorText();
        return result;
    }
    int32_t returned = 1;
    for (int32_t k = 0; k < numInputs && returned; ++k) {
        const MatrixView& view = inputs[static_cast<size_t>(k)];
        arrays[static_cast<size_t>(k)] = qvi_makeInput(view.rows, view.cols, view.data, k + 1);
        if (arrays[static_cast<size_t>(k)] == nullptr) returned = 0;
    }
    if (returned) returned = runGuarded(entry, numOutputs, slots.data(), numInputs, arrays.data());
    CallSummary summary{};
    qvi_finishCall(slots.data(), numSlots, returned, &summary);

    // The outputs are the caller's now: wrap them before anything can throw.
    if (summary.failed) {
        result.error = summary.error;
    } else {
        for (HostArray* slot : slots) {
            if (slot != nullptr)
                result.outputs.emplace_back(Matrix(slot));
            else
                result.outputs.emplace_back(std::nullopt);
        }
    }
    const int32_t warnings = qvi_warningCount();
    result.warnings.reserve(static_cast<size_t>(warnings));
    for (int32_t k = 0; k < warnings; ++k)
        result.warnings.push_back(Warning{qvi_warningText(k), qvi_warningRepeats(k)});
    result.accounting.arraysCreated = summary.arraysCreated;
    result.accounting.blocksCreated = summary.blocksCreated;
    result.accounting.reclaimedArrays = summary.reclaimedArrays;
    result.accounting.reclaimedBlocks = summary.reclaimedBlocks;
    result.accounting.operations = summary.operations;
    result.accounting.peakBytes = summary.peakBytes;
    return result;
}

}  // namespace korvex::detail
