// chunk_call.h: one module call on one chunk of the queries, as the search
// process makes it in-process and a worker process makes it (worker_main.cpp),
// and the outcomes of several such calls taken together as one call's.
#ifndef HALBRIN_COMPLETE_CHUNK_CALL_H
#define HALBRIN_COMPLETE_CHUNK_CALL_H

#include "halbrin/search.h"

#include <korvex/embed.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halbrin::chunks {

// What one call gave, apart from its answers.
struct Outcome {
    bool empty = false;                   // the module answered 0-by-0: no simplices, nothing found
    std::optional<std::string> error;     // the module's or the host's, or what is wrong with its answer
    std::vector<korvex::Warning> warnings;
    korvex::Accounting accounting;
};

// The module's call on queries (the chunk's columns, dim rows), in the mode
// and with the second output of options; its answers are copied to index
// (queries.cols values) and second (width per query, when width > 0) after
// their shapes are checked against the mode.
Outcome callChunk(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                  const SearchOptions& options, int32_t width, double* index, double* second);

// The outcomes of the chunks, in chunk order, as one call over all of them
// would report them: the error of the first chunk that failed; the warnings
// of the chunks up to it, distinct texts in first-seen order with their
// counts summed; the accounting summed over those chunks (the peak the
// largest of theirs); empty when every chunk was.
Outcome merged(const std::vector<Outcome>& outcomes);

}  // namespace halbrin::chunks

#endif
