// lu.h: dense LU factorisation with partial pivoting, the solves that use it
// and a reciprocal condition estimate; the numerical core of the host's
// "mldivide", and the solve of the exact search's containment test, which
// must give the very bits the module's call-back gets.
//
// Every routine is a template on N: N > 0 fixes the order at compile time, so
// the loops unroll for the 3-by-3 and 4-by-4 systems of a containment test;
// N == 0 takes the order at run time. Both instantiations run the same
// statements in the same order, so they give the same bits.
//
// Storage is column-major: element (i, j) of an n-by-n matrix is a[i + j*n].
// The factorisation overwrites a with L (unit lower, below the diagonal) and U
// (upper, diagonal included) of P*A = L*U, P being the row exchanges recorded
// in pivots (row j was exchanged with row pivots[j], in order j = 0, 1, ...).
// As in the reference LAPACK routine, an exactly zero pivot is noted and the
// elimination goes on without scaling that column; the triangular solve then
// divides by the zero and gives the IEEE result (infinities, NaNs).
//
// Example: A = [0 1; 1 1], b = [1; 2]: the first pivot is taken from row 2, so
// pivots = {1, 1}, L = [1 0; 0 1], U = [1 1; 0 1], and x = [1; 1].
//
// solveSmall is the path of a containment test's system (order 1 to
// kFixedMax, one right-hand side). It runs the statements of factor and
// solve in the same order on the same values, but keeps the matrix in local
// variables: a row exchange is a masked exchange of bits instead of stores to
// positions known only at run time, so that nothing goes through memory. Its
// condition test costs, in the common case, one pass over U instead of the
// inverse (clearlyWellConditioned).
#ifndef HALBRIN_EXACT_LU_H
#define HALBRIN_EXACT_LU_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace halbrin::exact::lu {

// The orders up to which the fixed-size path is used.
inline constexpr int32_t kFixedMax = 4;
// Up to this order the 1-norm of the inverse is computed exactly from the
// factors; above it, it is estimated (Hager's method, as in LAPACK's dlacon).
inline constexpr int32_t kExactInverseMax = 4;

struct Outcome {
    bool singular = false;  // a pivot was exactly zero
    double rcond = 0.0;     // reciprocal 1-norm condition estimate (0 when singular)
};

// What the warnings of "mldivide" make of a solve.
enum class Condition {
    Good,            // no warning
    Singular,        // a pivot was exactly zero
    IllConditioned,  // rcond below eps
};

inline Condition conditionOf(const Outcome& outcome) {
    if (outcome.singular) return Condition::Singular;
    return outcome.rcond < std::numeric_limits<double>::epsilon() ? Condition::IllConditioned : Condition::Good;
}

template <int N>
constexpr int32_t order(int32_t n) {
    return N > 0 ? N : n;
}

// Largest column sum of absolute values.
template <int N>
double norm1(int32_t n_, const double* a) {
    const int32_t n = order<N>(n_);
    double best = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum += std::fabs(a[i + j * n]);
        if (sum > best || std::isnan(sum)) best = sum;
    }
    return best;
}

// Factors a in place; true when a pivot was exactly zero.
template <int N>
bool factor(int32_t n_, double* a, int32_t* pivots) {
    const int32_t n = order<N>(n_);
    bool singular = false;
    for (int32_t j = 0; j < n; ++j) {
        int32_t p = j;
        double best = std::fabs(a[j + j * n]);
        for (int32_t i = j + 1; i < n; ++i) {
            const double v = std::fabs(a[i + j * n]);
            if (v > best) {  // strictly larger: the first of equal candidates wins
                best = v;
                p = i;
            }
        }
        pivots[j] = p;
        // Swapping a row with itself is harmless and spares a branch that the
        // pivot pattern of each new matrix would mispredict.
        for (int32_t c = 0; c < n; ++c) std::swap(a[j + c * n], a[p + c * n]);
        const double pivot = a[j + j * n];
        if (pivot == 0.0)
            singular = true;
        else
            for (int32_t i = j + 1; i < n; ++i) a[i + j * n] /= pivot;
        for (int32_t c = j + 1; c < n; ++c) {
            const double f = a[j + c * n];
            for (int32_t i = j + 1; i < n; ++i) a[i + c * n] -= a[i + j * n] * f;
        }
    }
    return singular;
}

