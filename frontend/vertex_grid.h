// vertex_grid.h: a uniform grid of the vertices that some simplex names, for
// the nearest-vertex check when the module's answer is already close.
//
// The check asks for a vertex strictly nearer to the query than the module's
// squared distance d. Such a vertex lies within sqrt(d) of the query along
// every axis, so only the cells that the box [query - r, query + r] meets can
// hold it (r is sqrt(d) rounded up; rounding to nearest is monotone, so no
// vertex inside the box falls outside those cells). With about four vertices
// per cell and d the distance to a near vertex, that is a handful of cells.
// When the box meets more cells than that (a query far from the mesh, a mesh
// whose vertices crowd into a few cells) the grid declines and the caller asks
// the k-d tree.
//
// Example: vertices (0,0) (1,0) (0,1) (1,1), the query (0.4,0.4) and the
// module's vertex 3 (1,1) at squared distance 0.72: the box reaches from
// -0.45 to 1.25 on both axes, so every cell is looked at, and vertex 0 at
// squared distance 0.32 is returned.
#ifndef HALBRIN_COMPLETE_VERTEX_GRID_H
#define HALBRIN_COMPLETE_VERTEX_GRID_H

#include "grid_frame.h"
#include "halbrin/complete.h"
#include "vertex_tree.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace halbrin::complete {

class VertexGrid {
public:
    // ids: the 0-based vertices to hold, ascending, their coordinates finite.
    VertexGrid(const MeshView& mesh, const std::vector<int32_t>& ids);

    // As VertexTree::nearestBelow, or nothing when the box of candidates
    // meets more than kMaxCells cells (or dim is above 3).
    std::optional<Nearest> nearestBelow(const double* query, double bound) const;

    static constexpr int64_t kMaxCells = 27;

private:
    int32_t dim_ = 0;
    GridFrame frame_;
    std::vector<int64_t> starts_;  // cell c holds entries starts_[c] .. starts_[c+1]
    std::vector<int32_t> ids_;     // the entries' vertex numbers, ascending within a cell
    std::vector<double> coords_;   // their coordinates, dim per entry
};

}  // namespace halbrin::complete

#endif
