/*
 * Puts an optional reordering before the module's search and an optional exact search after it.
 * The constructor fixes the permutation order_ and gathers the queries by it; finish() scatters
 * the module's answers back by that same order_, because the exact search pairs them with the
 * unsorted queries_. Without a private copy, index() and rest() view the caller's arrays, which
 * must then outlive their use.
 */
#include "search_passes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <halbrin/spatial_order.h>

namespace halbrin::cli {

SearchPasses::SearchPasses(const Options& opts, const complete::MeshView& mesh, int32_t queryDim,
                           const complete::QueryView& queries)
    : command_(opts.command), spatial_(opts.order == "spatial"), complete_(opts.complete), mesh_(mesh),
      queries_(queries) {
    if (!spatial_ || queries.count == 0) return;
    order_ = complete::spatialOrder(queryDim, queries.coords, queries.count);
    sorted_.resize(static_cast<size_t>(queries.count) * static_cast<size_t>(std::max(queryDim, 0)));
    complete::gatherColumns(queries.coords, queryDim, order_, sorted_.data());
}

const double* SearchPasses::moduleQueries() const { return spatial_ ? sorted_.data() : queries_.coords; }

void SearchPasses::finish(std::span<const double> index, std::span<const double> rest, size_t width) {
    index_ = index;
    rest_ = rest;
    const auto isNaN = [](double x) { return std::isnan(x); };
    const bool locating = command_ != Command::nearest;
    // Counted before completeLocate() writes over the answers, so the reported total is what the
    // module itself left at NaN.
    const auto missed = complete_ && locating ? std::count_if(index.begin(), index.end(), isNaN) : 0;
    // The caller's spans are kept only when nothing will be written. With --complete alone, a
    // locate without NaN stops here, while nearest goes on even then, since a vertex that was
    // found may still not be the nearest.
    if (!spatial_ && !(complete_ && (!locating || missed > 0))) {
        if (complete_) reportLocate(0, 0);
        return;
    }
    ownIndex_.resize(index.size());
    ownRest_.resize(rest.size());
    if (spatial_) {
        complete::scatterColumns(index.data(), 1, order_, ownIndex_.data());
        complete::scatterColumns(rest.data(), static_cast<int64_t>(width), order_, ownRest_.data());
    } else {
        std::copy(index.begin(), index.end(), ownIndex_.begin());
        std::copy(rest.begin(), rest.end(), ownRest_.begin());
    }
    // The spans can be set before the search because it writes in place and neither vector is
    // resized afterwards.
    index_ = ownIndex_;
    rest_ = ownRest_;
    if (!complete_) return;
    double* second = ownRest_.empty() ? nullptr : ownRest_.data();
    if (!locating) {
        const int64_t changed = complete::completeNearest(mesh_, queries_, ownIndex_.data(), second);
        std::fprintf(stderr, "halbrin: complete search: a nearer vertex for %lld of the %lld queries\n",
                     static_cast<long long>(changed), static_cast<long long>(queries_.count));
        return;
    }
    reportLocate(complete::completeLocate(mesh_, queries_, ownIndex_.data(), second), missed);
}

void SearchPasses::reportLocate(int64_t found, int64_t missed) {
    std::fprintf(stderr, "halbrin: complete search: found a simplex for %lld of the %lld queries the walk left at NaN\n",
                 static_cast<long long>(found), static_cast<long long>(missed));
}

}  // namespace halbrin::cli