// The substitutions of solve on v, which holds the exchanged right-hand side.
template <int N>
void substitute(int32_t n_, const double* lu, double* v) {
    const int32_t n = order<N>(n_);
    for (int32_t j = 0; j < n; ++j) {
        const double vj = v[j];
        for (int32_t i = j + 1; i < n; ++i) v[i] -= lu[i + j * n] * vj;
    }
    for (int32_t j = n - 1; j >= 0; --j) {
        v[j] /= lu[j + j * n];
        const double vj = v[j];
        for (int32_t i = 0; i < j; ++i) v[i] -= lu[i + j * n] * vj;
    }
}

// x <- A^-1 x for one column, from the factors. With a fixed order the column
// is worked on in a local copy, which the compiler keeps in registers (x may
// alias nothing then); the arithmetic is the same either way.
template <int N>
void solve(int32_t n_, const double* lu, const int32_t* pivots, double* x) {
    const int32_t n = order<N>(n_);
    if constexpr (N > 0) {
        constexpr size_t kSize = static_cast<size_t>(N);
        int32_t from[kSize];
        for (int32_t i = 0; i < N; ++i) from[i] = i;
        for (int32_t j = 0; j < N; ++j) std::swap(from[j], from[pivots[j]]);
        double v[kSize];
        for (int32_t i = 0; i < N; ++i) v[i] = x[from[i]];
        substitute<N>(N, lu, v);
        for (int32_t i = 0; i < N; ++i) x[i] = v[i];
    } else {
        for (int32_t j = 0; j < n; ++j) std::swap(x[j], x[pivots[j]]);
        substitute<0>(n, lu, x);
    }
}

// x <- A^-T x for one column: U^T y = x, L^T z = y, then the exchanges undone.
template <int N>
void solveTransposed(int32_t n_, const double* lu, const int32_t* pivots, double* x) {
    const int32_t n = order<N>(n_);
    for (int32_t j = 0; j < n; ++j) {
        double s = x[j];
        for (int32_t i = 0; i < j; ++i) s -= lu[i + j * n] * x[i];
        x[j] = s / lu[j + j * n];
    }
    for (int32_t j = n - 1; j >= 0; --j) {
        double s = x[j];
        for (int32_t i = j + 1; i < n; ++i) s -= lu[i + j * n] * x[i];
        x[j] = s;
    }
    for (int32_t j = n - 1; j >= 0; --j) std::swap(x[j], x[pivots[j]]);
}

// Exact 1-norm of A^-1. P only permutes the columns of U^-1 L^-1, which leaves
// the largest column sum alone, so the norm is that of U^-1 L^-1, computed for
// all columns at once with the reciprocals of the pivots (a norm for a warning
// needs no correctly rounded divisions). work holds n*n doubles.
template <int N>
double inverseNorm1Exact(int32_t n_, const double* lu, const int32_t* pivots, double* work) {
    (void)pivots;
    const int32_t n = order<N>(n_);
    for (int32_t c = 0; c < n; ++c)
        for (int32_t i = 0; i < n; ++i) work[i + c * n] = i == c ? 1.0 : 0.0;
    for (int32_t j = 0; j < n; ++j)
        for (int32_t c = 0; c <= j; ++c) {
            const double xjc = work[j + c * n];
            for (int32_t i = j + 1; i < n; ++i) work[i + c * n] -= lu[i + j * n] * xjc;
        }
    for (int32_t j = n - 1; j >= 0; --j) {
        const double r = 1.0 / lu[j + j * n];
        for (int32_t c = 0; c < n; ++c) {
            const double xjc = work[j + c * n] * r;
            work[j + c * n] = xjc;
            for (int32_t i = 0; i < j; ++i) work[i + c * n] -= lu[i + j * n] * xjc;
        }
    }
    return norm1<N>(n, work);
}

