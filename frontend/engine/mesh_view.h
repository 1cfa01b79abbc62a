// complete.h: a mesh and queries as the module takes them, borrowed by the
// front ends' own passes (the exact search's preparation, interpolation),
// and the module's acceptance tolerance.
#ifndef HALBRIN_FRONTEND_ENGINE_MESH_VIEW_H
#define HALBRIN_FRONTEND_ENGINE_MESH_VIEW_H

#include "exact/tolerance.h"

#include <cstdint>

namespace halbrin {

// A simplex or a vertex as the module numbers it: the host's number, 1-based,
// NaN for none; contract::indexOf reads it as a 0-based index.
using HostNumber = double;

}  // namespace halbrin

namespace halbrin::engine {

// A mesh as the module takes it, borrowed for the duration of a pass.
struct MeshView {
    int32_t dim = 0;
    int32_t numPoints = 0;
    const double* points = nullptr;  // dim-by-numPoints, column-major: vertex j at j*dim
    int32_t numSimplices = 0;
    const HostNumber* simplices = nullptr;  // numSimplices-by-(dim+1), column-major
};

// Query points, dim-by-count column-major (query i at i*dim), borrowed.
struct QueryView {
    int64_t count = 0;
    const double* coords = nullptr;
};

// The module's barycentric tolerance for dim: sqrt(eps) * -(dim+1), eps = 2^-52,
// computed in that order so that it is the module's value to the bit.
inline double baryTolerance(int32_t dim) { return exact::baryTolerance(dim); }

}  // namespace halbrin::engine

#endif
