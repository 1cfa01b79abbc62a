// sparse.cpp: the built-in "sparse": triplets to a compressed-column matrix.
//
// sparse(i, j, v, m, n) is the m-by-n sparse matrix with v(k) at (i(k), j(k))
// for every k, duplicates summed in the order given, one stored entry for each
// distinct (i, j) (even when the sum is zero) and row indices ascending within
// each column. v is a scalar or one value per index pair. Example: a mesh of
// four vertices and the two triangles (1 2 3) and (1 3 4) gives, with i the
// triangle numbers and j the vertex numbers,
//   i = [1 2 1 2 1 2], j = [1 1 2 3 3 4], v = 1, m = 2, n = 4
//   -> column starts 0 2 3 5 6, row indices 0 1 0 0 1 1.
//
// How it works: every index is checked first (a whole number from 1 to m or
// n), then the pairs are bucketed by column with a counting pass whose counts
// live in the result's own column-start array, each column's pairs are sorted
// by row (ties by position, so duplicates add up in input order) and adjacent
// duplicates are merged while the entries are written. The result is created
// with room for every pair before any work, so the host's memory limit is
// checked before the scratch arrays are made. Time O(pairs log(column size) +
// n), scratch three int32 per pair plus one per column.
#include "builtins.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <vector>

namespace zelhost {

namespace {

bool isWholeAtLeast(double x, double lowest) {
    return std::isfinite(x) && x == std::trunc(x) && x >= lowest;
}

// m or n: a scalar whole number from 0 to 2^31-1.
int32_t sizeInput(const BuiltinCall& call, int32_t k, const char* name) {
    const HostArray* a = fullInput(call, k, name);
    if (elementCount(a) != 1)
        fail("sparse: %s must be a scalar, it is %" PRId32 " by %" PRId32, name, a->rows,
             a->cols);
    const double x = a->pr[0];
    if (!isWholeAtLeast(x, 0.0))
        fail("sparse: %s = %s is not a whole number >= 0", name, formatNumber(x).c_str());
    if (x > 2147483647.0)
        fail("sparse: %s = %s exceeds 2147483647", name, formatNumber(x).c_str());
    return static_cast<int32_t>(x);
}

// Index k of i or j, 0-based, after the checks that name it.
int32_t indexAt(const double* values, int64_t k, double limit, const char* which,
                const char* vector, const char* bound) {
    const double x = values[k];
    if (!isWholeAtLeast(x, 1.0))
        fail("sparse: %s index %s(%" PRId64 ") = %s is not a positive whole number", which,
             vector, k + 1, formatNumber(x).c_str());
    if (x > limit)
        fail("sparse: %s index %s(%" PRId64 ") = %s exceeds %s = %s", which, vector, k + 1,
             formatNumber(x).c_str(), bound, formatNumber(limit).c_str());
    return static_cast<int32_t>(x) - 1;
}

// Sorts the pairs of one column by row, ties by input position.
void sortColumn(int32_t* begin, int32_t* end, const std::vector<int32_t>& rows) {
    auto before = [&rows](int32_t a, int32_t b) {
        const int32_t ra = rows[static_cast<size_t>(a)];
        const int32_t rb = rows[static_cast<size_t>(b)];
        return ra < rb || (ra == rb && a < b);
    };
    if (end - begin <= 16) {
        // Columns of a mesh index are short: insertion sort beats std::sort there.
        for (int32_t* p = begin + 1; p < end; ++p) {
            const int32_t k = *p;
            int32_t* q = p;
            for (; q > begin && before(k, q[-1]); --q) *q = q[-1];
            *q = k;
        }
        return;
    }
    std::sort(begin, end, before);
}

}  // namespace

void runSparse(const BuiltinCall& call) {
    checkCounts(call, 5, "(i, j, v, m, n)");
    const HostArray* iArray = fullInput(call, 0, "i");
    const HostArray* jArray = fullInput(call, 1, "j");
    const HostArray* vArray = fullInput(call, 2, "v");
    const int64_t pairs = elementCount(iArray);
    if (elementCount(jArray) != pairs)
        fail("sparse: i has %" PRId64 " elements but j has %" PRId64 "; they must match", pairs,
             elementCount(jArray));
    const int64_t valueCount = elementCount(vArray);
    if (valueCount != 1 && valueCount != pairs)
        fail("sparse: v has %" PRId64 " elements; it must be a scalar or have one per index "
             "pair (%" PRId64 ")",
             valueCount, pairs);
    const int32_t m = sizeInput(call, 3, "m");
    const int32_t n = sizeInput(call, 4, "n");

    const size_t count = static_cast<size_t>(pairs);
    std::vector<int32_t> rows(count);
    std::vector<int32_t> cols(count);
    for (size_t k = 0; k < count; ++k) {
        rows[k] = indexAt(iArray->pr, static_cast<int64_t>(k), m, "row", "i", "m");
        cols[k] = indexAt(jArray->pr, static_cast<int64_t>(k), n, "column", "j", "n");
    }

    HostArray* result = newArray(call, ArrayKind::Sparse, m, n, static_cast<int32_t>(pairs));
    int32_t* starts = result->jc;  // counts first, then column starts
    for (size_t k = 0; k < count; ++k) ++starts[cols[k] + 1];
    for (int32_t c = 0; c < n; ++c) starts[c + 1] += starts[c];

    // Pair numbers bucketed by column, in input order within each bucket.
    std::vector<int32_t> order(count);
    {
        std::vector<int32_t> cursor(starts, starts + n);
        for (size_t k = 0; k < count; ++k)
            order[static_cast<size_t>(cursor[static_cast<size_t>(cols[k])]++)] =
                static_cast<int32_t>(k);
    }

    const double* values = vArray->pr;
    const bool scalarValue = valueCount == 1;
    int32_t written = 0;
    int32_t columnBegin = 0;
    for (int32_t c = 0; c < n; ++c) {
        const int32_t columnEnd = starts[c + 1];
        int32_t* first = order.data() + columnBegin;
        int32_t* last = order.data() + columnEnd;
        sortColumn(first, last, rows);
        const int32_t columnStart = written;
        for (const int32_t* p = first; p < last; ++p) {
            const size_t k = static_cast<size_t>(*p);
            const double value = scalarValue ? values[0] : values[k];
            if (written > columnStart && result->ir[written - 1] == rows[k]) {
                result->pr[written - 1] += value;
            } else {
                result->ir[written] = rows[k];
                result->pr[written] = value;
                ++written;
            }
        }
        starts[c] = columnStart;
        columnBegin = columnEnd;
    }
    starts[n] = written;
    setResult(call, result);
}

}  // namespace zelhost