// Estimate of the 1-norm of A^-1 (Hager; Higham's refinement with the
// alternating vector). x and s hold n doubles each.
inline double inverseNorm1Estimate(int32_t n, const double* lu, const int32_t* pivots, double* x, double* s) {
    const double dn = static_cast<double>(n);
    for (int32_t i = 0; i < n; ++i) x[i] = 1.0 / dn;
    double estimate = 0.0;
    int32_t lastJ = -1;
    for (int iteration = 0; iteration < 5; ++iteration) {
        solve<0>(n, lu, pivots, x);
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum += std::fabs(x[i]);
        if (std::isnan(sum)) return sum;
        if (iteration > 0 && sum <= estimate) break;
        estimate = sum;
        for (int32_t i = 0; i < n; ++i) s[i] = x[i] >= 0.0 ? 1.0 : -1.0;
        solveTransposed<0>(n, lu, pivots, s);
        int32_t j = 0;
        for (int32_t i = 1; i < n; ++i)
            if (std::fabs(s[i]) > std::fabs(s[j])) j = i;
        if (j == lastJ) break;
        lastJ = j;
        for (int32_t i = 0; i < n; ++i) x[i] = i == j ? 1.0 : 0.0;
    }
    for (int32_t i = 0; i < n; ++i) x[i] = (i % 2 == 0 ? 1.0 : -1.0) * (1.0 + static_cast<double>(i) / (dn - 1.0));
    solve<0>(n, lu, pivots, x);
    double alternative = 0.0;
    for (int32_t i = 0; i < n; ++i) alternative += std::fabs(x[i]);
    alternative = 2.0 * alternative / (3.0 * dn);
    return alternative > estimate ? alternative : estimate;
}

// Solves A X = B for the k columns of x (B on entry, X on exit), with the
// scratch the caller provides: lu (n*n), pivots (n), work (n*n up to order
// kExactInverseMax, else n) and work2 (n).
template <int N>
Outcome solveInto(int32_t n_, const double* a, double* x, int32_t k, double* lu, int32_t* pivots, double* work,
                  double* work2) {
    const int32_t n = order<N>(n_);
    for (int32_t e = 0; e < n * n; ++e) lu[e] = a[e];
    const double anorm = norm1<N>(n, a);
    Outcome outcome;
    outcome.singular = factor<N>(n, lu, pivots);
    for (int32_t c = 0; c < k; ++c) solve<N>(n, lu, pivots, x + static_cast<int64_t>(c) * n);
    if (!outcome.singular && n > 0) {
        const double inverseNorm = n <= kExactInverseMax ? inverseNorm1Exact<N>(n, lu, pivots, work)
                                                         : inverseNorm1Estimate(n, lu, pivots, work, work2);
        outcome.rcond = anorm == 0.0 ? 0.0 : (1.0 / inverseNorm) / anorm;
    }
    return outcome;
}

// The general path: any order, scratch on the heap.
inline Outcome solveGeneral(int32_t n, const double* a, double* x, int32_t k) {
    const size_t size = static_cast<size_t>(n);
    std::vector<double> lu(size * size);
    std::vector<int32_t> pivots(size);
    std::vector<double> work(n <= kExactInverseMax ? size * size : size), work2(size);
    return solveInto<0>(n, a, x, k, lu.data(), pivots.data(), work.data(), work2.data());
}

// The fixed-size path for order N (1 to kFixedMax), scratch on the stack.
template <size_t N>
Outcome solveFixed(const double* a, double* x, int32_t k) {
    double lu[N * N];
    int32_t pivots[N];
    double work[N * N], work2[N];
    return solveInto<static_cast<int>(N)>(static_cast<int32_t>(N), a, x, k, lu, pivots, work, work2);
}

