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
//            simplex's extent) meets it and whose affine map does not put
//            the whole cell clearly outside; a candidate whose box does not hold
//            the query, or whose affine map (kept for well-shaped simplices)
//            puts the query clearly outside, is passed over, the others are
//            solved in turn (without coordinates asked for, one the map puts
//            clearly inside is taken without a solve).
//   nearest  the nearest vertex among those some simplex names, by the
//            module's squared distance; the lowest-numbered among equally
//            near ones; -1 for a query with a coordinate that is not finite.
//
// The answer for a query depends on that query and the mesh alone: not on
// the batch it comes in, its place in the batch or the threads.
//
// Inside, the simplices that can be chosen are kept as rows in the order of
// their cells, and the vertices in the order of theirs, so that a query's
// candidates and their corners lie close together in memory; each row keeps
// its simplex's number, which decides between candidates.
//
// Example: the square (0,0) (1,0) (1,1) (0,1) cut into triangles (1,2,3) and
// (1,3,4); the query (0.5,0.5) lies on their shared edge, both accept it, and
// locate gives simplex 0 with coordinates (0.5, 0, 0.5).
#ifndef HALBRIN_FRONTEND_ENGINE_ENGINE_H
#define HALBRIN_FRONTEND_ENGINE_ENGINE_H

#include "engine/grid_frame.h"
#include "engine/mesh_view.h"
#include "engine/vertex_tree.h"
#include "pages/pages.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace halbrin::engine {

// What an engine is made with: the cells for locate, the vertex tree for
// nearest (a search of one kind needs only its own), and whether the cells'
// lists say which halves of a cell each simplex may hold a query in: a
// query then passes over about a quarter (2-D) to a half (3-D) of its
// cell's entries without reading their rows, for about a third more
// preparation, which pays for a mesh kept for many searches, not for one.
struct EngineParts {
    bool simplices = true;
    bool vertices = true;
    bool halves = true;
};

// A candidate whose affine map puts a coordinate below -kClearlyOutside is
// turned down without a solve, and one that puts them all above it is taken
// without one where no coordinates are asked for; the bounds on the
// simplex's shape make that safe (engine.cpp).
inline constexpr double kClearlyOutside = 1e-3;

// Upper bounds, affine in a grid cell's numbers, on a simplex's barycentric
// coordinates over the cell (engine.cpp); none kept for a simplex without an
// affine map.
struct CellBounds {
    bool kept = false;
    double base[4] = {};
    double step[4][3] = {};

    // Whether the simplex may hold a query in cell (x, y, z): false only
    // when some coordinate stays below -kClearlyOutside over the cell.
    bool mayHold(std::array<int32_t, GridFrame::kMaxAxes> cell, size_t dim) const {
        for (size_t i = 0; i <= dim; ++i) {
            double most = base[i];
            for (size_t k = 0; k < dim; ++k) most += step[i][k] * cell[k];
            if (most < -kClearlyOutside) return false;
        }
        return true;
    }
};

// A simplex grown or shrunk to where its barycentric coordinates are at
// least some t, for the test of whether two lie apart (engine.cpp): its
// corners, the normals of its faces (once worked out), and the largest
// magnitude of its coordinates, which bounds their rounding.
struct SimplexRegion {
    double corner[4][3] = {};
    double normal[4][3] = {};
    bool normals = false;
    double magnitude = 0.0;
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
    // q*(dim+1), NaN where there is none. On up to `threads` threads.
    // cancel, when not null, is looked at every kCancelStride queries: once
    // it is true the search stops early, its answers incomplete; the return
    // says whether it ran to the end.
    bool locate(const QueryView& queries, int64_t* simplex, double* coords, int threads = 1,
                const std::atomic<bool>* cancel = nullptr) const;
    // The same answers, each query's search starting from hint[q], a
    // 0-based simplex number or -1 for none, such as the simplex a particle
    // was in a step before: from there it walks over shared faces towards
    // the query and takes the simplex its affine map puts the query clearly
    // inside, where no lower-numbered simplex can hold a query it puts
    // there (a conforming mesh away from overlaps); anywhere else, or after
    // a few steps, it searches the query's cell as above. So a hint, good or
    // bad, changes no answer. The faces and which simplices a walk may end
    // in are worked out on the first search with hints (walkBytes).
    bool locate(const QueryView& queries, const int64_t* hint, int64_t* simplex, double* coords, int threads = 1,
                const std::atomic<bool>* cancel = nullptr) const;

    // For each of the queries: vertex[q] the 0-based nearest vertex, -1 for
    // none; dist, when not null, the squared distance to it (NaN for none).
    bool nearest(const QueryView& queries, int64_t* vertex, double* dist, int threads = 1,
                 const std::atomic<bool>* cancel = nullptr) const;

    static constexpr int64_t kCancelStride = 4096;

