// face.cpp: the typed face of halbrin.h over the one search pipeline
// (search.h). A Mesh checks its inputs in 0-based terms and keeps them in the
// module's form; each search checks the queries, runs search() and turns its
// answers back into 0-based indices with -1 for none.
//
// The checks are those of the Python package (python/halbrin/_checks.py),
// worded as it words them, for flat row-major arrays with a given dim. The
// command-line tool checks its tables in its own terms (files, lines, 1-based
// numbers as doubles) in cli/mesh_check.*; both share only the order of the
// checks, not their inputs or their words.
#include "halbrin/halbrin.h"

#include "halbrin/interpolate.h"
#include "halbrin/search.h"
#include "module_choice.h"

#include <cmath>
#include <limits>
#include <utility>

namespace halbrin {
namespace {

// The most rows or columns the host's matrices have.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* simplexNoun(int dim) { return dim == 2 ? "triangle" : dim == 3 ? "tetrahedron" : "simplex"; }

std::string nonFinite(double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

// what serves as both singular and plural in the message, since a count that fails here is far
// above 1.
void checkCount(const char* func, const char* what, int64_t count) {
    if (count > kMaxCount)
        throw Error(std::string(func) + ": " + plural(count, what, what) + " are more than the module takes (" +
                    std::to_string(kMaxCount) + ")");
}

// dim is checked first because the later tests divide by dim and dim + 1. Its upper limit leaves
// room for the dim + 1 columns of the simplex table in an int32_t. Empty points or simplices pass,
// zero being a whole number of rows.
void checkShapes(std::span<const double> points, const Indices& simplices, int dim) {
    if (dim < 1 || dim >= kMaxCount)
        throw Error("Mesh: dim is " + std::to_string(dim) + "; a mesh has from 1 to " + std::to_string(kMaxCount - 1) +
                    " dimensions");
    const auto d = static_cast<size_t>(dim);
    if (points.size() % d != 0)
        throw Error("Mesh: points has " + plural(static_cast<int64_t>(points.size()), "value", "values") +
                    ", not a whole number of " + std::to_string(dim) + "-D points");
    if (simplices.size() % (d + 1) != 0)
        throw Error("Mesh: simplices has " + plural(static_cast<int64_t>(simplices.size()), "vertex index", "vertex indices") +
                    ", not a whole number of rows: each " + simplexNoun(dim) + " of a " + std::to_string(dim) +
                    "-D mesh has " + std::to_string(dim + 1));
    // run() and interpolate() later narrow these counts to int32_t, which keeps their values only
    // because of this limit.
    checkCount("Mesh", "points", static_cast<int64_t>(points.size() / d));
    checkCount("Mesh", "simplices", static_cast<int64_t>(simplices.size() / (d + 1)));
}

// Every vertex index from 0 to npoints-1; a table of 1-based indices is
// pointed out as such.
void checkIndices(const Indices& simplices, int64_t npoints, int dim) {
    const auto width = static_cast<size_t>(dim) + 1;
    for (size_t i = 0; i < simplices.size(); ++i) {
        const int64_t v = simplices[i];
        if (v >= 0 && v < npoints) continue;
        const std::string have =
            npoints > 0 ? std::to_string(npoints) + " points, 0 to " + std::to_string(npoints - 1) : "no points";
        std::string message = "Mesh: simplices[" + std::to_string(i / width) + ", " + std::to_string(i % width) +
                              "] = " + std::to_string(v) + " is not a vertex index; the mesh has " + have;
        // The range of the whole table is needed only for the message, so this second pass runs
        // just once, on the way to the throw.
        int64_t lo = v, hi = v;
        for (size_t k = 0; k < simplices.size(); ++k) {
            lo = std::min(lo, simplices[k]);
            hi = std::max(hi, simplices[k]);
        }
        // Both ends must match. With 5 points and a first row of 1, 2, 5, the entry at [0, 2]
        // fails, and if the table runs from 1 to 5 the hint is added. A table that also holds a 0
        // gets the plain message.
        if (npoints > 0 && lo == 1 && hi == npoints)
            message += "; simplices look 1-based (they run from 1 to " + std::to_string(npoints) + "): subtract 1";
        throw Error(message);
    }
}

// Finite coordinates for every vertex a simplex names.
void checkCoordinates(std::span<const double> points, const Indices& simplices, int dim) {
    // Must run after checkIndices, since each index is used here to read points without a range
    // test. Points that no simplex names are not looked at and may hold NaN or infinity.
    const auto d = static_cast<size_t>(dim);
    for (size_t i = 0; i < simplices.size(); ++i) {
        const auto v = static_cast<size_t>(simplices[i]);
        for (size_t c = 0; c < d; ++c) {
            const double x = points[v * d + c];
            if (std::isfinite(x)) continue;
            throw Error("Mesh: points[" + std::to_string(v) + "] has the coordinate " + nonFinite(x) +
                        ", and simplices[" + std::to_string(i / (d + 1)) +
                        "] names it: the vertices of a simplex need finite coordinates");
        }
    }
}

// The number of queries; Error when they are not whole, or cannot be found.
int64_t queryCount(const char* func, std::span<const double> queries, int dim, int64_t numSimplices) {
    // func is the public method's name and opens each message. dim is at least 1 here, as the Mesh
    // constructor has checked it, so the division is defined.
    const auto d = static_cast<size_t>(dim);
    if (queries.size() % d != 0)
        throw Error(std::string(func) + ": queries has " +
                    plural(static_cast<int64_t>(queries.size()), "value", "values") + ", not a whole number of " +
                    std::to_string(dim) + "-D queries: each query needs one coordinate per dimension of the mesh");
    const auto count = static_cast<int64_t>(queries.size() / d);
    checkCount(func, "queries", count);
    // Zero queries on a mesh without simplices are no error; the search then goes on with a count
    // of 0.
    if (numSimplices == 0 && count > 0)
        throw Error(std::string(func) + ": the mesh has no simplices, so none of the " +
                    plural(count, "query", "queries") + " can be found");
    return count;
}

// The count is kept beside the answers because the module may answer nothing, and then the length
// of the index does not tell how many queries there were.
struct Searched {
    Answers answers;
    int64_t count = 0;
};

// Moves the texts out of from, so call it once per set of answers, when nothing else needs them.
std::vector<Warning> warningsOf(std::vector<korvex::Warning>& from) {
    std::vector<Warning> out;
    out.reserve(from.size());
    for (auto& w : from) out.push_back({std::move(w.text), w.count});
    return out;
}

// The module's 1-based numbers, NaN for none, as 0-based indices with -1;
// all -1 when the module answered nothing (a mesh without simplices).
std::vector<int64_t> indicesOf(const std::vector<double>& numbers, int64_t count) {
    // Starting from -1 covers both cases without a number: a NaN entry is skipped below, and a
    // length other than count returns the vector as it is. A module number of 3 becomes index 2.
    std::vector<int64_t> out(static_cast<size_t>(count), -1);
    if (numbers.size() != out.size()) return out;
    for (size_t i = 0; i < out.size(); ++i)
        if (!std::isnan(numbers[i])) out[i] = static_cast<int64_t>(numbers[i]) - 1;
    return out;
}

// The second output, width per query; NaN throughout when the module gave none.
std::vector<double> secondOf(std::vector<double>& values, int64_t count, int width) {
    // A full-sized buffer is moved out rather than copied, which leaves the answers without their
    // second output. The size is computed in size_t because count times width can exceed an
    // int32_t.
    const auto size = static_cast<size_t>(count) * static_cast<size_t>(width);
    if (values.size() == size) return std::move(values);
    return std::vector<double>(size, std::numeric_limits<double>::quiet_NaN());
}

// Keeps "no completion result" (nullopt) apart from a completion that changed nothing (0).
std::optional<int64_t> completedOf(const Answers& answers) {
    if (!answers.completed) return std::nullopt;
    return answers.completed->changed;
}

}  // namespace

// The order of the checks matters: the counts divide by a dim that checkShapes has accepted,
// checkIndices needs the number of points, and checkCoordinates needs valid indices. A throw at
// any of them means no Mesh comes into being. Points and simplices are both copied into members,
// so the caller's arrays need not outlive the constructor.
Mesh::Mesh(std::span<const double> points, Indices simplices, int dim) : dim_(dim) {
    checkShapes(points, simplices, dim);
    const auto width = static_cast<size_t>(dim) + 1;
    numPoints_ = static_cast<int64_t>(points.size() / static_cast<size_t>(dim));
    numSimplices_ = static_cast<int64_t>(simplices.size() / width);
    checkIndices(simplices, numPoints_, dim);
    checkCoordinates(points, simplices, dim);
    // No reordering is needed: points laid out one after another in rows are already the columns
    // of a dim-by-n matrix stored by column.
    points_.assign(points.begin(), points.end());
    // Row-major 0-based rows to the module's column-major 1-based table.
    const auto rows = static_cast<size_t>(numSimplices_);
    // The simplices do need transposing, as the module has one row per simplex. The rows 0 1 4, 1
    // 2 4, 2 3 4, 3 0 4 become 1 2 3 4, then 2 3 4 1, then 5 5 5 5.
    table_.resize(simplices.size());
    for (size_t s = 0; s < rows; ++s)
        for (size_t c = 0; c < width; ++c) table_[c * rows + s] = static_cast<double>(simplices[s * width + c] + 1);
}

namespace {

// The one path by which the four public searches reach search(). The queries and jobs are checked
// before a module is chosen, so bad input is reported first. func only names the caller in
// messages; mode decides what is searched for.
Searched run(const Mesh& mesh, const std::vector<double>& points, const std::vector<double>& table, const char* func,
             std::span<const double> queries, const Options& options, SearchMode mode) {
    Searched out;
    out.count = queryCount(func, queries, mesh.dim(), mesh.numSimplices());
    if (options.jobs < 0) throw Error(std::string(func) + ": jobs must be 0 (as the machine allows) or more");
    const korvex::Module& module = face::moduleFor(options);
    const int32_t dim = mesh.dim();
    // These views borrow the Mesh's own vectors and the caller's queries, with no copy made here.
    // Row-major queries serve directly as dim rows by count columns, just as the points do.
    const MeshMatrices matrices{{dim, static_cast<int32_t>(mesh.numPoints()), points.data()},
                                {static_cast<int32_t>(mesh.numSimplices()), dim + 1, table.data()}};
    SearchOptions o;
    o.mode = mode;
    // Simplex mode asks for the index alone; the other modes also need coordinates or distances.
    o.second = mode != SearchMode::simplex;
    o.order = options.order == Order::spatial ? QueryOrder::spatial : QueryOrder::input;
    o.complete = options.complete;
    o.jobs = options.jobs;
    out.answers = search(module, matrices, {dim, static_cast<int32_t>(out.count), queries.data()}, o);
    // The warnings travel inside the Error, since a failed search returns no result that could
    // carry them.
    if (!out.answers.ok()) throw Error(*out.answers.error, warningsOf(out.answers.warnings));
    return out;
}

}  // namespace

// The second output has dim + 1 barycentric coordinates per query, one query after another, so
// query q of a 2-D mesh starts at 3 * q.
Location Mesh::locate(std::span<const double> queries, const Options& options) const {
    Searched s = run(*this, points_, table_, "locate", queries, options, SearchMode::locate);
    return {indicesOf(s.answers.index, s.count), secondOf(s.answers.second, s.count, dim_ + 1),
            completedOf(s.answers), warningsOf(s.answers.warnings)};
}

// Takes the simplex mode, for which run() requests no second output, so there is nothing to unpack
// but the index.
SimplexIndices Mesh::findSimplex(std::span<const double> queries, const Options& options) const {
    Searched s = run(*this, points_, table_, "findSimplex", queries, options, SearchMode::simplex);
    return {indicesOf(s.answers.index, s.count), completedOf(s.answers), warningsOf(s.answers.warnings)};
}

// Here the second output is a single squared distance per query, hence the width of 1.
NearestVertex Mesh::nearestVertex(std::span<const double> queries, const Options& options) const {
    Searched s = run(*this, points_, table_, "nearestVertex", queries, options, SearchMode::nearest);
    return {indicesOf(s.answers.index, s.count), secondOf(s.answers.second, s.count, 1), completedOf(s.answers),
            warningsOf(s.answers.warnings)};
}

// Searches first, then turns the raw answers into values: from the nearest vertex for
// Method::nearest, otherwise from the simplex that holds the query and its barycentric
// coordinates.
Interpolated Mesh::interpolate(std::span<const double> values, int64_t columns, std::span<const double> queries,
                               Method method, double fill, const Options& options) const {
    // columns is tested first, so a zero or negative number is rejected before it is cast to
    // size_t. For 5 points and 2 columns values must hold exactly 10 numbers. The check comes
    // before the search, so a wrong table costs no module call.
    if (columns < 1 || values.size() != static_cast<size_t>(numPoints_) * static_cast<size_t>(columns))
        throw Error("interpolate: values has " + plural(static_cast<int64_t>(values.size()), "value", "values") +
                    ", not a row of " + plural(columns, "column", "columns") + " for each of the " +
                    plural(numPoints_, "point", "points") + " (row-major, in the order of the points)");
    const bool nearest = method == Method::nearest;
    Searched s = run(*this, points_, table_, "interpolate", queries, options,
                     nearest ? SearchMode::nearest : SearchMode::locate);
    Interpolated out;
    out.columns = columns;
    // One row per query, in the order of the queries, with the same columns as values.
    out.values.resize(static_cast<size_t>(s.count * columns));
    // Borrows the members in the module's form, with the 1-based column-major table, so it is
    // valid only while this Mesh is.
    const complete::MeshView mesh{dim_, static_cast<int32_t>(numPoints_), points_.data(),
                                  static_cast<int32_t>(numSimplices_), table_.data()};
    // The index goes in as the module numbers it, from 1 with NaN for none, and not through
    // indicesOf; that matches the 1-based table in mesh. Both tables are described as row-major,
    // so values and out.values share one layout.
    interpolateAnswers(mesh, {s.count, queries.data()}, s.answers.index, s.answers.second, nearest,
                       TableView::rowMajor(values.data(), numPoints_, columns),
                       TableSpan::rowMajor(out.values.data(), s.count, columns), fill);
    out.completed = completedOf(s.answers);
    out.warnings = warningsOf(s.answers.warnings);
    return out;
}

}  // namespace halbrin