// Fixed orders unroll completely, which lets solveSmall keep its matrix in
// registers; the pragma changes no arithmetic.
#if defined(__GNUC__)
#define HALBRIN_LU_UNROLL _Pragma("GCC unroll 4")
#else
#define HALBRIN_LU_UNROLL
#endif

// Exchanges x and y when mask is all ones; leaves them when it is zero.
inline void exchangeIf(uint64_t mask, double& x, double& y) {
    const uint64_t bx = std::bit_cast<uint64_t>(x);
    const uint64_t by = std::bit_cast<uint64_t>(y);
    const uint64_t d = (bx ^ by) & mask;
    x = std::bit_cast<double>(bx ^ d);
    y = std::bit_cast<double>(by ^ d);
}

// True when the factors m (m[i][j]: row i, column j; L strictly below the
// diagonal, U on and above it) of a nonsingular order-N matrix, whose entries
// add up in magnitude to total, show without the inverse that rcond is far
// above eps; false when they do not, which says nothing either way.
//   - With partial pivoting no multiplier exceeds 1 in magnitude, so
//     ||L^-1||_1 <= 2^(N-1).
//   - |U^-1| <= M(U)^-1 entrywise, M(U) being U with its off-diagonal entries
//     negated in magnitude, so ||U^-1||_1 <= max(z) for M(U)^T z = (1, ..., 1).
//   - The row exchanges leave the 1-norm of the inverse alone, and
//     ||A||_1 <= total.
// So 1/rcond = ||A||_1 ||A^-1||_1 <= total 2^(N-1) max(z). When that is below
// 1 / (kClearMargin eps), rcond exceeds kClearMargin eps, so far above eps
// that the rounding of this bound and of the exact norm cannot matter: the
// warning is not due. A total of 2^1000 or more (or NaN) stops the test, so
// that no entry of the factors can have overflowed.
inline constexpr double kClearMargin = 0x1p16;

template <size_t N>
bool clearlyWellConditioned(const double (&m)[N][N], double total) {
    constexpr int32_t n = static_cast<int32_t>(N);
    if (!(total < 0x1p1000)) return false;
    double reciprocal[N];  // independent divisions, so that they overlap
    HALBRIN_LU_UNROLL
    for (int32_t j = 0; j < n; ++j) reciprocal[j] = 1.0 / std::fabs(m[j][j]);
    double z[N];
    double largest = 0.0;
    HALBRIN_LU_UNROLL
    for (int32_t j = 0; j < n; ++j) {
        double s = 1.0;
        HALBRIN_LU_UNROLL
        for (int32_t i = 0; i < j; ++i) s += std::fabs(m[i][j]) * z[i];
        z[j] = s * reciprocal[j];
        largest = z[j] > largest ? z[j] : largest;
    }
    constexpr double kInverseLBound = static_cast<double>(1u << (N - 1));
    return kInverseLBound * largest * total < 1.0 / (kClearMargin * std::numeric_limits<double>::epsilon());
}

