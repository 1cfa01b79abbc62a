// complete.h: exact searches that finish what the module's walk left open.
//
// The module walks the mesh locally: a query that lies in a part of the mesh
// the walk does not reach gets NaN, and on a mesh that is not Delaunay the
// vertex where its descent stops need not be the nearest. The two passes here
// run after the module's call, on its answers, and search the whole mesh:
//
//   completeLocate   for each query the module left at NaN, the lowest-numbered
//                    simplex that holds it, with the module's acceptance rule
//                    and barycentric coordinates computed as the host's
//                    "mldivide" computes them (bit for bit);
//   completeNearest  for each query, the nearest vertex among those some
//                    simplex names, where it is strictly nearer than the
//                    module's; the lowest-numbered among equally near ones.
//
// Answers the module gave are never changed by completeLocate; completeNearest
// changes only those it can beat. Each returns how many answers it supplied or
// changed.
//
// Example: vertices (0,0) (1,0) (0,1) (-100,-100) (100,-100) (0,100),
// triangles (1,2,3) (4,5,6). The walk starts in triangle 1 and never leaves
// its vertices, so the module leaves (0.6,0.6) and (50,-50) at NaN;
// completeLocate finds both in triangle 2 and returns 2.
#ifndef HALBRIN_COMPLETE_COMPLETE_H
#define HALBRIN_COMPLETE_COMPLETE_H

#include <cstdint>

namespace halbrin::complete {

// A mesh as the module takes it, borrowed for the duration of a pass.
struct MeshView {
    int32_t dim = 0;
    int32_t numPoints = 0;
    const double* points = nullptr;     // dim-by-numPoints, column-major: vertex j at j*dim
    int32_t numSimplices = 0;
    const double* simplices = nullptr;  // numSimplices-by-(dim+1), column-major, 1-based
};

// Query points, dim-by-count column-major (query i at i*dim), borrowed.
struct QueryView {
    int64_t count = 0;
    const double* coords = nullptr;
};

// The module's barycentric tolerance for dim: sqrt(eps) * -(dim+1), eps = 2^-52,
// computed in that order so that it is the module's value to the bit.
double baryTolerance(int32_t dim);

// Fills the queries that the module's locate (mode 0) or simplex (mode 2)
// left without a simplex. index holds one 1-based simplex number per query,
// NaN for none; coords, when not null, (dim+1) coordinates per query (mode 0).
// Entries that are not NaN are left as they are. Returns the number of
// queries that got a simplex. With no NaN in index it returns at once.
//
// A simplex is searched for among those whose bounding box, widened by a
// millionth of its size, holds the query; the box holds every point that the
// tolerance accepts unless rounding in the solve is worse than that. The
// search is one sweep over the simplices, in ascending order, with the missed
// queries in a grid: linear in the mesh, however many queries were missed; on
// a large mesh it runs in ranges of the simplices on up to `threads` threads,
// with the same answers for any number of them. A simplex
// naming a vertex that is not a whole number from 1 to numPoints, or one with
// a coordinate that is not finite, is never chosen; neither is a query with a
// coordinate that is not finite placed.
int64_t completeLocate(const MeshView& mesh, const QueryView& queries, double* index,
                       double* coords, int threads = 1);

// Checks the module's nearest-vertex answers (mode 1): index holds one 1-based
// vertex number per query, dist the squared distances the module reported.
// Where a vertex named by some simplex is strictly nearer than the module's,
// by the module's own squared distance, the nearest one (the lowest-numbered
// among equals) and its squared distance replace the answer. Returns the
// number of answers replaced. A query with a coordinate that is not finite is
// left as it is. dist may be null; the module's distance is then recomputed.
int64_t completeNearest(const MeshView& mesh, const QueryView& queries, double* index,
                        double* dist);

}  // namespace halbrin::complete

#endif
