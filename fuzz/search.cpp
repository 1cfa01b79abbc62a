// search.cpp: fuzz target for the whole search pipeline of the front ends
// (face/search.h: query order, the module's call on the real module file
// through the embedding API, return to input order, the exact search).
//
// The input decodes into one search: a mesh of 0 to 3 dimensions, or of 60 to
// 75 (more axes than a Hilbert key has bits), up to 9 points and 8 simplices;
// a simplex table of dim+1 columns or of another width; queries of dim rows or
// of another number (0, dim+1, 64 to 75, fewer), up to 8 of them or up to 64;
// values as module_call draws them; any mode, with or without the second
// output, in input or spatial order, with or without the exact search, any
// number of threads (a search this small runs on one whatever);
// host switches (a failing operation, a low memory limit, debug memory) for
// the calls; and last, sometimes, a power of two by which every coordinate is
// multiplied (2^520, 2^-570, 2^±1000 and others around the scaling's window),
// so that squared distances overflow, underflow or sit at the window's edges.
//
// What must hold, whatever the shapes:
// - an error leaves no answers; a success has queries of dim rows and a table
//   of dim+1 columns (the module refuses anything else), one answer per query
//   (none when there are no simplices), width values per query in the second
//   output, every answer NaN or a number in range, never NaN in nearest, and
//   coordinates NaN exactly where the answer is;
// - with complete, the same search without it is the same call: what the
//   module found stays (bit for bit in locate and simplex), and the counts say
//   how many queries the walk left at NaN and how many answers changed; a
//   changed nearest answer is strictly nearer (or replaces a NaN distance);
// - with complete, nearest gives the same distances in both orders when every
//   coordinate is moderate and every vertex number valid;
// - a case whose finite nonzero coordinates lie from 2^-10 to 2^10 in
//   magnitude, multiplied by 2^t and by 2^-t with |t| >= 520, gives the same
//   simplices, vertices and barycentric coordinates both ways: the search
//   brings both to the same scale;
// - afterwards no array and no block is live in the host.
#include "bytes.h"
#include "fuzz_target.h"
#include "values.h"

#include <korvex/embed.h>
#include "face/search.h"
#include "order/scaling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace {

using halbrin::Answers;
using halbrin::QueryOrder;
using halbrin::SearchMode;
using halbrin::SearchOptions;
using halbrin_fuzz::ByteReader;

struct Matrix {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> data;  // rows*cols, column-major

    Matrix(int32_t r, int32_t c) : rows(r), cols(c), data(static_cast<size_t>(r) * static_cast<size_t>(c)) {}
    korvex::MatrixView view() const { return {rows, cols, data.data()}; }
};

// A coordinate: mostly a quarter from 0 to 4, sometimes anything element() gives.
double coordinate(ByteReader& in, int32_t numPoints) {
    return in.byte() % 8 == 0 ? halbrin_fuzz::element(in, numPoints) : static_cast<double>(in.below(17)) / 4.0;
}

struct Case {
    int32_t dim;
    Matrix points, simplices, queries;
    SearchOptions options;
};

Case decode(ByteReader& in) {
    const uint8_t dimKind = in.byte();
    const int32_t dim = dimKind % 8 < 6 ? dimKind % 4 : 60 + static_cast<int32_t>(in.below(16));
    const auto numPoints = static_cast<int32_t>(in.below(10));
    const auto numSimplices = static_cast<int32_t>(in.below(9));
    const int32_t tableCols =
        in.byte() % 8 == 0 ? static_cast<int32_t>(in.below(static_cast<uint32_t>(dim) + 3)) : dim + 1;
    int32_t queryRows = dim;
    if (in.byte() % 8 == 0) {
        const int32_t other[] = {0, dim + 1, 64 + static_cast<int32_t>(in.below(12)),
                                 static_cast<int32_t>(in.below(static_cast<uint32_t>(dim) + 1))};
        queryRows = other[in.below(4)];
    }
    const auto numQueries = static_cast<int32_t>(in.byte() % 4 == 0 ? in.below(65) : in.below(9));
    Case c{dim, Matrix(dim, numPoints), Matrix(numSimplices, tableCols), Matrix(queryRows, numQueries), {}};
    for (double& v : c.points.data) v = coordinate(in, numPoints);
    for (double& v : c.simplices.data) v = halbrin_fuzz::vertexNumber(in, numPoints);
    for (double& v : c.queries.data) v = coordinate(in, numPoints);
    const uint8_t options = in.byte();
    c.options.mode = static_cast<SearchMode>(in.below(3));
    c.options.second = (options & 1) != 0;
    c.options.order = (options & 2) != 0 ? QueryOrder::spatial : QueryOrder::input;
    c.options.exact = (options & 4) != 0;
    c.options.jobs = (options >> 3) % 4;  // 0 (as the machine allows) to 3: a small search is one call whatever
    return c;
}

