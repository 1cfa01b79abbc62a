// search.h: one search of a mesh for a batch of queries, as every front end
// runs it: the module's call with what the front ends add around it.
//
// The steps, in this order:
//   1. points and queries are scaled by one power of two 2^k when the range
//      of their finite nonzero magnitudes calls for it (frontend/scaling.h):
//      when the exponents of the smallest and largest lie outside the window
//      in which no squared distance overflows and no nonzero one underflows,
//      about 2^-459 to 2^508. Every later step then works on copies
//      multiplied by 2^k, exactly, which bring the points' largest magnitude
//      to [1, 2) as near as the window allows; otherwise nothing is copied.
//      A range too wide for any one scale gets the warning "Coordinates from
//      ... are too far apart for any one scale ..." first in warnings, and k
//      only scales down as far as keeps the squared distances finite;
//   2. with QueryOrder::spatial the queries are sorted along a Hilbert curve
//      (spatial_order.h), so that each of the module's walks starts near
//      where the previous one ended;
//   3. the module is called on the queries in that order: once, or, for a
//      large search, once per chunk of consecutive queries (chunks.h), the
//      chunks run in parallel by worker processes (workers.h) or one after
//      the other in this process, the outcomes taken as one call's;
//   4. its answers are checked for the shapes of the mode and put back in
//      input order: answer i belongs to query i whatever the order;
//   5. with complete the exact searches of complete.h finish what the walk
//      left open, on the answers in input order (and the same scaled data);
//   6. nearest's squared distances are multiplied by 2^(-2k), exactly where
//      the result is a normal double; those that come back Inf or below the
//      normal range are counted in the warning "A squared distance lies
//      beyond the range of doubles ...". Simplex numbers, vertex numbers and
//      barycentric coordinates need no change. With k = 0 every answer is
//      the module's, bit for bit.
// The complete searches decide each query on its own, so completing before or
// after step 4 gives the same answers; completing after it lets one search
// cover answers gathered from several calls.
//
// Example: the two triangles far apart of complete.h, (0,0) (1,0) (0,1) and
// (-100,-100) (100,-100) (0,100), the queries (0.6,0.6) and (50,-50), locate
// with complete: the walk leaves both at NaN, the exact search places both in
// simplex 2, so index is {2, 2} and completed {2 searched, 2 changed}.
#ifndef HALBRIN_COMPLETE_SEARCH_H
#define HALBRIN_COMPLETE_SEARCH_H

#include <korvex/embed.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halbrin {

// What the module is asked for; the values are its fourth argument.
enum class SearchMode : int32_t {
    locate = 0,   // the simplex holding each query, and barycentric coordinates
    nearest = 1,  // the vertex where the walk stops, and the squared distance to it
    simplex = 2,  // the simplex holding each query only
};

// The order in which the module takes the queries.
enum class QueryOrder { input, spatial };

struct SearchOptions {
    SearchMode mode = SearchMode::locate;
    bool second = true;  // ask for the second output (locate, nearest); simplex has none
    QueryOrder order = QueryOrder::input;
    bool complete = false;  // run the exact search after the module's call
    // Worker processes for the chunks: 0 as many as the cores and the memory
    // allow (chunks.h), 1 the chunks one after the other in this process.
    // The chunks, and so the answers, are the same whatever the number. In
    // input order without the complete search the module's own answers are
    // asked for: one call, never chunks. The order of the queries and their
    // copies run on as many threads (0: the cores), with the same results.
    int32_t jobs = 0;
    // The worker program when none (halbrin-worker) sits beside the module file.
    std::string worker{};
    // Hears (chunks searched, chunks) after each chunk, on the calling thread.
    std::function<void(int64_t, int64_t)> progress{};
};

// The mesh as the module takes it, borrowed for the call.
struct MeshMatrices {
    korvex::MatrixView points;     // dim-by-numPoints, one vertex per column
    korvex::MatrixView simplices;  // numSimplices-by-(dim+1), 1-based vertex numbers
};

// What the exact search after the module's call did.
struct CompleteCounts {
    int64_t searched = 0;  // locate, simplex: the queries the walk left at NaN; nearest: every query
    int64_t changed = 0;   // of those, the answers it supplied (locate, simplex) or replaced (nearest)
};

// The answers of one search, in input order.
struct Answers {
    // One per query: the 1-based simplex (vertex) number, NaN for none. Empty
    // when the mesh has no simplices: the module then answers at once, and no
    // query is found.
    std::vector<double> index;
    // width values per query (query i at i*width): the dim+1 barycentric
    // coordinates (locate) or the squared distance (nearest). Empty with the
    // index, or when the second output was not asked for.
    std::vector<double> second;
    int32_t width = 0;  // dim+1 (locate), 1 (nearest), 0 (simplex, or no second output)
    std::optional<CompleteCounts> completed;  // with SearchOptions::complete, on success
    std::vector<korvex::Warning> warnings;     // the module's, whatever the outcome, and those of
                                               // steps 1 and 6
    std::optional<std::string> error;          // the module's or the host's message, or
                                               // what is wrong with the module's answer
    korvex::Accounting accounting;             // the host's, of the module's call (of the
                                               // chunks' calls: summed, the largest peak)
    int64_t chunks = 1;                        // module calls the queries were cut into
    int32_t workers = 0;                       // worker processes that ran them (0: in this process)

    bool ok() const noexcept { return !error.has_value(); }
};

// Runs the search of queries (dim-by-numQueries, one query per column,
// borrowed) in mesh. Inputs of any shape are passed on: the module's checks
// give the errors, in answers.error. Throws std::bad_alloc when memory runs out.
Answers search(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
               const SearchOptions& options);

}  // namespace halbrin

#endif
