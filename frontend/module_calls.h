// module_calls.h: step 2 of search.h, the module's calls on the queries in
// the module's order: one call for a small search, else one per chunk
// (chunks.h), in worker processes (workers.h) or one after the other here.
#ifndef HALBRIN_COMPLETE_MODULE_CALLS_H
#define HALBRIN_COMPLETE_MODULE_CALLS_H

#include "chunk_call.h"
#include "halbrin/search.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace halbrin::chunks {

// The answers of the calls in the module's order, with their outcome taken
// as one call's (merged()).
struct ModuleAnswers {
    Outcome outcome;
    const double* index = nullptr;   // one per query, unless the outcome is an error or empty
    const double* second = nullptr;  // width per query, when width > 0
    int64_t chunks = 1;
    int32_t workers = 0;
    std::vector<double> held;              // index and second, when made in this process
    std::shared_ptr<const void> shared;    // or the memory shared with the workers
};

// queries in input order; order[i] the input position of the i-th query the
// module takes (empty: input order); width the second output's values per query;
// threads those the copies into the module's order may use (parallel.h).
ModuleAnswers callModule(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                         std::span<const int64_t> order, const SearchOptions& options, int32_t width, int threads);

}  // namespace halbrin::chunks

#endif
