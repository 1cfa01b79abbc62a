// vertex_tree.h: a k-d tree over the vertices that some simplex names, for
// exact nearest-vertex queries.
//
// Squared distances are computed as the module computes them (the squares of
// the coordinate differences added in coordinate order), so a distance here
// equals the module's to the bit and "strictly nearer" means the same on both
// sides. Pruning uses the squared gap to a splitting plane, which rounding
// keeps below every squared distance on the far side, so no vertex that could
// win is skipped.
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
// are all valid, leaving out any with a coordinate that is not finite.
std::vector<int32_t> namedVertices(const MeshView& mesh);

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
    VertexTree(const MeshView& mesh, std::vector<int32_t> ids);

    // The vertex at the smallest squared distance from query (dim coordinates)
    // among those strictly below bound, the lowest-numbered among equals; -1
    // when none is below bound.
    Nearest nearestBelow(const double* query, double bound) const;

    int32_t size() const { return static_cast<int32_t>(ids_.size()); }
    // The bytes it holds.
    size_t bytes() const noexcept {
        return ids_.size() * sizeof(int32_t) + coords_.size() * sizeof(double) + nodes_.size() * sizeof(Node);
    }

private:
    struct Node {
        int32_t begin = 0, end = 0;  // the node's vertices, ids_[begin .. end)
        int32_t left = -1;           // children, -1 for a leaf; right is left + 1
        int32_t axis = 0;
        double split = 0.0;  // left holds coordinates <= split, right >= split
    };
    // Makes nodes_[index] the node of ids_[begin .. end), splitting it further
    // while it holds more than a leaf's worth.
    void buildInto(int32_t index, int32_t begin, int32_t end);

    int32_t dim_ = 0;
    const double* points_ = nullptr;  // the mesh's coordinates, during the build only
    std::vector<int32_t> ids_;        // vertex numbers, in tree order
    std::vector<double> coords_;      // their coordinates, dim per vertex, in tree order
    std::vector<Node> nodes_;         // nodes_[0] is the root
};

}  // namespace halbrin::engine

#endif