// The power of two for the coordinates: mostly none.
int32_t scaleExponent(ByteReader& in) {
    constexpr int32_t kExponents[] = {520, -570, 1000, -1000, 508, -470, 600, -600};
    const uint8_t kind = in.byte();
    return kind % 16 < 8 ? 0 : kExponents[kind % 8];
}

// c with every coordinate multiplied by 2^t.
Case scaled(const Case& c, int32_t t) {
    Case out = c;
    for (Matrix* m : {&out.points, &out.queries})
        for (double& v : m->data) v = std::ldexp(v, t);
    return out;
}

// Whether every finite nonzero coordinate lies from 2^-10 to 2^10 in magnitude.
bool nearOne(const Case& c) {
    for (const Matrix* m : {&c.points, &c.queries})
        for (const double v : m->data) {
            const double a = std::fabs(v);
            if (a > 0.0 && std::isfinite(a) && !(a >= 0x1p-10 && a <= 0x1p10)) return false;
        }
    return true;
}

Answers run(const Case& c, const SearchOptions& options) {
    return halbrin::search(halbrin_fuzz::halbrinModule(), {c.points.view(), c.simplices.view()}, c.queries.view(),
                           options);
}

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
bool sameBits(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i])) return false;
    return true;
}

// What one search's answers must be, alone.
void checkAnswers(const Case& c, const Answers& a) {
    if (!a.ok()) {
        HALBRIN_FUZZ_CHECK(a.index.empty() && a.second.empty() && !a.exact, "an error leaves no answers");
        return;
    }
    HALBRIN_FUZZ_CHECK(a.accounting.reclaimedArrays == 0 && a.accounting.reclaimedBlocks == 0,
                       "a successful call leaves the host nothing to reclaim");
    HALBRIN_FUZZ_CHECK(c.queries.rows == c.dim && c.simplices.cols == c.dim + 1,
                       "the module accepts only queries of dim rows and a table of dim+1 columns");
    // A mesh of no coordinates is left to the module, which answers it without counts.
    HALBRIN_FUZZ_CHECK(a.exact.has_value() == (c.options.exact && c.dim >= 1), "counts come with the exact search");
    const SearchMode mode = c.options.mode;
    const int32_t width = !c.options.second ? 0 : mode == SearchMode::locate ? c.dim + 1 : mode == SearchMode::nearest;
    HALBRIN_FUZZ_CHECK(a.width == width, "the second output's width is the mode's");
    const auto count = static_cast<size_t>(c.queries.cols);
    if (a.index.empty()) {
        HALBRIN_FUZZ_CHECK(c.simplices.rows == 0 || count == 0, "answers are missing only without simplices");
        HALBRIN_FUZZ_CHECK(a.second.empty(), "no second output without answers");
        return;
    }
    HALBRIN_FUZZ_CHECK(a.index.size() == count, "one answer per query");
    HALBRIN_FUZZ_CHECK(a.second.size() == count * static_cast<size_t>(width), "width values per query");
    const int32_t limit = mode == SearchMode::nearest ? c.points.cols : c.simplices.rows;
    for (size_t q = 0; q < count; ++q) {
        const double v = a.index[q];
        HALBRIN_FUZZ_CHECK(std::isnan(v) || (v >= 1 && v <= limit && v == std::floor(v)),
                           "every answer is NaN or a number in range");
        // The walk always stops at some vertex; the exact search names none
        // for a query that is not finite, or one no named vertex is at a
        // finite distance from.
        HALBRIN_FUZZ_CHECK(mode != SearchMode::nearest || c.options.exact || !std::isnan(v),
                           "the walk names a vertex for every query");
        for (size_t k = 0; k < static_cast<size_t>(width); ++k) {
            const double s = a.second[q * static_cast<size_t>(width) + k];
            if (mode == SearchMode::locate)
                HALBRIN_FUZZ_CHECK(std::isnan(s) == std::isnan(v), "coordinates are NaN exactly where the answer is");
            else
                HALBRIN_FUZZ_CHECK(!(s < 0.0), "a squared distance is not negative");
        }
    }
}

// A search with complete against the same search without it.
bool wellNumbered(const Case& c);

