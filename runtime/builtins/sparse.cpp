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
// n) while the pairs are counted per column, in the result's own column-start
// array. The result has room for every pair, so its arrays are the only
// scratch: each pair becomes one 64-bit key in the value array, its row above
// its input position, with its column beside it in the row-index array. The
// keys go to their columns in two steps, so that no step writes all over a
// large array: first into groups of neighbouring columns (one sequential
// stream per group), then, inside each group, which fits in the cache, into
// the columns: copied out to a buffer of a few hundred kilobytes and scattered
// back, or, for a group too large for it (columns far longer than a mesh's),
// exchanged into place. Each column's keys are then sorted (row
// first, then position, so duplicates add up in input order) and written back
// over themselves, adjacent duplicates merged; a key is always read before the
// write that may cover it. Time O(pairs log(column size) + n), no memory beyond
// the result but the buffer and one cursor per group.
#include "builtins.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace korvex::detail {

namespace {

bool isWholeAtLeast(double x, double lowest) { return std::isfinite(x) && x == std::trunc(x) && x >= lowest; }

// m or n: a scalar whole number from 0 to 2^31-1.
int32_t sizeInput(const BuiltinCall& call, int32_t k, const char* name) {
    const HostArray* a = fullInput(call, k, name);
    if (elementCount(a) != 1)
        fail("sparse: %s must be a scalar, it is %" PRId32 " by %" PRId32, name, a->rows, a->cols);
    const double x = a->pr[0];
    if (!isWholeAtLeast(x, 0.0)) fail("sparse: %s = %s is not a whole number >= 0", name, formatNumber(x).c_str());
    if (x > 2147483647.0) fail("sparse: %s = %s exceeds 2147483647", name, formatNumber(x).c_str());
    return static_cast<int32_t>(x);
}

// Refuses index k of i or j, which is not a whole number from 1 to limit, in
// the words of the first check it fails.
[[noreturn]] void refuseIndex(const double* values, int64_t k, double limit, const char* which, const char* vector,
                              const char* bound) {
    const double x = values[k];
    if (!isWholeAtLeast(x, 1.0))
        fail("sparse: %s index %s(%" PRId64 ") = %s is not a positive whole number", which, vector, k + 1,
             formatNumber(x).c_str());
    fail("sparse: %s index %s(%" PRId64 ") = %s exceeds %s = %s", which, vector, k + 1, formatNumber(x).c_str(), bound,
         formatNumber(limit).c_str());
}

// Index k of i or j, 0-based: a whole number in range is told by one
// conversion; anything else is refused.
inline int32_t indexAt(const double* values, int64_t k, double limit, const char* which, const char* vector,
                       const char* bound) {
    const double x = values[k];
    if (x >= 1.0 && x <= limit) {
        const int32_t whole = static_cast<int32_t>(x);
        if (static_cast<double>(whole) == x) return whole - 1;
    }
    refuseIndex(values, k, limit, which, vector, bound);
}

// An index already checked by indexAt, 0-based.
int32_t checkedIndex(const double* values, size_t k) { return static_cast<int32_t>(values[k]) - 1; }

// The sort key of pair k at row r: rows first, then input positions.
uint64_t keyOf(int32_t r, size_t k) {
    return static_cast<uint64_t>(static_cast<uint32_t>(r)) << 32 | static_cast<uint64_t>(k);
}

// Keys per group of columns, about: a group's keys and column numbers then
// take some 192 KB, which the cache holds while they are exchanged.
inline constexpr int64_t kGroupKeys = 16384;
// Groups at most, so that the streams of the first step stay few.
inline constexpr int32_t kMaxGroups = 2048;
// Keys the buffer of the second step holds at most.
inline constexpr int32_t kBufferKeys = 4 * kGroupKeys;

// log2 of the columns per group: a power of two, so that a column's group is
// a shift away.
int32_t groupShift(int64_t pairs, int32_t n) {
    int32_t shift = 0;
    while (shift < 14 && (int64_t{2} << shift) * pairs <= kGroupKeys * n) ++shift;
    while (shift < 30 && ((n - 1) >> shift) + 1 > kMaxGroups) ++shift;
    return shift;
}

// Sorts one column's keys (all distinct, so any sort gives the same order).
void sortColumn(uint64_t* begin, uint64_t* end) {
    if (end - begin <= 16) {
        // Columns of a mesh index are short: insertion sort beats std::sort there.
        for (uint64_t* p = begin + 1; p < end; ++p) {
            const uint64_t key = *p;
            uint64_t* q = p;
            for (; q > begin && key < q[-1]; --q) *q = q[-1];
            *q = key;
        }
        return;
    }
    std::sort(begin, end);
}

}  // namespace

