// zel.cpp: the zel* operations a module calls: errors, warnings, call-backs.
//
// zelErrMsgTxt and a failing call-back end the module's call through
// qvi_raise, under the rule for long jumps in boundary/boundary.h.
// zelCallKORVEX runs the built-in inside a try block of its own helper, so
// that every C++ exception (HostError, bad_alloc, anything) is caught in
// libzel, and raises only once that helper has returned.
#include "zel.h"
#include "builtins.h"

#include <cinttypes>
#include <cstdio>
#include <new>

namespace korvex::detail {
namespace {

// Runs the named built-in: 0, or -1 with the host error set.
int32_t runCallback(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, HostArray* inputs[],
                    const char* name) noexcept {
    if (qvi_countCallback() != 0) return -1;
    try {
        if (name == nullptr) fail("zelCallKORVEX: the function name is null");
        const Builtin* builtin = findBuiltin(name);
        if (builtin == nullptr) fail("zelCallKORVEX: unknown function \"%.200s\"", name);
        if (numOutputs < 0) fail("zelCallKORVEX: %s: the output count %" PRId32 " is negative", name, numOutputs);
        if (numInputs < 0) fail("zelCallKORVEX: %s: the input count %" PRId32 " is negative", name, numInputs);
        if (numOutputs > 0 && outputs == nullptr) fail("zelCallKORVEX: %s: the output table is null", name);
        if (numInputs > 0 && inputs == nullptr) fail("zelCallKORVEX: %s: the input table is null", name);
        builtin->run(BuiltinCall{builtin->name, numOutputs, outputs, numInputs, inputs});
        return 0;
    } catch (const HostError& e) {
        qvi_setError(e.what());
    } catch (const std::bad_alloc&) {
        char text[256];
        std::snprintf(text, sizeof text, "%.200s: out of memory", name ? name : "zelCallKORVEX");
        qvi_setError(text);
    } catch (...) {
        char text[256];
        std::snprintf(text, sizeof text, "%.200s: internal error", name ? name : "zelCallKORVEX");
        qvi_setError(text);
    }
    return -1;
}

}  // namespace
}  // namespace korvex::detail

extern "C" {

ZEL_API void zelErrMsgTxt(const char* message) {
    qvi_setError(message != nullptr ? message : "(null error message)");
    qvi_raise();
}

ZEL_API void zelWarnMsgTxt(const char* message) { qvi_warn(message); }

// A containment test's "mldivide" goes straight to its own path; the checks
// that choose it only read, so either path counts and refuses alike.
ZEL_API int32_t zelCallKORVEX(int32_t numOutputs, HostArray* outputs[], int32_t numInputs, HostArray* inputs[],
                              const char* name) {
    using namespace korvex::detail;
    if (const int32_t n = smallSystemOrder(numOutputs, outputs, numInputs, inputs, name)) {
        if (HostArray* x = qvi_callbackResult(n, 1, "mldivide")) {
            solveSmallSystem(n, inputs[0]->pr, inputs[1]->pr, x->pr);
            outputs[0] = x;
            return 0;
        }
    } else if (runCallback(numOutputs, outputs, numInputs, inputs, name) == 0) {
        return 0;
    }
    qvi_raise();
}

}  // extern "C"
