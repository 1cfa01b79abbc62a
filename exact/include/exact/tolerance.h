// tolerance.h: when barycentric coordinates place a point in a simplex.
//
// A simplex holds a point when none of the point's dim+1 barycentric
// coordinates falls below a small negative tolerance, -(dim+1)*sqrt(eps), so
// that a point on a face, or a rounding error outside it, counts as inside. A
// NaN coordinate fails. The module and the exact search accept with the
// same rule and the same tolerance, bit for bit.
//
// Example: with eps = 2^-52 the tolerance is -3*2^-26 = -4.470348358154297e-08
// in 2-D; the coordinates (0.5, 0.500000001, -1e-9) pass, (0.5, 0.5000001,
// -1e-7) do not.
#ifndef HALBRIN_EXACT_TOLERANCE_H
#define HALBRIN_EXACT_TOLERANCE_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace halbrin::exact {

// The tolerance for dim dimensions: the root of eps alone, times the integer
// -(dim+1) as a double, one rounding. eps is the host's machine epsilon.
inline double baryTolerance(int32_t dim, double eps = std::numeric_limits<double>::epsilon()) {
    return std::sqrt(eps) * static_cast<double>(-(dim + 1));
}

// True when each of the n coordinates is >= tolerance, looked at in order up
// to the first that is not (below it, or NaN).
inline bool coordinatesAccepted(const double* lambda, int32_t n, double tolerance) {
    for (int32_t j = 0; j < n; ++j)
        if (!(lambda[j] >= tolerance)) return false;
    return true;
}

}  // namespace halbrin::exact

#endif