// x = A^-1 b for one right-hand side of order N (1 to kFixedMax); a, b and x
// hold N*N (column-major), N and N doubles. Gives the bits and the condition
// of solveGeneral(N, a, x, 1) on x = b: factor's pivot choice (the first of
// equal magnitudes), row exchanges (all columns, and b), divisions and
// updates, then solve's substitutions, each in the same order. With
// WithCondition false the condition is not worked out (Good stands for any
// nonsingular system): the same x, for callers that only read x.
template <size_t N, bool WithCondition = true>
Condition solveSmall(const double* a, const double* b, double* x) {
    constexpr int32_t n = static_cast<int32_t>(N);
    double m[N][N];
    double v[N];
    double total = 0.0;
    HALBRIN_LU_UNROLL
    for (int32_t i = 0; i < n; ++i) {
        v[i] = b[i];
        HALBRIN_LU_UNROLL
        for (int32_t c = 0; c < n; ++c) {
            m[i][c] = a[i + c * n];
            total += std::fabs(m[i][c]);
        }
    }
    bool singular = false;
    HALBRIN_LU_UNROLL
    for (int32_t j = 0; j < n; ++j) {
        int32_t p = j;
        double best = std::fabs(m[j][j]);
        HALBRIN_LU_UNROLL
        for (int32_t i = j + 1; i < n; ++i) {
            const double magnitude = std::fabs(m[i][j]);
            const bool larger = magnitude > best;
            best = larger ? magnitude : best;
            p = larger ? i : p;
        }
        HALBRIN_LU_UNROLL
        for (int32_t i = j + 1; i < n; ++i) {
            const uint64_t mask = 0u - static_cast<uint64_t>(p == i);
            HALBRIN_LU_UNROLL
            for (int32_t c = 0; c < n; ++c) exchangeIf(mask, m[j][c], m[i][c]);
            exchangeIf(mask, v[j], v[i]);
        }
        const double pivot = m[j][j];
        if (pivot == 0.0) {
            singular = true;
        } else {
            HALBRIN_LU_UNROLL
            for (int32_t i = j + 1; i < n; ++i) m[i][j] /= pivot;
        }
        HALBRIN_LU_UNROLL
        for (int32_t c = j + 1; c < n; ++c) {
            const double f = m[j][c];
            HALBRIN_LU_UNROLL
            for (int32_t i = j + 1; i < n; ++i) m[i][c] -= m[i][j] * f;
        }
    }
    HALBRIN_LU_UNROLL
    for (int32_t j = 0; j < n; ++j) {
        const double vj = v[j];
        HALBRIN_LU_UNROLL
        for (int32_t i = j + 1; i < n; ++i) v[i] -= m[i][j] * vj;
    }
    HALBRIN_LU_UNROLL
    for (int32_t j = n - 1; j >= 0; --j) {
        v[j] /= m[j][j];
        const double vj = v[j];
        HALBRIN_LU_UNROLL
        for (int32_t i = 0; i < j; ++i) v[i] -= m[i][j] * vj;
    }
    HALBRIN_LU_UNROLL
    for (int32_t i = 0; i < n; ++i) x[i] = v[i];
    if (singular) return Condition::Singular;
    if (!WithCondition || clearlyWellConditioned<N>(m, total)) return Condition::Good;
    // Rarely: the exact norm, as solveGeneral computes it.
    double lu[N * N], work[N * N];
    int32_t pivots[N] = {};  // inverseNorm1Exact does not need the exchanges
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < n; ++c) lu[i + c * n] = m[i][c];
    const double anorm = norm1<n>(n, a);
    Outcome outcome;
    outcome.rcond = anorm == 0.0 ? 0.0 : (1.0 / inverseNorm1Exact<n>(n, lu, pivots, work)) / anorm;
    return conditionOf(outcome);
}

// Chooses the path by order.
inline Outcome solveSystem(int32_t n, const double* a, double* x, int32_t k) {
    switch (n) {
    case 1:
        return solveFixed<1>(a, x, k);
    case 2:
        return solveFixed<2>(a, x, k);
    case 3:
        return solveFixed<3>(a, x, k);
    case 4:
        return solveFixed<4>(a, x, k);
    default:
        return solveGeneral(n, a, x, k);
    }
}

// x = A^-1 b for one right-hand side of any order n: a containment test's
// system, solved by solveSmall up to kFixedMax and by solveSystem beyond,
// with the same bits either way.
template <bool WithCondition = true>
Condition solveOne(int32_t n, const double* a, const double* b, double* x) {
    switch (n) {
    case 1:
        return solveSmall<1, WithCondition>(a, b, x);
    case 2:
        return solveSmall<2, WithCondition>(a, b, x);
    case 3:
        return solveSmall<3, WithCondition>(a, b, x);
    case 4:
        return solveSmall<4, WithCondition>(a, b, x);
    default:
        std::copy_n(b, n, x);
        return conditionOf(solveSystem(n, a, x, 1));
    }
}

}  // namespace halbrin::exact::lu

#endif
