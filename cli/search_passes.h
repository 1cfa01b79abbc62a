// search_passes.h: what --order spatial and --complete add around the
// module's call.
//
// With --order spatial the module is handed the queries sorted along a
// Hilbert curve, and its answers are put back in input order before anything
// else sees them. With --complete the answers, in input order, then go through
// the exact searches of halbrin_complete: a simplex for each query the walk
// left at NaN (locate, simplex), the nearest vertex where the walk stopped at
// a farther one (nearest); one line on standard error says how many answers
// that supplied or changed:
//
//   halbrin: complete search: found a simplex for 2 of the 2 queries the walk left at NaN
//   halbrin: complete search: a nearer vertex for 3 of the 1000 queries
#ifndef HALBRIN_CLI_SEARCH_PASSES_H
#define HALBRIN_CLI_SEARCH_PASSES_H

#include <cstdint>
#include <halbrin/complete.h>
#include <span>
#include <vector>

#include "command_line.h"

namespace halbrin::cli {

class SearchPasses {
public:
    // mesh and queries are the run's, borrowed; queryDim is the queries' own
    // width, which the module checks against the mesh's later.
    SearchPasses(const Options& opts, const complete::MeshView& mesh, int32_t queryDim,
                 const complete::QueryView& queries);

    // Whether the answers are to go through finish() at all.
    bool active() const { return spatial_ || complete_; }
    // The queries to hand to the module (queryDim by count, column-major).
    const double* moduleQueries() const;

    // Takes the module's answer for moduleQueries(): index one value per
    // query, rest `width` values per query. index() and rest() then give it
    // in input order, completed with --complete: a copy, or the answer itself
    // when there was nothing to change (no spatial order, no query at NaN).
    void finish(std::span<const double> index, std::span<const double> rest, size_t width);
    std::span<const double> index() const { return index_; }
    std::span<const double> rest() const { return rest_; }

private:
    // The line on standard error after a locate's or a simplex's search.
    static void reportLocate(int64_t found, int64_t missed);

    Command command_;
    bool spatial_;
    bool complete_;
    complete::MeshView mesh_;
    complete::QueryView queries_;
    std::vector<int64_t> order_;   // with --order spatial: the input position of each sorted query
    std::vector<double> sorted_;   // the queries in that order
    std::vector<double> ownIndex_, ownRest_;
    std::span<const double> index_, rest_;
};

}  // namespace halbrin::cli

#endif
