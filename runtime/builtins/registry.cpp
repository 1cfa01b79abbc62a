// registry.cpp: the name table of the host's built-ins and their shared helpers.
//
// zelCallKORVEX looks a name up here for every call-back but a containment
// test's "mldivide", which it recognises before (smallSystemOrder in
// builtins.h); the lookup compares the first character before the full name
// and allocates nothing.
#include "builtins.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvex::detail {

namespace {

const Builtin kBuiltins[] = {
    {"mldivide", runMldivide},
    {"sparse", runSparse},
};

}  // namespace

const Builtin* findBuiltin(const char* name) {
    if (name == nullptr) return nullptr;
    for (const Builtin& b : kBuiltins)
        if (b.name[0] == name[0] && std::strcmp(b.name, name) == 0) return &b;
    return nullptr;
}

void fail(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw HostError(text);
}

void checkCounts(const BuiltinCall& call, int32_t inputs, const char* signature) {
    if (call.numInputs != inputs)
        fail("%s: takes %" PRId32 " inputs %s, got %" PRId32, call.name, inputs, signature, call.numInputs);
    if (call.numOutputs > 1) fail("%s: gives one output, %" PRId32 " were asked for", call.name, call.numOutputs);
}

const HostArray* fullInput(const BuiltinCall& call, int32_t k, const char* name) {
    const HostArray* a = call.inputs[k];
    if (!qvi_isLiveArray(a)) {
        char operation[64];
        std::snprintf(operation, sizeof operation, "%s: input %" PRId32 " (%s)", call.name, k + 1, name);
        qvi_checkArray(a, operation);
        throw HostError(qvi_errorText());
    }
    if (a->kind != ArrayKind::Dense)
        fail("%s: input %" PRId32 " (%s) must be a full matrix, not a sparse one", call.name, k + 1, name);
    return a;
}

HostArray* newArray(const BuiltinCall& call, ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax) {
    HostArray* a = qvi_createArray(kind, rows, cols, nzmax, call.name);
    if (a == nullptr) throw HostError(qvi_errorText());
    return a;
}

void setResult(const BuiltinCall& call, HostArray* result) {
    if (call.numOutputs >= 1)
        call.outputs[0] = result;
    else
        qvi_discard(result);
}

std::string formatNumber(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, x);
    return std::string(text, r.ptr);
}

}  // namespace korvex::detail
