// engine.h: the prepared mesh every front end answers from by default.
//
// Built once from a mesh (points and the module's table of simplices) and
// immutable afterwards, so that any number of threads may ask it at once. A
// batch then costs time in proportion to the batch, not to the mesh:
//
//   locate   the lowest-numbered simplex that holds the query, with the
//            module's acceptance rule and the barycentric coordinates the
//            host's "mldivide" gives for that simplex, bit for bit; -1 where
//            none holds it. Candidates come from a uniform grid of cells over
//            the mesh, each cell listing in ascending order the simplices
//            whose box (simplex_box.h: widened by a millionth of the
//            simplex's extent) meets it; a candidate whose box does not hold
//            the query, or whose affine map (kept for well-shaped simplices)
//            puts the query clearly outside, is passed over, the others are
//            solved in turn.
//   nearest  the nearest vertex among those some simplex names, by the
//            module's squared distance; the lowest-numbered among equally
//            near ones; -1 for a query with a coordinate that is not finite.
//
// The answer for a query depends on that query and the mesh alone: not on
// the batch it comes in, its place in the batch, a hint or the threads.
//
// Example: the square (0,0) (1,0) (1,1) (0,1) cut into triangles (1,2,3) and
// (1,3,4); the query (0.5,0.5) lies on their shared edge, both accept it, and
// locate gives simplex 0 with coordinates (0.5, 0, 0.5).
#ifndef HALBRIN_FRONTEND_ENGINE_ENGINE_H
#define HALBRIN_FRONTEND_ENGINE_ENGINE_H

#include "engine/grid_frame.h"
#include "engine/mesh_view.h"
#include "engine/vertex_tree.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halbrin::engine {

// What an engine is made with: the cells for locate, the vertex tree for
// nearest (a search of one kind needs only its own).
struct EngineParts {
    bool simplices = true;
    bool vertices = true;
};

class Engine {
public:
    // Copies what it keeps of mesh: the borrowed arrays need not outlive it.
    // A simplex that names a vertex that is not a whole number from 1 to
    // numPoints, or a vertex whose coordinates are not all finite, is kept
    // but never chosen; so is a vertex that only such simplices name. The
    // simplices are prepared on up to `threads` threads, with the same result
    // for any number of them.
    explicit Engine(const MeshView& mesh, EngineParts parts = {}, int threads = 1);

    int32_t dim() const noexcept { return dim_; }
    int32_t numPoints() const noexcept { return numPoints_; }
    int32_t numSimplices() const noexcept { return numSimplices_; }

    // For each of the queries: simplex[q] the 0-based simplex, -1 for none;
    // coords, when not null, its dim+1 barycentric coordinates at
    // q*(dim+1), NaN where there is none. hint, when not null, a simplex per
    // query to try first (-1, or any value outside the simplices, for none):
    // it can save work, never change an answer. On up to `threads` threads.
    // cancel, when not null, is looked at every kCancelStride queries: once
    // it is true the search stops early, its answers incomplete; the return
    // says whether it ran to the end.
    bool locate(const QueryView& queries, int64_t* simplex, double* coords, const int64_t* hint = nullptr,
                int threads = 1, const std::atomic<bool>* cancel = nullptr) const;

    // For each of the queries: vertex[q] the 0-based nearest vertex, -1 for
    // none; dist, when not null, the squared distance to it (NaN for none).
    bool nearest(const QueryView& queries, int64_t* vertex, double* dist, int threads = 1,
                 const std::atomic<bool>* cancel = nullptr) const;

    static constexpr int64_t kCancelStride = 4096;

    // The bytes the engine holds beyond the mesh it copied (points and
    // simplices): cells, boxes and the vertex tree.
    size_t indexBytes() const noexcept;
    // The bytes of its copy of the mesh.
    size_t meshBytes() const noexcept;

private:
    // The lowest-numbered simplex that holds query, or -1; lambda gets its
    // coordinates (dim+1, as scratch, which is clobbered).
    int32_t locateOne(const double* query, double* lambda, double* scratch, int32_t hint) const;
    bool holds(int32_t s, const double* query, double* lambda) const;
    bool inBox(int32_t s, const double* query) const;
    bool clearlyOutside(int32_t s, const double* query) const;
    void prepareSimplices(const MeshView& mesh, int threads);
    void keepBoxesAndShapes(const std::vector<double>& boxes, const std::vector<int32_t>& chosen, int threads);
    void affineMap(int32_t s, const double* low, float* out) const;

    // A candidate whose affine map puts a coordinate below -kClearlyOutside
    // is turned down without a solve; the bounds on the simplex's shape make
    // that safe (engine.cpp).
    static constexpr double kClearlyOutside = 1e-3;
    static constexpr double kMaxShapeCondition = 1e3;
    static constexpr double kMaxOffset = 1e6;

    int32_t dim_ = 0;
    int32_t numPoints_ = 0;
    int32_t numSimplices_ = 0;
    double tolerance_ = 0.0;
    size_t axes_ = 0;  // the box and grid axes: the first min(dim, 3)
    EngineParts parts_;
    std::vector<double> points_;    // dim per vertex
    std::vector<int32_t> corners_;  // dim+1 0-based vertices per simplex; -1 first for one never chosen
    std::vector<float> shapes_;     // per simplex, shapeWidth_ floats: the low corner of its box
    size_t shapeWidth_ = 0;         //   (rounded down), the box's extent (rounded up), axes_ each, then the
                                    //   affine map (dim*dim + dim, NaN when not kept)
    GridFrame frame_;               // over the boxes of the simplices that can be chosen
    std::vector<uint32_t> starts_;  // cell c lists cellSimplices_[starts_[c] .. starts_[c+1])
    std::vector<int32_t> cellSimplices_;
    VertexTree tree_;
};

}  // namespace halbrin::engine

#endif
