// scaling.h: one power of two by which a search's points and queries are
// multiplied, so that the squared distances the walk compares neither
// overflow nor underflow.
//
// The walk tells vertices apart by their squared distances to the query.
// Coordinates about 1e155 apart square to infinity, so that far vertices tie
// at Inf; coordinates about 1e-170 apart square to 0, so that near ones tie at
// 0. Multiplying every coordinate by the same 2^k is exact, and while every
// intermediate stays a normal double it multiplies each difference by 2^k and
// each squared distance by 2^(2k) exactly: every comparison comes out the
// same, the simplex a query is found in is found at any such scale, and the
// squared distances scale back exactly.
//
// The window. Let L be ceil(log2(axes)) and e..E the exponents (ilogb) of the
// smallest and largest magnitudes among the finite nonzero coordinates:
// - nothing overflows while E <= (1018 - L) / 2: every difference is below
//   2^(E+2), its square below 2^(2E+4), and a sum of axes squares below
//   2^(2E+4+L) <= 2^1022;
// - no nonzero square is subnormal while e >= -459: every coordinate is then a
//   multiple of 2^(e-52), so is every nonzero difference, and its square is
//   at least 2^(2e-104) >= 2^-1022.
// Coordinates whose e..E lies in that window are left alone, so the common
// case costs one pass over the coordinates and no copy. Otherwise, when the
// range fits in the window, k brings the largest magnitude of the points to
// [1, 2), as near as the window allows: the scale of ordinary meshes, at
// which the host's solver sees well-scaled systems (a mesh near 1e-170 or
// 1e156 is "badly scaled" to it), and the scaling is exact. When the range
// does not fit (coordinates from 1e-200 to 1e200, say), no power of two helps
// everywhere: overflow is the worse fault (far vertices tie at Inf, and
// Inf - Inf is NaN; underflow only merges near ones), so k is the least
// scaling down that keeps the squares finite, 0 when they are, and the search
// goes on with a warning. Magnitudes below 2^(-1022-k) then round to
// subnormals or 0: beyond what any squared distance resolves anyway.
//
// NaN and infinite coordinates take no part in the range and stay as they
// are; so do zeros. Without finite nonzero coordinates (all zero, dim 0, no
// points and no queries) nothing is scaled.
//
// Example: a unit square scaled by 2^520 and queries inside it: E = 520 is
// above the window (508 for two axes), the range fits, and k = -520 gives
// back the unit square itself; a nearest distance d found there is
// reported as d * 2^1040, which for d >= 2^-16 is beyond the largest double
// and comes back Inf (scaleBack counts it).
#ifndef HALBRIN_FRONTEND_ORDER_SCALING_H
#define HALBRIN_FRONTEND_ORDER_SCALING_H

#include <cstdint>
#include <span>
#include <vector>

namespace halbrin::order {

// The scale chosen for a search's coordinates.
struct CoordinateScale {
    int32_t exponent = 0;   // k: coordinates are multiplied by 2^k; 0 leaves them alone
    bool fits = true;       // false: the range is too wide for any one scale
    double smallest = 0.0;  // the smallest and largest finite nonzero magnitudes,
    double largest = 0.0;   // 0 when there are none
};

// The scale for coordinates in `axes` dimensions: the values of the points
// and of the queries, in any order. Both set the window; the points' largest
// magnitude sets the scale within it (the queries' when the points have
// none).
CoordinateScale coordinateScale(int64_t axes, std::span<const double> points, std::span<const double> queries);

// values multiplied by 2^exponent (NaN, infinities and zeros unchanged):
// exactly, for the exponents of a range that fits.
std::vector<double> scaledCopy(std::span<const double> values, int32_t exponent);

// Squared distances found on coordinates scaled by 2^exponent, brought back
// in place to the coordinates' own scale (multiplied by 2^(-2*exponent)).
// Returns how many of them are not representable there: finite ones that
// come back as Inf, or below the normal range as 0 or a rounded subnormal.
int64_t scaleBack(std::span<double> squaredDistances, int32_t exponent);

}  // namespace halbrin::order

#endif