// Whether simplex s (0-based) of the case can be chosen by the exact search:
// whole vertex numbers from 1 to the points, vertices with finite
// coordinates. The module truncates what it is given and solves with what it
// has, so its walk can place a query in a simplex the exact search never
// chooses.
bool choosable(const Case& c, int64_t s) {
    for (int32_t col = 0; col < c.simplices.cols; ++col) {
        const double v = c.simplices.data[static_cast<size_t>(s + int64_t{col} * c.simplices.rows)];
        if (!(v >= 1 && v <= c.points.cols && v == std::floor(v))) return false;
        const double* p = c.points.data.data() + static_cast<size_t>((static_cast<int64_t>(v) - 1) * c.dim);
        if (!std::all_of(p, p + c.dim, [](double x) { return std::isfinite(x); })) return false;
    }
    return true;
}

// The exact search against the module's walk on the same call: where the
// walk found a simplex the exact search can choose, the exact search found it
// or a lower-numbered one (the lowest that holds the query), with the same
// coordinates when it is the same; a nearest vertex at most as far as the
// walk's.
void checkExact(const Case& c, const Answers& plain, const Answers& done) {
    const bool scaledBack = halbrin::order::coordinateScale(c.dim, c.points.data, c.queries.data).exponent != 0;
    // The exact search makes no host call, so the host's switches (a failing
    // operation, a memory limit) can fail the walk alone.
    if (!plain.ok() || !done.ok() || done.index.empty() || !done.exact) return;
    HALBRIN_FUZZ_CHECK(plain.index.size() == done.index.size() && plain.second.size() == done.second.size(),
                       "the exact search gives answers of the walk's shape");
    const auto width = static_cast<size_t>(done.width);
    int64_t found = 0;
    for (size_t q = 0; q < done.index.size(); ++q) {
        found += std::isnan(done.index[q]) ? 0 : 1;
        const double* x = c.queries.data.data() + q * static_cast<size_t>(c.dim);
        const bool finiteQuery = std::all_of(x, x + c.dim, [](double v) { return std::isfinite(v); });
        if (!finiteQuery) continue;
        if (c.options.mode == SearchMode::nearest) {
            const double was = plain.second.empty() ? 0.0 : plain.second[q];
            const double is = done.second.empty() ? 0.0 : done.second[q];
            const bool merged = scaledBack && (std::isinf(is) || is < std::numeric_limits<double>::min());
            // The walk also stands on vertices that simplices of numbers the
            // exact search refuses name (it truncates them), and on vertices
            // with a coordinate that is not finite (at an infinite distance),
            // which the exact search never gives.
            if (width > 0 && std::isfinite(was) && wellNumbered(c))
                HALBRIN_FUZZ_CHECK(is <= was || merged, "the exact nearest vertex is at most as far as the walk's");
            continue;
        }
        if (std::isnan(plain.index[q]) || !choosable(c, static_cast<int64_t>(plain.index[q]) - 1)) continue;
        HALBRIN_FUZZ_CHECK(!std::isnan(done.index[q]) && done.index[q] <= plain.index[q],
                           "the exact search finds what the walk found, or a lower-numbered simplex");
        if (!sameBits(plain.index[q], done.index[q])) continue;
        for (size_t k = 0; k < width; ++k)
            HALBRIN_FUZZ_CHECK(sameBits(plain.second[q * width + k], done.second[q * width + k]),
                               "the same simplex comes with the walk's coordinates");
    }
    HALBRIN_FUZZ_CHECK(done.exact->searched == static_cast<int64_t>(done.index.size()), "the count of queries");
    HALBRIN_FUZZ_CHECK(done.exact->found == found, "the count of queries found");
}

bool moderate(const std::vector<double>& values) {
    for (const double v : values)
        if (!(std::fabs(v) <= 1e100)) return false;
    return true;
}

