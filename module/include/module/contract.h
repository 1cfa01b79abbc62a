// contract.h: what the module promises its callers, shared by the module and
// the front ends that read its answers: the modes of the fourth argument and
// the shapes of the outputs of each. The version stamp's layout is
// version_stamp.h beside it.
//
//   mode 0 (locate)   index numQueries-by-1, coordinates (dim+1)-by-numQueries
//   mode 1 (nearest)  index numQueries-by-1, squared distances numQueries-by-1
//   mode 2 (simplex)  index numQueries-by-1
//
// Index entries are 1-based simplex (vertex) numbers as doubles, NaN for none;
// a call on a mesh with no simplices answers 0-by-0.
#ifndef HALBRIN_MODULE_CONTRACT_H
#define HALBRIN_MODULE_CONTRACT_H

#include <cmath>
#include <cstdint>

namespace halbrin {

// What the fourth argument asks for. Any other value searches like simplex.
enum class SearchMode : int32_t {
    locate = 0,   // the enclosing simplex and barycentric coordinates
    nearest = 1,  // the nearest vertex found, and its squared distance
    simplex = 2,  // the enclosing simplex only
};

namespace contract {

// Rows and columns of an output of one call.
struct Shape {
    int64_t rows = 0;
    int64_t cols = 0;
};

// The first output for numQueries queries.
constexpr Shape indexShape(int64_t numQueries) { return {numQueries, 1}; }

// The second output of mode for numQueries queries in dim dimensions; 0-by-0
// for a mode that has none.
constexpr Shape secondShape(SearchMode mode, int64_t numQueries, int64_t dim) {
    switch (mode) {
    case SearchMode::locate:
        return {dim + 1, numQueries};
    case SearchMode::nearest:
        return {numQueries, 1};
    case SearchMode::simplex:
        break;
    }
    return {0, 0};
}

// How a front end reads a 1-based number of an answer (or of the simplex
// table) as a 0-based index below count: -1 for NaN, for a number that is
// not whole, and for one outside 1 to count. (The module itself truncates
// what it is given, as its argument contract says.)
inline int64_t indexOf(double number, int64_t count) noexcept {
    if (!(number >= 1.0 && number <= static_cast<double>(count)) || number != std::trunc(number)) return -1;
    return static_cast<int64_t>(number) - 1;
}

}  // namespace contract
}  // namespace halbrin

#endif
