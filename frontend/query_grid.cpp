/*
 * Builds the grid in steps that depend on each other: the queries' box, its cells, then the
 * buckets.
 */
#include "query_grid.h"

#include <algorithm>

namespace halbrin::complete {

QueryGrid::QueryGrid(int32_t dim, const double* queries, const std::vector<int64_t>& which, double maxCells)
    : frame_(static_cast<size_t>(std::max(dim, 0))), which_(which) {
    auto at = [&](int64_t q) { return queries + q * dim; };
    for (const int64_t q : which)
        for (size_t k = 0; k < frame_.axes; ++k) frame_.include(k, at(q)[k], at(q)[k]);
    // Asks for one cell per query up to the cap.
    frame_.shape(std::min(static_cast<double>(which.size()), maxCells));
    items_ = frame_.bucket(which.size(), [&](size_t i) { return frame_.cellOf(at(which[i])); }, starts_);
}

}  // namespace halbrin::complete
