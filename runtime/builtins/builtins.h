// builtins.h: the host's built-in functions, as libzel runs them for
// zelCallKORVEX, and the helpers they share.
//
// A built-in is ordinary C++: it reads its inputs, creates its result through
// the allocator (so that the call owns it) and reports a refusal by throwing
// HostError. The zelCallKORVEX face catches everything and only then ends the
// module's call (boundary/boundary.h); no exception ever leaves libzel.
#ifndef HALBRIN_RUNTIME_BUILTINS_H
#define HALBRIN_RUNTIME_BUILTINS_H

#include "host_internal.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace korvex::detail {

// A refusal of the host, carrying the full message ("sparse: ...").
class HostError : public std::exception {
public:
    explicit HostError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The arguments of one call-back, as the module passed them.
struct BuiltinCall {
    const char* name;
    int32_t numOutputs;
    HostArray** outputs;
    int32_t numInputs;
    HostArray** inputs;
};

using BuiltinFunction = void (*)(const BuiltinCall& call);

struct Builtin {
    const char* name;
    BuiltinFunction run;
};

// The built-in called name, or null.
const Builtin* findBuiltin(const char* name);

void runSparse(const BuiltinCall& call);
void runMldivide(const BuiltinCall& call);

// True when name spells text. It compares byte by byte and stops at the first
// difference, so it never reads past the terminator of name.
template <size_t N>
bool nameIs(const char* name, const char (&text)[N]) {
    for (size_t k = 0; k < N; ++k)
        if (name[k] != text[k]) return false;
    return true;
}

// The largest order that solveSmallSystem takes.
inline constexpr int32_t kSmallSystemMax = 4;

// The order n of a call-back that is "mldivide" on an n-by-n A (n from 1 to
// kSmallSystemMax) and an n-by-1 b, live full arrays, with one output: what
// solveSmallSystem takes. 0 for every other call-back. Only reads.
inline int32_t smallSystemOrder(int32_t numOutputs, HostArray* const* outputs, int32_t numInputs,
                                HostArray* const* inputs, const char* name) {
    if (numOutputs != 1 || numInputs != 2 || outputs == nullptr || inputs == nullptr || name == nullptr ||
        !nameIs(name, "mldivide"))
        return 0;
    const HostArray* a = inputs[0];
    const HostArray* b = inputs[1];
    if (!isLiveArray(a) || a->kind != ArrayKind::Dense || !isLiveArray(b) || b->kind != ArrayKind::Dense) return 0;
    const int32_t n = a->rows;
    if (n < 1 || n > kSmallSystemMax || a->cols != n || b->rows != n || b->cols != 1) return 0;
    return n;
}

// The solve of such a call-back, once zelCallKORVEX has counted it and made
// its result (qvi_callbackResult): x = A \ b of order n into x, with the
// warnings that runMldivide would give.
void solveSmallSystem(int32_t n, const double* a, const double* b, double* x) noexcept;

// Throws HostError with a printf-style message.
[[noreturn]] void fail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Refuses unless the call has exactly `inputs` inputs and at most one output.
void checkCounts(const BuiltinCall& call, int32_t inputs, const char* signature);
// Input k (0-based) as a live full array; `name` names it in messages.
const HostArray* fullInput(const BuiltinCall& call, int32_t k, const char* name);
// A new array of the open call, counted as an operation of the built-in.
HostArray* newArray(const BuiltinCall& call, ArrayKind kind, int32_t rows, int32_t cols, int32_t nzmax);
// Stores the result in the first slot, or drops it when no output was asked for.
void setResult(const BuiltinCall& call, HostArray* result);

// A double as messages show it: shortest round-trip form, NaN, Inf, -Inf.
std::string formatNumber(double x);

inline int64_t elementCount(const HostArray* a) { return static_cast<int64_t>(a->rows) * a->cols; }

}  // namespace korvex::detail

#endif