void runSparse(const BuiltinCall& call) {
    checkCounts(call, 5, "(i, j, v, m, n)");
    const HostArray* iArray = fullInput(call, 0, "i");
    const HostArray* jArray = fullInput(call, 1, "j");
    const HostArray* vArray = fullInput(call, 2, "v");
    const int64_t pairs = elementCount(iArray);
    if (elementCount(jArray) != pairs)
        fail("sparse: i has %" PRId64 " elements but j has %" PRId64 "; they must match", pairs, elementCount(jArray));
    const int64_t valueCount = elementCount(vArray);
    if (valueCount != 1 && valueCount != pairs)
        fail("sparse: v has %" PRId64
             " elements; it must be a scalar or have one per index "
             "pair (%" PRId64 ")",
             valueCount, pairs);
    const int32_t m = sizeInput(call, 3, "m");
    const int32_t n = sizeInput(call, 4, "n");

    const size_t count = static_cast<size_t>(pairs);
    const double* const iv = iArray->pr;
    const double* const jv = jArray->pr;
    HostArray* result = newArray(call, ArrayKind::Sparse, m, n, static_cast<int32_t>(pairs));
    int32_t* const starts = result->jc;  // counts, then column starts, then cursors
    for (size_t k = 0; k < count; ++k) {
        indexAt(iv, static_cast<int64_t>(k), m, "row", "i", "m");
        ++starts[indexAt(jv, static_cast<int64_t>(k), n, "column", "j", "n") + 1];
    }
    for (int32_t c = 0; c < n; ++c) starts[c + 1] += starts[c];

    static_assert(sizeof(uint64_t) == sizeof(double), "keys live in the value array");
    uint64_t* const keys = reinterpret_cast<uint64_t*>(result->pr);
    int32_t* const columnOf = result->ir;  // until the rows are written over it
    if (n > 0) {
        // Into groups of 2^shift columns; a group's keys fill its columns' range.
        const int32_t shift = groupShift(pairs, n);
        const int32_t width = int32_t{1} << shift;
        std::vector<int32_t> groupNext(static_cast<size_t>(((n - 1) >> shift) + 1));
        for (size_t g = 0; g < groupNext.size(); ++g) groupNext[g] = starts[g << shift];
        for (size_t k = 0; k < count; ++k) {
            const int32_t c = checkedIndex(jv, k);
            const int32_t p = groupNext[static_cast<size_t>(c >> shift)]++;
            keys[p] = keyOf(checkedIndex(iv, k), k);
            columnOf[p] = c;
        }
        // Inside each group into the columns. starts[c] is where column c's
        // next key goes, so each ends at the next column's start; shifting the
        // starts back by one column afterwards restores them.
        int32_t largest = 0;
        for (size_t g = 0; g < groupNext.size(); ++g) {
            const int32_t begin = starts[g << shift];
            largest = std::max(largest, groupNext[g] - begin);
        }
        std::vector<uint64_t> bufferKeys(static_cast<size_t>(std::min(largest, kBufferKeys)));
        std::vector<int32_t> bufferColumns(bufferKeys.size());
        std::vector<int32_t> ends;
        for (int32_t first = 0; first < n; first += width) {
            const int32_t last = std::min(first + width, n);
            const int32_t begin = starts[first];
            const int32_t size = starts[last] - begin;
            if (size <= kBufferKeys) {
                std::copy(keys + begin, keys + begin + size, bufferKeys.begin());
                std::copy(columnOf + begin, columnOf + begin + size, bufferColumns.begin());
                for (int32_t e = 0; e < size; ++e) {
                    const size_t at = static_cast<size_t>(e);
                    keys[starts[bufferColumns[at]]++] = bufferKeys[at];
                }
                continue;
            }
            // Column by column, a key that belongs further on is exchanged
            // with the one at its column's next free place.
            ends.assign(starts + first + 1, starts + last + 1);
            for (int32_t c = first; c < last; ++c) {
                const int32_t end = ends[static_cast<size_t>(c - first)];
                while (starts[c] < end) {
                    const int32_t p = starts[c];
                    const int32_t owner = columnOf[p];
                    if (owner == c) {
                        ++starts[c];
                        continue;
                    }
                    const int32_t q = starts[owner]++;
                    std::swap(keys[p], keys[q]);
                    std::swap(columnOf[p], columnOf[q]);
                }
            }
        }
        for (int32_t c = n; c > 0; --c) starts[c] = starts[c - 1];
        starts[0] = 0;
    }

    const double* values = vArray->pr;
    const bool scalarValue = valueCount == 1;
    int32_t written = 0;
    int32_t columnBegin = 0;
    for (int32_t c = 0; c < n; ++c) {
        const int32_t columnEnd = starts[c + 1];
        sortColumn(keys + columnBegin, keys + columnEnd);
        const int32_t columnStart = written;
        for (int32_t p = columnBegin; p < columnEnd; ++p) {
            const uint64_t key = keys[p];
            const int32_t row = static_cast<int32_t>(key >> 32);
            const double value = scalarValue ? values[0] : values[key & 0xffffffffu];
            if (written > columnStart && result->ir[written - 1] == row) {
                result->pr[written - 1] += value;
            } else {
                result->ir[written] = row;
                // written <= p: this may cover the key just read, so the value
                // is copied as bytes, which the compiler keeps after that read.
                std::memcpy(result->pr + written, &value, sizeof value);
                ++written;
            }
        }
        starts[c] = columnStart;
        columnBegin = columnEnd;
    }
    starts[n] = written;
    if (qvi_sparseGivesFull() != 0) {  // test switch: the same size, stored full
        HostArray* full = newArray(call, ArrayKind::Dense, result->rows, result->cols, 0);
        qvi_discard(result);
        result = full;
    }
    setResult(call, result);
}

}  // namespace korvex::detail
