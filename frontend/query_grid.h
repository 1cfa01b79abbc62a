// query_grid.h: a uniform grid of some of the queries, for the sweep over the
// simplices that places the queries the module's walk missed.
//
// The sweep takes the simplices in ascending order and asks the grid for the
// queries in each simplex's box, so that a simplex is tested only against the
// queries near it and the first simplex that holds a query is the
// lowest-numbered one. The grid spans the first min(dim, 3) coordinates of
// the queries' box, with about one cell per query (at most a few per
// simplex, so that a simplex's box meets few cells however many queries
// there are).
//
// Example: the queries (0.6,0.6) and (50,-50) make a grid over the box from
// (0.6,-50) to (50,0.6); the triangle (0,0) (1,0) (0,1) meets only the cell of
// the first query, the triangle (-100,-100) (100,-100) (0,100) every cell.
#ifndef HALBRIN_COMPLETE_QUERY_GRID_H
#define HALBRIN_COMPLETE_QUERY_GRID_H

#include "grid_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halbrin::complete {

class QueryGrid {
public:
    // The queries numbered in `which` (dim coordinates each, finite) of the
    // dim-by-n column-major `queries`; maxCells caps the grid's size.
    QueryGrid(int32_t dim, const double* queries, const std::vector<int64_t>& which, double maxCells);

    // Calls visit(q, at) for every held query q (which[at]) in a cell that
    // the box [low, high] (GridFrame::kMaxAxes coordinates, the grid's axes
    // used) meets: a superset of those inside the box.
    template <typename Visit>
    void forEachNear(const double* low, const double* high, Visit&& visit) const {
        std::array<int32_t, GridFrame::kMaxAxes> from{}, to{};
        for (size_t k = 0; k < frame_.axes; ++k) {
            if (high[k] < frame_.low[k] || low[k] > frame_.high[k]) return;
            from[k] = frame_.cellAlong(k, low[k]);
            to[k] = frame_.cellAlong(k, high[k]);
        }
        const int64_t strideY = frame_.cells[0];
        const int64_t strideZ = strideY * frame_.cells[1];
        for (int64_t z = from[2]; z <= to[2]; ++z)
            for (int64_t y = from[1]; y <= to[1]; ++y)
                for (int64_t x = from[0]; x <= to[0]; ++x) {
                    const auto cell = static_cast<size_t>(x + y * strideY + z * strideZ);
                    for (auto i = static_cast<size_t>(starts_[cell]); i < static_cast<size_t>(starts_[cell + 1]); ++i)
                        visit(which_[items_[i]], items_[i]);
                }
    }

    size_t axes() const { return frame_.axes; }
    int64_t cellCount() const { return frame_.cellCount(); }

private:
    GridFrame frame_;
    std::vector<int64_t> starts_;  // cell c holds items_[starts_[c] .. starts_[c+1])
    std::vector<size_t> items_;    // positions in which_
    std::vector<int64_t> which_;   // the query numbers held
};

}  // namespace halbrin::complete

#endif
