// host_loop.cpp: a module whose one call repeats a single host operation
// of halbrin's hot path, so that the micro-benchmarks can time that operation
// inside an open call, the only place where it exists.
//
//   zelFunction(OP, REPS, N, POOL) -> checksum (1 by 1)
//
// OP selects what one repetition does:
//   0 create-destroy  qvCreateDoubleMatrix(N, N) then qvDestroyArray
//   1 mldivide        the N-square system of the next pool entry copied into
//                     A and b made beforehand, solved by "mldivide", result
//                     read and released; with N = 1 it is the call-back's
//                     round trip by name around the host's smallest work
//   2 containment     what halbrin's containment test does: create A (N by N)
//                     and b (N by 1), fill them from the next pool entry, call
//                     "mldivide", release A and b, test the coordinates
//                     against -N*sqrt(eps), release the result
// POOL holds the systems, N rows by N+1 columns each (A, then b), side by
// side; repetitions cycle through them. The checksum counts accepted tests
// (OP 2) or sums the first coordinate (OP 1) so that nothing is skipped.
#include "zel.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kCreateDestroy = 0;
constexpr int32_t kMldivide = 1;
constexpr int32_t kContainment = 2;

// The first element of an input as a count (truncated toward zero).
int32_t countArg(const HostArray* a) { return static_cast<int32_t>(qvGetPr(a)[0]); }

// Solves a by b through the host and returns the result array.
HostArray* solve(HostArray* a, HostArray* b) {
    HostArray* result[1] = {nullptr};
    HostArray* inputs[2] = {a, b};
    zelCallKORVEX(1, result, 2, inputs, "mldivide");
    return result[0];
}

// Copies pool entry `entry` (n by n+1: A, then b) into the arrays a and b.
void fillSystem(HostArray* a, HostArray* b, const double* systems, int32_t entry, int32_t n) {
    const auto nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const double* system = systems + static_cast<size_t>(entry) * (nn + static_cast<size_t>(n));
    std::memcpy(qvGetPr(a), system, nn * sizeof(double));
    std::memcpy(qvGetPr(b), system + nn, static_cast<size_t>(n) * sizeof(double));
}

}  // namespace

extern "C" ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[],
                                              int32_t numInputs, const HostArray* inputs[]) {
    if (numInputs != 4 || numOutputs > 1) zelErrMsgTxt("usage: checksum = f(OP, REPS, N, POOL)");
    const int32_t op = countArg(inputs[0]);
    const int32_t reps = countArg(inputs[1]);
    const int32_t n = countArg(inputs[2]);
    const HostArray* pool = inputs[3];
    const double* systems = qvGetPr(pool);
    if (n < 1 || qvGetM(pool) != n || qvGetN(pool) < n + 1)
        zelErrMsgTxt("POOL must hold N-by-(N+1) systems");
    const int32_t poolSize = qvGetN(pool) / (n + 1);
    const double tol = -n * std::sqrt(qvGetEps());
    double checksum = 0;

    if (op == kCreateDestroy) {
        for (int32_t r = 0; r < reps; ++r) qvDestroyArray(qvCreateDoubleMatrix(n, n, 0));
    } else if (op == kMldivide) {
        HostArray* a = qvCreateDoubleMatrix(n, n, 0);
        HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
        for (int32_t r = 0; r < reps; ++r) {
            fillSystem(a, b, systems, r % poolSize, n);
            HostArray* x = solve(a, b);
            checksum += qvGetPr(x)[0];
            qvDestroyArray(x);
        }
        qvDestroyArray(b);
        qvDestroyArray(a);
    } else if (op == kContainment) {
        for (int32_t r = 0; r < reps; ++r) {
            HostArray* a = qvCreateDoubleMatrix(n, n, 0);
            HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
            fillSystem(a, b, systems, r % poolSize, n);
            HostArray* x = solve(a, b);
            qvDestroyArray(a);
            qvDestroyArray(b);
            const double* lambda = qvGetPr(x);
            int32_t inside = 1;
            for (int32_t j = 0; j < n && inside; ++j) inside = lambda[j] >= tol;
            checksum += inside;
            qvDestroyArray(x);
        }
    } else {
        zelErrMsgTxt("OP must be 0, 1 or 2");
    }
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[0])[0] = checksum;
}
