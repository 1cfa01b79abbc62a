// simplex_grid.h: a uniform grid over a mesh that lists, per cell, the
// simplices whose bounding boxes meet the cell.
//
// The grid spans the first min(dim, 3) coordinates of the mesh's bounding box,
// with about one cell per simplex, shaped like the box. Each simplex's box is
// widened by a millionth of its largest extent before it is binned, so that a
// point the acceptance tolerance lets in (the simplex scaled about its centroid
// by 1 + (dim+1)*2^-26) still falls in a listed cell. When long thin simplices
// would make the lists much longer than the mesh, the grid is coarsened until
// they fit.
//
// Example: the triangles (0,0) (1,0) (0,1) and (-100,-100) (100,-100) (0,100):
// the small one is listed only in the few cells around the origin, the large
// one in almost every cell; candidates((0.6, 0.6)) is {0, 1}, candidates((50,
// -50)) is {1}.
#ifndef HALBRIN_COMPLETE_SIMPLEX_GRID_H
#define HALBRIN_COMPLETE_SIMPLEX_GRID_H

#include "halbrin/complete.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halbrin::complete {

// The 0-based vertex of the 1-based number x, or -1 when x is not a whole
// number from 1 to numPoints.
int32_t vertexOf(double x, int32_t numPoints);

class SimplexGrid {
public:
    static constexpr size_t kMaxAxes = 3;

    explicit SimplexGrid(const MeshView& mesh);

    // The simplices (0-based, ascending) whose widened boxes meet the cell of
    // the point at query (dim coordinates); empty outside the grid's box or
    // for a coordinate that is NaN.
    std::span<const int32_t> candidates(const double* query) const;

    size_t axes() const { return axes_; }
    int64_t cellCount() const { return static_cast<int64_t>(starts_.size()) - 1; }
    int64_t entryCount() const { return static_cast<int64_t>(items_.size()); }

private:
    // Cell coordinate along axis k of x, clamped to the grid.
    int32_t cellAlong(size_t k, double x) const;
    // Number of list entries with the current resolution.
    int64_t countEntries(const std::vector<double>& boxes) const;

    size_t axes_ = 0;
    std::array<double, kMaxAxes> low_{}, high_{}, scale_{};
    std::array<int32_t, kMaxAxes> cells_{};
    std::vector<int64_t> starts_;  // cell c lists items_[starts_[c] .. starts_[c+1])
    std::vector<int32_t> items_;
};

}  // namespace halbrin::complete

#endif