    // The bytes the engine holds beyond the mesh it copied (points and
    // simplices): cells, boxes, the vertex tree and, once made, the walk's.
    size_t indexBytes() const noexcept;
    // The bytes of its copy of the mesh.
    size_t meshBytes() const noexcept;
    // The bytes of what a search with hints added to the index: none before
    // the first one.
    size_t walkBytes() const noexcept;

private:
    // The number of the lowest-numbered simplex that holds query, or -1;
    // lambda (dim+1) gets its coordinates.
    // Without coordinates the affine map may accept a query that lies
    // clearly inside without a solve (lambda is then scratch).
    int32_t locateOne(const double* query, double* lambda, bool coordinates) const;
    // Up to `steps` steps of a hinted search's walk from row: true once it
    // has ended, row then the row it ended in, or -1 where it gave up and
    // the cells must decide; false with row the next to step from.
    bool walk(int32_t& row, const double* query, int steps) const;
    template <size_t D>
    bool walkIn(int32_t& row, const double* query, int steps) const;
    void prefetchRow(int32_t row) const;
    void prefetchHinted(const int64_t* hint, int64_t q, int64_t end) const;
    template <size_t D>
    bool mapCoordinates(int32_t row, const double* query, double* coordinate) const;

    void prefetchCorners(const int32_t* ended, int64_t i, int64_t end) const;
    double* coordinatesOf(int64_t q, double* coords, std::vector<double>& scratch) const;
    void put(int64_t q, int32_t s, int64_t* simplex, double* coords) const;
    void prefetchFor(const QueryView& queries, int64_t q, int64_t end) const;
    // The bit an entry of p's cell has when its simplex may hold p: that of
    // p's half of the cell, or none (every entry may) when the lists keep no
    // halves.
    uint32_t entryBitFor(const double* p) const {
        return rowMask_ == ~uint32_t{0} ? 0u : uint32_t{1} << (kRowBits + frame_.halfOf(p));
    }
    bool holds(int32_t row, const double* query, double* lambda) const;
    template <size_t D>
    bool holdsIn(int32_t row, const double* query, double* lambda) const;
    bool inBox(int32_t row, const double* query) const;
    // What the affine map of row says of a query: clearly outside (a
    // coordinate below -kClearlyOutside), clearly inside (all above
    // +kClearlyOutside), or neither, or it has no map (unsure).
    enum class Verdict { outside, inside, unsure };
    Verdict mapSays(int32_t row, const double* query) const;
    // halves: over the half cells (each axis of more than one cell split in
    // two, numbered 2x and 2x+1 in cell x).
    CellBounds cellBounds(int32_t row, bool halves) const;
    // The bits of the half cells of cell (x, y, z) where the simplex of
    // row may hold a query (bit i + 2j + 4k for the halves i, j, k).
    uint32_t halvesHeld(const CellBounds& halves, std::array<int32_t, GridFrame::kMaxAxes> cell) const;
    void prepareSimplices(const MeshView& mesh, int threads);
    void affineMap(int32_t row, const double* low, float* out) const;
    // What a walk needs, built once, on the first search with hints.
    struct Walk {
        pages::PageVector<int32_t> rowOf;   // per simplex, its row; -1 for one that cannot be chosen
        pages::PageVector<int32_t> across;  // per row, dim+1: the row across the face opposite each
                                            //   corner, -1 where no one other simplex shares it
        pages::PageVector<uint8_t> alone;   // per row: 1 when no lower-numbered simplex may hold a
                                            //   query its map puts clearly inside
    };
    const Walk& walkTables(int threads) const;
    void buildWalk(int threads) const;
    bool aloneInCells(int32_t row, std::vector<int32_t>& lower) const;
    SimplexRegion regionAt(int32_t row, double t) const;
    bool clearOf(const float* shape, SimplexRegion& shrunk, int32_t lower) const;
    bool boxesApart(const float* a, const float* b) const;

    static constexpr double kMaxShapeCondition = 1e3;
    static constexpr double kMaxOffset = 1e6;

    int32_t dim_ = 0;
    int32_t numPoints_ = 0;
    int32_t numSimplices_ = 0;
    double tolerance_ = 0.0;
    size_t axes_ = 0;  // the box and grid axes: the first min(dim, 3)
    EngineParts parts_;
    pages::PageVector<double> points_;      // dim per vertex, the vertices in the order of their cells
    pages::PageVector<int32_t> corners_;    // per row, its dim+1 vertices as positions in points_
    pages::PageVector<int32_t> numbers_;    // per row, the 0-based number of its simplex
    pages::PageVector<float> shapes_;       // per row, shapeWidth_ floats: the low corner of its box
    size_t shapeWidth_ = 0;                 //   (rounded down), the box's extent (rounded up), axes_ each, then the
                                            //   affine map (dim*dim + dim, NaN when not kept)
    GridFrame frame_;                       // over the boxes of the simplices that can be chosen
    pages::PageVector<uint32_t> starts_;    // cell c lists cellRows_[starts_[c] .. starts_[c+1])
    pages::PageVector<uint32_t> cellRows_;  //   the rows that may hold a query in it, their numbers
                                            //   ascending: a row in the low kRowBits bits (rowMask_) and,
                                            //   above, a bit per half of the cell where it may (halfOf)
    static constexpr int kRowBits = 24;
    uint32_t rowMask_ = ~uint32_t{0};  // all ones when the rows leave no room for the halves
    VertexTree tree_;
    mutable std::once_flag walkBuilt_;
    mutable Walk walk_;
    mutable std::atomic<bool> walkReady_{false};
};

}  // namespace halbrin::engine

#endif
