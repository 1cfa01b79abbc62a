// search.h: one search of a mesh for a batch of queries, as every front end
// runs it: by default the exact search of a prepared mesh; on request the
// module's own call.
//
// The steps, in this order:
//   1. points and queries are scaled by one power of two 2^k when the range
//      of their finite nonzero magnitudes calls for it (frontend/order/scaling.h):
//      when the exponents of the smallest and largest lie outside the window
//      in which no squared distance overflows and no nonzero one underflows,
//      about 2^-459 to 2^508. Every later step then works on copies
//      multiplied by 2^k, exactly, which bring the points' largest magnitude
//      to [1, 2) as near as the window allows; otherwise nothing is copied.
//      A range too wide for any one scale gets the warning "Coordinates from
//      ... are too far apart for any one scale ..." first in warnings, and k
//      only scales down as far as keeps the squared distances finite. A
//      prepared mesh fixes k from its points alone;
//   2. with SearchOptions::exact (the default of every front end) the
//      prepared mesh (frontend/engine/engine.h) answers each query on its own: the
//      lowest-numbered simplex that holds it by the module's rule, with the
//      coordinates the module's solve gives for that simplex, or the nearest
//      vertex that some simplex names, the lowest-numbered among equals. The
//      answers do not depend on the order, the batch or the threads;
//   3. without it the module is called once on the queries: in input order,
//      or sorted along a Hilbert curve (spatial_order.h) so that each of its
//      walks starts near where the previous one ended; its answers are
//      checked for the shapes of the mode and put back in input order.
//      QueryOrder::input without exact gives the module's own answers;
//   4. nearest's squared distances are multiplied by 2^(-2k), exactly where
//      the result is a normal double; those that come back Inf or below the
//      normal range are counted in the warning "A squared distance lies
//      beyond the range of doubles ...". Simplex numbers, vertex numbers and
//      barycentric coordinates need no change. With k = 0 every answer is
//      the exact search's or the module's, bit for bit.
//
// Example: the two triangles far apart, (0,0) (1,0) (0,1) and (-100,-100)
// (100,-100) (0,100), the queries (0.6,0.6) and (50,-50), locate: the
// module's walk leaves both at NaN; the exact search places both in
// simplex 2, so index is {2, 2}.
#ifndef HALBRIN_FRONTEND_FACE_SEARCH_H
#define HALBRIN_FRONTEND_FACE_SEARCH_H

#include <korvex/embed.h>

#include "engine/mesh_view.h"
#include "halbrin/halbrin.h"
#include "module/contract.h"
#include "pages/pages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halbrin {

// What is asked for: SearchMode of the module's contract (module/contract.h),
// whose values are its fourth argument.

// The order in which the module takes the queries.
enum class QueryOrder { input, spatial };

// The most threads a front end lets a search take (the command's --jobs,
// Python's jobs=).
inline constexpr int32_t kMaxJobs = 4096;

struct SearchOptions {
    SearchMode mode = SearchMode::locate;
    bool second = true;                    // ask for the second output (locate, nearest); simplex has none
    QueryOrder order = QueryOrder::input;  // the module's order, without exact
    bool exact = false;                    // the exact search of a prepared mesh, in place of the module's call
    // Threads for the exact search and the order of the queries: 0 as many
    // as the cores, 1 the calling thread alone. The answers are the same
    // whatever the number.
    int32_t jobs = 0;
    // With exact: when not null, looked at every few thousand queries; once
    // true the search ends with the error "the search was interrupted".
    const std::atomic<bool>* cancel = nullptr;
    // With exact, locate and simplex: empty, or one 0-based simplex number
    // (-1 for none) per query to start its search from (engine.h); it
    // changes the time, never an answer.
    std::span<const SimplexIndex> hint = {};
    // With exact: whether the answers come as the module numbers them
    // (Answers::index); if not, as 0-based indices (Answers::found).
    bool hostNumbers = true;
};

// The mesh as the module takes it, borrowed for the call.
struct MeshMatrices {
    korvex::MatrixView points;     // dim-by-numPoints, one vertex per column
    korvex::MatrixView simplices;  // numSimplices-by-(dim+1), 1-based vertex numbers
};

// What the exact search found.
struct ExactCounts {
    int64_t searched = 0;  // the queries
    int64_t found = 0;     // of those, the ones given a simplex (locate, simplex) or a vertex (nearest)
};

// The answers of one search, in input order.
struct Answers {
    // One per query: the 1-based simplex (vertex) number, NaN for none. Empty
    // when the mesh has no simplices: the module then answers at once, and no
    // query is found.
    pages::PageVector<HostNumber> index;
    // In place of index, with SearchOptions::hostNumbers false: the 0-based
    // simplex (vertex) of each query, -1 for none.
    pages::PageVector<SimplexIndex> found;
    // width values per query (query i at i*width): the dim+1 barycentric
    // coordinates (locate) or the squared distance (nearest). Empty with the
    // index, or when the second output was not asked for.
    pages::PageVector<double> second;
    int32_t width = 0;                      // dim+1 (locate), 1 (nearest), 0 (simplex, or no second output)
    std::optional<ExactCounts> exact;       // with SearchOptions::exact, on success
    std::vector<korvex::Warning> warnings;  // the module's, whatever the outcome, and those of
                                            // steps 1 and 4
    std::optional<std::string> error;       // the module's or the host's message, or
                                            // what is wrong with the module's answer
    korvex::Accounting accounting;          // the host's, of the module's call

    bool ok() const noexcept { return !error.has_value(); }
};

// Runs the search of queries (dim-by-numQueries, one query per column,
// borrowed) in mesh. Inputs of any shape are passed on: the module's checks
// give the errors, in answers.error (the exact search takes only a table of
// dim+1 columns and queries of dim rows, and leaves any other shape to the
// module). Throws std::bad_alloc when memory runs out.
Answers search(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
               const SearchOptions& options);

// A mesh prepared once for the exact search of many batches: its scale
// (step 1, from the points alone) and its engine. Immutable: any number of
// threads may search it at once.
class PreparedMesh;

// Prepares mesh (copied: the borrowed arrays need not outlive it); null when
// its table does not have dim+1 columns.
std::shared_ptr<const PreparedMesh> prepare(const MeshMatrices& mesh, int32_t jobs = 0);  // jobs: threads, 0 the cores

// The exact search of queries (dim-by-numQueries, one per column) in a
// prepared mesh, as search() with SearchOptions::exact gives it but at the
// mesh's own scale. Queries of another dimension than the mesh's are an
// error in answers.
Answers search(const PreparedMesh& mesh, korvex::MatrixView queries, const SearchOptions& options);

// The bytes a prepared mesh holds: its copy of the mesh, and the index the
// exact search adds to it (cells, boxes, vertex tree).
struct PreparedBytes {
    size_t mesh = 0;
    size_t index = 0;
};
PreparedBytes preparedBytes(const PreparedMesh& mesh);

}  // namespace halbrin

#endif
