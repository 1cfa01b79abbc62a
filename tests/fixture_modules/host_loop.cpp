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
//   2 containment     what halbrin's containment test does, in its order:
//                     create A (N by N) and b (N by 1), fill them from the
//                     next pool entry (unrolled for N = 3 and 4, as halbrin
//                     fills a 2-D or 3-D system), call "mldivide", release A
//                     and b, test the coordinates against -N*sqrt(eps),
//                     release the result
// POOL holds the systems, N rows by N+1 columns each (A, then b), side by
// side; repetitions cycle through them. The checksum counts accepted tests
// (OP 2) or sums the first coordinate (OP 1) so that nothing is skipped.
#include "zel.h"

#include <cmath>
#include <cstddef>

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

// Copies pool entry `entry` (n by n+1: A, then b) into A and b. N > 0 fixes
// the order at compile time, so that the copy unrolls into plain stores as
// halbrin's own fill of a 2-D or 3-D system does; 0 takes n at run time.
template <int32_t N>
void fillSystem(double* a, double* b, const double* systems, int32_t entry, int32_t n_) {
    const int32_t n = N > 0 ? N : n_;
    const auto nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const double* system = systems + static_cast<size_t>(entry) * (nn + static_cast<size_t>(n));
    for (size_t k = 0; k < nn; ++k) a[k] = system[k];
    for (size_t k = 0; k < static_cast<size_t>(n); ++k) b[k] = system[nn + k];
}

// OP 2: what halbrin's containment test does, in its order of host operations.
template <int32_t N>
double containmentLoop(const double* systems, int32_t poolSize, int32_t reps, int32_t n_, double tol) {
    const int32_t n = N > 0 ? N : n_;
    double checksum = 0;
    for (int32_t r = 0; r < reps; ++r) {
        HostArray* a = qvCreateDoubleMatrix(n, n, 0);
        HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
        double* rhs = qvGetPr(b);
        double* matrix = qvGetPr(a);
        fillSystem<N>(matrix, rhs, systems, r % poolSize, n);
        HostArray* x = solve(a, b);
        qvDestroyArray(a);
        qvDestroyArray(b);
        const double* lambda = qvGetPr(x);
        int32_t inside = 1;
        for (int32_t j = 0; j < n && inside; ++j) inside = lambda[j] >= tol;
        checksum += inside;
        qvDestroyArray(x);
    }
    return checksum;
}

}  // namespace

extern "C" ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                              const HostArray* inputs[]) {
    if (numInputs != 4 || numOutputs > 1) zelErrMsgTxt("usage: checksum = f(OP, REPS, N, POOL)");
    const int32_t op = countArg(inputs[0]);
    const int32_t reps = countArg(inputs[1]);
    const int32_t n = countArg(inputs[2]);
    const HostArray* pool = inputs[3];
    const double* systems = qvGetPr(pool);
    if (n < 1 || qvGetM(pool) != n || qvGetN(pool) < n + 1) zelErrMsgTxt("POOL must hold N-by-(N+1) systems");
    const int32_t poolSize = qvGetN(pool) / (n + 1);
    const double tol = -n * std::sqrt(qvGetEps());
    double checksum = 0;

    if (op == kCreateDestroy) {
        for (int32_t r = 0; r < reps; ++r) qvDestroyArray(qvCreateDoubleMatrix(n, n, 0));
    } else if (op == kMldivide) {
        HostArray* a = qvCreateDoubleMatrix(n, n, 0);
        HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
        for (int32_t r = 0; r < reps; ++r) {
            fillSystem<0>(qvGetPr(a), qvGetPr(b), systems, r % poolSize, n);
            HostArray* x = solve(a, b);
            checksum += qvGetPr(x)[0];
            qvDestroyArray(x);
        }
        qvDestroyArray(b);
        qvDestroyArray(a);
    } else if (op == kContainment) {
        switch (n) {
        case 3:
            checksum = containmentLoop<3>(systems, poolSize, reps, n, tol);
            break;
        case 4:
            checksum = containmentLoop<4>(systems, poolSize, reps, n, tol);
            break;
        default:
            checksum = containmentLoop<0>(systems, poolSize, reps, n, tol);
            break;
        }
    } else {
        zelErrMsgTxt("OP must be 0, 1 or 2");
    }
    outputs[0] = qvCreateDoubleMatrix(1, 1, 0);
    qvGetPr(outputs[0])[0] = checksum;
}
