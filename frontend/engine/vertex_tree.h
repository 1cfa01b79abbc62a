// vertex_tree.h: a k-d tree over the vertices that some simplex names, for
// exact nearest-vertex queries.
//
// Squared distances are computed as the module computes them (the squares of
// the coordinate differences added in coordinate order), so a distance here
// equals the module's to the bit and "strictly nearer" means the same on both
// sides. A subtree is skipped only when the squared distance from the query
// to its cell, summed the same way from the gaps to the cell's planes, is
// above the best so far: rounding keeps that sum at or below the distance of
// every vertex inside, so no vertex that could win (or tie) is skipped.
//
// Example: vertices (0,0) (2,0) (0,2) (2,2) and the query (1,1), all four at
// squared distance 2: nearestBelow(query, 3) is vertex 0, the lowest-numbered;
// nearestBelow(query, 2) is -1, none is strictly below 2.
#ifndef HALBRIN_FRONTEND_ENGINE_VERTEX_TREE_H
#define HALBRIN_FRONTEND_ENGINE_VERTEX_TREE_H

#include "engine/mesh_view.h"
#include "exact/distance.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halbrin::engine {

// The module's squared distance between two points of dim coordinates.
using exact::squaredDistance;

// The vertices (0-based, ascending) named by simplices whose vertex numbers
// are all valid, leaving out any with a coordinate that is not finite. On up
// to `threads` threads, the same list for any number of them.
std::vector<int32_t> namedVertices(const MeshView& mesh, int threads = 1);

// A vertex and its squared distance from a query.
struct Nearest {
    int32_t vertex = -1;  // 0-based, -1 for none
    double squaredDistance = 0.0;
};

// Whether vertex id at squared distance d is to replace best: strictly
// nearer, or as near and lower-numbered. A vertex merely as near as the
// bound a search started with (best.vertex -1) does not replace it.
inline bool replaces(double d, int32_t id, const Nearest& best) {
    return d < best.squaredDistance || (d == best.squaredDistance && best.vertex >= 0 && id < best.vertex);
}

class VertexTree {
public:
    // ids: the 0-based vertices to hold, ascending, their coordinates finite.
    // Built on up to `threads` threads, the same tree for any number of them.
    VertexTree(const MeshView& mesh, std::vector<int32_t> ids, int threads = 1);

    // The vertex at the smallest squared distance from query (dim coordinates)
    // among those strictly below bound, the lowest-numbered among equals; -1
    // when none is below bound.
    Nearest nearestBelow(const double* query, double bound) const;

    // Where a run of searches last ended, for the next query of the run: a
    // query near the previous one starts from its answer, whose distance
    // bounds the search from the first step. It saves work, never changes
    // an answer. One per thread; a fresh one knows nothing.
    struct Guess {
        int32_t slot = -1;  // the last answer's place in the tree, -1 for none
    };
    // The same as nearestBelow(query, infinity), the search started from the
    // guess's vertex; leaves the guess at the answer.
    Nearest nearest(const double* query, Guess& guess) const;

    int32_t size() const { return static_cast<int32_t>(ids_.size()); }
    // The bytes it holds.
    size_t bytes() const noexcept {
        return ids_.size() * sizeof(int32_t) + coords_.size() * sizeof(double) + splits_.size() * sizeof(Split) +
               leafStart_.size() * sizeof(int32_t);
    }

private:
    // Node i of the tree's internal nodes, in heap order (children 2i+1 and
    // 2i+2): its left child holds the vertices at or below value along axis,
    // the right one those at or above it.
    struct Split {
        double value = 0.0;
        int32_t axis = 0;
    };
    // The best vertex so far, with its place in the tree.
    struct Found {
        Nearest nearest;
        int32_t slot = -1;
    };

    template <int D>
    void build(int threads);
    template <int D>
    void splitNode(int32_t node, int32_t begin, int32_t end);
    template <int D>
    void buildSubtree(int32_t node, int32_t begin, int32_t end);
    template <int D>
    void selectRow(int32_t begin, int32_t mid, int32_t end, int32_t axis);
    template <int D>
    void search(const double* query, Found& best) const;
    template <int D>
    void visit(int32_t node, const double* query, double* gaps, Found& best) const;
    void searchAny(const double* query, Found& best) const;

    int32_t dim_ = 0;
    int32_t levels_ = 0;              // levels of internal nodes; every leaf lies below the last
    int32_t internal_ = 0;            // 2^levels_ - 1, the first leaf's node number
    std::vector<int32_t> ids_;        // vertex numbers, in tree order
    std::vector<double> coords_;      // their coordinates, dim per vertex, in tree order
    std::vector<Split> splits_;       // the internal nodes, heap order, splits_[0] the root
    std::vector<int32_t> leafStart_;  // leaf j holds ids_[leafStart_[j] .. leafStart_[j+1])
};

}  // namespace halbrin::engine

#endif
