// simplex_box.h: reading a simplex out of the module's table, and the box
// within which the module's tolerance can accept a point in it.
//
// The tolerance accepts exactly the points whose coordinates are all at least
// -(dim+1)*2^-26: the simplex scaled about its centroid by 1 + (dim+1)^2*2^-26
// (1 + 2.4e-7 in 3-D), which moves a corner's coordinate by at most that
// fraction of the simplex's extent. The box is the simplex's bounding box
// widened by a millionth of its largest extent, four times as much, so that
// rounding in the solve, short of a nearly singular system, cannot accept a
// point outside it.
#ifndef HALBRIN_FRONTEND_ENGINE_SIMPLEX_BOX_H
#define HALBRIN_FRONTEND_ENGINE_SIMPLEX_BOX_H

#include "engine/mesh_view.h"
#include "module/contract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace halbrin::engine {

// The 0-based vertex of the 1-based number x, or -1 when x is not a whole
// number from 1 to numPoints.
inline int32_t vertexOf(double x, int32_t numPoints) { return static_cast<int32_t>(contract::indexOf(x, numPoints)); }

// The vertex in vertex column c of simplex s, 0-based, or -1.
inline int32_t vertexOf(const MeshView& mesh, int32_t s, int32_t c) {
    return vertexOf(mesh.simplices[s + static_cast<int64_t>(c) * mesh.numSimplices], mesh.numPoints);
}

inline constexpr double kBoxWidening = 1e-6;

// The widened box of simplex s along its first `axes` coordinates, into low
// and high; false when the simplex names a vertex that is not valid, or has a
// coordinate that is not finite (such a simplex is never chosen).
inline bool simplexBox(const MeshView& mesh, int32_t s, size_t axes, double* low, double* high) {
    const int32_t dim = mesh.dim;
    double extent = 0.0;
    const double* first = nullptr;
    for (int32_t c = 0; c <= dim; ++c) {
        const int32_t v = vertexOf(mesh, s, c);
        if (v < 0) return false;
        const double* p = mesh.points + static_cast<int64_t>(v) * dim;
        if (!std::all_of(p, p + dim, [](double x) { return std::isfinite(x); })) return false;
        if (c == 0) first = p;
        // The largest extent over every coordinate, not only the box's axes.
        for (int32_t k = 0; k < dim; ++k) extent = std::max(extent, std::fabs(p[k] - first[k]));
        for (size_t k = 0; k < axes; ++k) {
            low[k] = c == 0 ? p[k] : std::min(low[k], p[k]);
            high[k] = c == 0 ? p[k] : std::max(high[k], p[k]);
        }
    }
    if (!std::isfinite(extent)) return false;
    // Twice the distance from the first vertex bounds the extent along every axis.
    const double widen = 2.0 * kBoxWidening * extent;
    for (size_t k = 0; k < axes; ++k) {
        low[k] -= widen;
        high[k] += widen;
    }
    return true;
}

}  // namespace halbrin::engine

#endif
