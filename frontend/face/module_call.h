// module_call.h: the module's call of a search without the exact search, on
// the queries in the order the search chose, with its outputs' shapes checked.
#ifndef HALBRIN_FRONTEND_FACE_MODULE_CALL_H
#define HALBRIN_FRONTEND_FACE_MODULE_CALL_H

#include "face/search.h"

#include <korvex/embed.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halbrin::modulecall {

// What one call gave, apart from its answers.
struct Outcome {
    bool empty = false;                // the module answered 0-by-0: no simplices, nothing found
    std::optional<std::string> error;  // the module's or the host's, or what is wrong with its answer
    std::vector<korvex::Warning> warnings;
    korvex::Accounting accounting;
};

// The module's call on queries (dim rows, one query per column), in the mode
// and with the second output of options; its answers are copied to index
// (queries.cols values) and second (width per query, when width > 0) after
// their shapes are checked against the mode.
Outcome callModule(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                   const SearchOptions& options, int32_t width, double* index, double* second);

}  // namespace halbrin::modulecall

#endif