// A kept mesh answers as the one-shot exact search a: without hints, and
// from hints that are the answers of other queries, none, or the last
// simplex (a hint changes no answer).
void checkKept(const Case& c, const Answers& a) {
    const auto kept = halbrin::prepare({c.points.view(), c.simplices.view()}, c.options.jobs);
    if (!kept) return;  // a table the exact search does not take: the one-shot search said so
    const int64_t count = c.queries.cols;
    std::vector<halbrin::SimplexIndex> hint(static_cast<size_t>(count));
    for (int64_t q = 0; q < count; ++q) {
        const double other =
            a.index.empty() ? std::numeric_limits<double>::quiet_NaN() : a.index[static_cast<size_t>((q + 1) % count)];
        hint[static_cast<size_t>(q)] = q % 3 == 2          ? c.simplices.rows - 1
                                       : q % 3 == 1        ? -1
                                       : std::isnan(other) ? -1
                                                           : static_cast<int64_t>(other) - 1;
    }
    for (const bool hinted : {false, true}) {
        SearchOptions options = c.options;
        if (hinted) options.hint = hint;
        const Answers b = halbrin::search(*kept, c.queries.view(), options);
        HALBRIN_FUZZ_CHECK(b.ok(), "a kept mesh's search succeeds where the one-shot one did");
        HALBRIN_FUZZ_CHECK(sameBits(a.index, b.index), "a kept mesh gives the one-shot search's answers");
        HALBRIN_FUZZ_CHECK(sameBits(a.second, b.second), "a kept mesh gives the one-shot search's second output");
    }
}

// Every vertex number a whole number from 1 to numPoints.
bool wellNumbered(const Case& c) {
    for (const double v : c.simplices.data)
        if (!(v >= 1 && v <= c.points.cols && v == std::floor(v))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halbrin_fuzz::halbrinModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const Case unscaled = decode(in);
    {
        std::optional<Answers> a;
        std::optional<Case> scaledCase;
        int32_t t = 0;
        {
            const halbrin_fuzz::HostSettings settings(in);
            t = scaleExponent(in);
            scaledCase = t != 0 ? scaled(unscaled, t) : unscaled;
            const Case& c = *scaledCase;
            a = run(c, c.options);
            checkAnswers(c, *a);
            if (c.options.exact) {
                SearchOptions plainOptions = c.options;
                plainOptions.exact = false;
                checkExact(c, run(c, plainOptions), *a);
            }
        }
        const Case& kc = *scaledCase;
        // (Where the scale is the same: a kept mesh is scaled by its points
        // alone, a one-shot search by the queries too.)
        if (a->ok() && kc.options.exact && kc.options.mode != SearchMode::nearest &&
            kc.queries.rows == kc.points.rows &&
            halbrin::order::coordinateScale(kc.points.rows, kc.points.data, {}).exponent ==
                halbrin::order::coordinateScale(kc.points.rows, kc.points.data, kc.queries.data).exponent)
            checkKept(kc, *a);
        // The exact search finds the nearest named vertex whatever the walk
        // did, so the distances cannot depend on the order (with the host's
        // switches off: a failing operation comes at another point of
        // another walk).
        const Case& c = *scaledCase;
        if (a->ok() && c.options.exact && c.options.mode == SearchMode::nearest && c.options.second &&
            moderate(c.points.data) && moderate(c.queries.data) && wellNumbered(c)) {
            SearchOptions other = c.options;
            other.order = c.options.order == QueryOrder::spatial ? QueryOrder::input : QueryOrder::spatial;
            const Answers b = run(c, other);
            HALBRIN_FUZZ_CHECK(b.ok() && b.second.size() == a->second.size(), "the other order succeeds too");
            for (size_t q = 0; q < a->second.size(); ++q)
                HALBRIN_FUZZ_CHECK(sameBits(a->second[q], b.second[q]),
                                   "complete nearest distances do not depend on the order");
        }
        // Scaled both ways, the search brings the coordinates to the same
        // scale (with the host's switches off, as above).
        if (a->ok() && (t >= 520 || t <= -520) && nearOne(unscaled)) {
            const Answers b = run(scaled(unscaled, -t), c.options);
            HALBRIN_FUZZ_CHECK(b.ok(), "the search scaled the other way succeeds too");
            HALBRIN_FUZZ_CHECK(sameBits(a->index, b.index), "scaled either way, the same simplices and vertices");
            if (c.options.mode == SearchMode::locate)
                HALBRIN_FUZZ_CHECK(sameBits(a->second, b.second), "scaled either way, the same coordinates");
            HALBRIN_FUZZ_CHECK(a->exact.has_value() == b.exact.has_value(), "scaled either way, counts or none");
            if (a->exact)
                HALBRIN_FUZZ_CHECK(a->exact->searched == b.exact->searched && a->exact->found == b.exact->found,
                                   "scaled either way, the same counts");
        }
    }
    HALBRIN_FUZZ_CHECK(korvex::liveArrays() == 0, "no array is live after the search");
    HALBRIN_FUZZ_CHECK(korvex::liveBlocks() == 0, "no block is live after the search");
    return 0;
}
