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

#include "face/interpolate.h"
#include "face/mesh_checks.h"
#include "face/search.h"
#include "module/contract.h"
#include "modules/module_choice.h"

#include <cmath>
#include <limits>
#include <utility>

namespace halbrin {
namespace {

using checks::plural;
using checks::simplexNoun;

// The most rows or columns the host's matrices have.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// Meant for a value already known not to be finite: a finite one would fall through to "inf" or
// "-inf". The NaN test comes first because NaN > 0 is false and would otherwise read as "-inf".
std::string nonFinite(double v) { return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf"; }

// One noun serves for both singular and plural, since a count that fails here is far above 1. The
// limit matters later: matrices() and MeshAccess::run() narrow these counts to int32_t.
void checkCount(const char* func, const char* what, int64_t count) {
    if (count > kMaxCount)
        throw Error(std::string(func) + ": " + plural(count, what, what) + " are more than the module takes (" +
                    std::to_string(kMaxCount) + ")");
}

// Looks only at sizes, not at contents, so it can run before anything is indexed or copied. With
// dim 2, 8 values are 4 points and 6 indices are 2 triangles; 7 of either is an Error.
void checkShapes(std::span<const double> points, const Indices& simplices, int dim) {
    // Must come first, as dim is the divisor of the checks below. It stays strictly under
    // kMaxCount so that dim + 1, the width of a simplex row, still fits an int32_t.
    if (dim < 1 || dim >= kMaxCount)
        throw Error("Mesh: dim is " + std::to_string(dim) + "; a mesh has from 1 to " + std::to_string(kMaxCount - 1) +
                    " dimensions");
    const auto d = static_cast<size_t>(dim);
    if (points.size() % d != 0)
        throw Error("Mesh: points has " + plural(static_cast<int64_t>(points.size()), "value", "values") +
                    ", not a whole number of " + std::to_string(dim) + "-D points");
    if (simplices.size() % (d + 1) != 0)
        throw Error("Mesh: simplices has " +
                    plural(static_cast<int64_t>(simplices.size()), "vertex index", "vertex indices") +
                    ", not a whole number of rows: each " + simplexNoun(dim) + " of a " + std::to_string(dim) +
                    "-D mesh has " + std::to_string(dim + 1));
    checkCount("Mesh", "points", static_cast<int64_t>(points.size() / d));
    checkCount("Mesh", "simplices", static_cast<int64_t>(simplices.size() / (d + 1)));
}

}  // namespace

namespace checks {

// Zero takes the plural: 0 gives "0 values", 1 gives "1 value".
std::string plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* simplexNoun(int64_t dim) { return dim == 2 ? "triangle" : dim == 3 ? "tetrahedron" : "simplex"; }

// Three coordinates with three vertices per row do not fit together as a mesh: 3-D points need
// four vertices per simplex, and triangles need 2-D points. When every third coordinate is zero,
// the points are really planar. The caller does the scan for zeros and passes its result; an empty
// table is not called flat.
bool flatPoints(int64_t width, int64_t simplexWidth, int64_t rows, bool thirdIsZero) {
    return width == 3 && simplexWidth == 3 && rows > 0 && thirdIsZero;
}

// The same test for queries, which are only one column too wide when the mesh itself is 2-D.
bool flatQueries(int64_t width, int64_t dim, int64_t simplexWidth, int64_t rows, bool thirdIsZero) {
    return dim == 2 && flatPoints(width, simplexWidth, rows, thirdIsZero);
}

// A table without rows passes at any width, because no row of it can be wrong.
void meshRows(const char* func, int dim, int64_t nsimplices, int64_t width) {
    if (nsimplices > 0 && width != int64_t{dim} + 1)
        throw Error(std::string(func) + ": simplices have " + plural(width, "vertex", "vertices") +
                    " per row, but the points are " + std::to_string(dim) + "-D: each " + simplexNoun(dim) + " of a " +
                    std::to_string(dim) + "-D mesh has " + std::to_string(dim + 1));
}

// Every vertex index from 0 to npoints-1; a table of 1-based indices is
// pointed out as such.
void vertexIndices(const char* func, const Indices& simplices, int64_t npoints, int64_t rowWidth) {
    // At least 1, because the width divides the flat index below to give the row and column of the
    // message.
    const auto width = static_cast<size_t>(std::max<int64_t>(rowWidth, 1));
    for (size_t i = 0; i < simplices.size(); ++i) {
        const int64_t v = simplices[i];
        if (v >= 0 && v < npoints) continue;
        const std::string have =
            npoints > 0 ? std::to_string(npoints) + " points, 0 to " + std::to_string(npoints - 1) : "no points";
        std::string message = std::string(func) + ": simplices[" + std::to_string(i / width) + ", " +
                              std::to_string(i % width) + "] = " + std::to_string(v) +
                              " is not a vertex index; the mesh has " + have;
        // Reached only for the first bad index, and the loop ends in a throw, so this second pass
        // over the table runs at most once. It needs the range of the whole table, not just of the
        // part already read.
        int64_t lo = v, hi = v;
        for (size_t k = 0; k < simplices.size(); ++k) {
            lo = std::min(lo, simplices[k]);
            hi = std::max(hi, simplices[k]);
        }
        // Both ends must match. With 4 points, the rows 1 2 4 and 1 4 3 fail at simplices[0, 2] =
        // 4; the table runs from 1 to 4, so the message suggests subtracting 1. A table from 0 to
        // 4 gets no such hint.
        if (npoints > 0 && lo == 1 && hi == npoints)
            message += "; simplices look 1-based (they run from 1 to " + std::to_string(npoints) + "): subtract 1";
        throw Error(message);
    }
}

// Finite coordinates for every vertex a simplex names.
void checkCoordinates(const char* func, std::span<const double> points, const Indices& simplices, int dim) {
    // Reads points at the indices without a range check, so vertexIndices() has to have passed
    // first. A point that no simplex names may hold NaN or infinity; it is not looked at here.
    const auto d = static_cast<size_t>(dim);
    for (size_t i = 0; i < simplices.size(); ++i) {
        const auto v = static_cast<size_t>(simplices[i]);
        for (size_t c = 0; c < d; ++c) {
            const double x = points[v * d + c];
            if (std::isfinite(x)) continue;
            throw Error(std::string(func) + ": points[" + std::to_string(v) + "] has the coordinate " + nonFinite(x) +
                        ", and simplices[" + std::to_string(i / (d + 1)) +
                        "] names it: the vertices of a simplex need finite coordinates");
        }
    }
}

// The order is required: the coordinates are looked up through the vertex indices, and a bad index
// would read outside points.
void meshContent(const char* func, std::span<const double> points, const Indices& simplices, int dim) {
    vertexIndices(func, simplices, static_cast<int64_t>(points.size() / static_cast<size_t>(dim)), int64_t{dim} + 1);
    checkCoordinates(func, points, simplices, dim);
}

// With no queries both the width and an empty mesh are accepted, so asking nothing of a mesh
// without simplices is no error.
void queryRows(const char* func, int64_t count, int64_t width, int dim, int64_t numSimplices) {
    if (count > 0 && width != dim)
        throw Error(std::string(func) + ": queries have " + plural(width, "coordinate", "coordinates") +
                    ", but the points have " + std::to_string(dim) +
                    ": each query needs one coordinate per dimension of the mesh");
    checkCount(func, "queries", count);
    if (numSimplices == 0 && count > 0)
        throw Error(std::string(func) + ": simplices is empty, so none of the " + plural(count, "query", "queries") +
                    " can be found");
}

// Once given, hints must cover every query, with -1 where there is none. The upper bound is
// exclusive: with 2 simplices the values allowed are -1, 0 and 1.
void hints(const char* func, std::span<const SimplexIndex> hint, int64_t count, int64_t nsimplices) {
    if (static_cast<int64_t>(hint.size()) != count)
        throw Error(std::string(func) + ": hint has " + plural(static_cast<int64_t>(hint.size()), "value", "values") +
                    ", not one simplex index (or -1) for each of the " + plural(count, "query", "queries"));
    for (size_t i = 0; i < hint.size(); ++i)
        if (hint[i] < -1 || hint[i] >= nsimplices)
            throw Error(std::string(func) + ": hint[" + std::to_string(i) + "] = " + std::to_string(hint[i]) +
                        " is not a simplex index or -1; the mesh has " + plural(nsimplices, "simplex", "simplices"));
}

}  // namespace checks

namespace {

// The number of queries; Error when they are not whole, or cannot be found.
int64_t queryCount(const char* func, std::span<const double> queries, int dim, int64_t numSimplices) {
    const auto d = static_cast<size_t>(dim);
    if (queries.size() % d != 0)
        throw Error(std::string(func) + ": queries has " +
                    plural(static_cast<int64_t>(queries.size()), "value", "values") + ", not a whole number of " +
                    std::to_string(dim) + "-D queries: each query needs one coordinate per dimension of the mesh");
    const auto count = static_cast<int64_t>(queries.size() / d);
    // The flat span has no width of its own, so dim is passed for it and the width check cannot
    // fail from here. What remains are the limit on the count and the test for an empty mesh.
    checks::queryRows(func, count, dim, dim, numSimplices);
    return count;
}

// Moves the texts out of the source, hence the non-const reference; the source's warnings should
// not be read again afterwards.
std::vector<Warning> warningsOf(std::vector<korvex::Warning>& from) {
    std::vector<Warning> out;
    out.reserve(from.size());
    for (auto& w : from) out.push_back({std::move(w.text), w.count});
    return out;
}

// The module's 1-based numbers, NaN for none, as 0-based indices with -1;
// all -1 when the module answered nothing (a mesh without simplices).
std::vector<int64_t> indicesOf(std::span<const HostNumber> numbers, int64_t count, int64_t limit) {
    std::vector<int64_t> out(static_cast<size_t>(count), -1);
    // A size that differs from the count means there are no answers to match to the queries, so no
    // number is read and every query keeps its -1.
    if (numbers.size() != out.size()) return out;
    // limit is the number of simplices or of vertices, whichever the search names. With limit 2,
    // the number 2 becomes 1, while NaN becomes -1.
    for (size_t i = 0; i < out.size(); ++i) out[i] = contract::indexOf(numbers[i], limit);
    return out;
}

// The second output, width per query; NaN throughout when the module gave none.
std::vector<double> secondOf(const pages::PageVector<double>& values, int64_t count, int width) {
    // Multiplied as size_t, since a count near the int32_t limit times the width would not fit in
    // 32 bits.
    const auto size = static_cast<size_t>(count) * static_cast<size_t>(width);
    if (values.size() == size) return {values.begin(), values.end()};
    return std::vector<double>(size, std::numeric_limits<double>::quiet_NaN());
}

// nullopt says that the answers carry no exact result, which is not the same as an exact result
// that found 0.
std::optional<int64_t> completedOf(const Answers& answers) {
    if (!answers.exact) return std::nullopt;
    return answers.exact->found;
}

}  // namespace

Mesh::Mesh(std::span<const double> points, Indices simplices, int dim) : dim_(dim) {
    // Goes first because the lines below divide by dim and by the row width and rely on whole
    // rows.
    checkShapes(points, simplices, dim);
    // checkShapes() bounds the number of points; this bounds the number of values, points times
    // dim. Dividing the limit instead of multiplying avoids an overflow: for dim 2 at most
    // 1073741823 points pass.
    if (points.size() / static_cast<size_t>(dim) > static_cast<size_t>(kMaxCount) / static_cast<size_t>(dim))
        throw Error("Mesh: points has " + std::to_string(points.size()) + " values, more than the module takes");
    const auto width = static_cast<size_t>(dim) + 1;
    numPoints_ = static_cast<int64_t>(points.size() / static_cast<size_t>(dim));
    numSimplices_ = static_cast<int64_t>(simplices.size() / width);
    // Runs before the copies, so a mesh with bad contents is refused before memory is taken for
    // them. The table conversion below also counts on indices already known to be in range.
    checks::meshContent("Mesh", points, simplices, dim);
    points_.assign(points.begin(), points.end());
    // Row-major 0-based rows to the module's column-major 1-based table.
    const auto rows = static_cast<size_t>(numSimplices_);
    table_.resize(simplices.size());
    // Column c of the table takes a run of rows entries. The triangles 0 1 3 and 0 3 2 become 1 1
    // 2 4 4 3: first vertices, then second, then third.
    for (size_t s = 0; s < rows; ++s)
        for (size_t c = 0; c < width; ++c) table_[c * rows + s] = static_cast<double>(simplices[s * width + c] + 1);
    // Has to be last: matrices() reads the counts, points_ and table_ set above. A non-null
    // prepared_ is also what checkHeld() takes as the sign that this Mesh holds a mesh.
    prepared_ = prepare(matrices());
}

Mesh::Mesh(Mesh&& other) noexcept { *this = std::move(other); }

Mesh& Mesh::operator=(Mesh&& other) noexcept {
    // Without this, moving a mesh onto itself would zero its counts and clear its arrays.
    if (this == &other) return *this;
    dim_ = other.dim_;
    // The source's counts go to 0 to agree with its cleared arrays. Its dim_ stays as it was, so
    // emptiness must be judged by prepared_, not by dim_.
    numPoints_ = std::exchange(other.numPoints_, 0);
    numSimplices_ = std::exchange(other.numSimplices_, 0);
    points_ = std::move(other.points_);
    table_ = std::move(other.table_);
    prepared_ = std::move(other.prepared_);
    // The standard promises only that a moved-from container is valid, not that it is empty, so it
    // is cleared explicitly.
    other.points_.clear();
    other.table_.clear();
    return *this;
}

// Lends pointers into points_ and table_ without copying, so the result must not outlive them.
// Points need no reordering: row-major points of dim values each are the same bytes as a
// column-major matrix with one point per column. The casts fit because the constructor bounded
// both counts.
MeshMatrices Mesh::matrices() const {
    const int32_t dim = dim_;
    return {{dim, static_cast<int32_t>(numPoints_), points_.data()},
            {static_cast<int32_t>(numSimplices_), dim + 1, table_.data()}};
}

namespace {

// The count is kept beside the answers because it cannot be taken from their size: a search that
// answered nothing has empty outputs, yet each query still needs its -1, NaN or fill.
struct Searched {
    Answers answers;
    int64_t count = 0;
};

// Whether a moved-from mesh (which holds nothing) is asked: an Error.
void checkHeld(const char* func, bool held) {
    if (!held) throw Error(std::string(func) + ": this Mesh was moved from and holds no mesh");
}

}  // namespace

// The searches of a Mesh, with what halbrin.h keeps private.
struct MeshAccess {
    static Searched run(const Mesh& m, const char* func, std::span<const double> queries,
                        std::span<const SimplexIndex> hint, const Options& options, SearchMode mode);
};

// The one path of all the searches: check the inputs, translate the options, run the search, and
// turn a reported error into an exception. The callers differ in the mode and in how they read the
// second output.
Searched MeshAccess::run(const Mesh& m, const char* func, std::span<const double> queries,
                         std::span<const SimplexIndex> hint, const Options& options, SearchMode mode) {
    // Before the query checks, because a moved-from mesh has 0 simplices and would otherwise be
    // reported as a mesh whose simplices are empty.
    checkHeld(func, m.prepared_ != nullptr);
    const int32_t dim = m.dim_;
    Searched out;
    out.count = queryCount(func, queries, dim, m.numSimplices_);
    if (options.jobs < 0) throw Error(std::string(func) + ": jobs must be 0 (as the machine allows) or more");
    // An empty hint means that none was given, so it is not held to the number of queries.
    if (!hint.empty()) checks::hints(func, hint, out.count, m.numSimplices_);
    // The view borrows the caller's queries, one query per column. The narrowing fits because
    // queryCount() has already limited the count.
    const korvex::MatrixView view{dim, static_cast<int32_t>(out.count), queries.data()};
    SearchOptions o;
    o.mode = mode;
    // findSimplex returns no coordinates or distances, so the second output is not asked for.
    o.second = mode != SearchMode::simplex;
    o.order = options.order == Order::spatial ? QueryOrder::spatial : QueryOrder::input;
    o.exact = options.complete;
    o.jobs = options.jobs;
    o.hint = hint;
    // A complete search takes the state prepared by the constructor; any other picks its module
    // from the options and passes the plain matrices.
    if (o.exact)
        out.answers = search(*m.prepared_, view, o);
    else
        out.answers = search(modules::moduleFor(options), m.matrices(), view, o);
    // The search reports failure in its result. The warnings gathered up to then travel with the
    // exception, as the answers are dropped.
    if (!out.answers.ok()) throw Error(*out.answers.error, warningsOf(out.answers.warnings));
    return out;
}

Location Mesh::locate(std::span<const double> queries, const Options& options) const {
    return locate(queries, {}, options);
}

Location Mesh::locate(std::span<const double> queries, std::span<const SimplexIndex> hint,
                      const Options& options) const {
    Searched s = MeshAccess::run(*this, "locate", queries, hint, options, SearchMode::locate);
    // Simplex numbers are limited by numSimplices_, and each query has dim + 1 barycentric
    // coordinates: in 2-D, query i's start at 3 * i.
    return {indicesOf(s.answers.index, s.count, numSimplices_), secondOf(s.answers.second, s.count, dim_ + 1),
            completedOf(s.answers), warningsOf(s.answers.warnings)};
}

SimplexIndices Mesh::findSimplex(std::span<const double> queries, const Options& options) const {
    return findSimplex(queries, {}, options);
}

SimplexIndices Mesh::findSimplex(std::span<const double> queries, std::span<const SimplexIndex> hint,
                                 const Options& options) const {
    Searched s = MeshAccess::run(*this, "findSimplex", queries, hint, options, SearchMode::simplex);
    return {indicesOf(s.answers.index, s.count, numSimplices_), completedOf(s.answers), warningsOf(s.answers.warnings)};
}

NearestVertex Mesh::nearestVertex(std::span<const double> queries, const Options& options) const {
    Searched s = MeshAccess::run(*this, "nearestVertex", queries, {}, options, SearchMode::nearest);
    // The answers are vertices here, so the limit is numPoints_ rather than numSimplices_, with
    // one squared distance per query.
    return {indicesOf(s.answers.index, s.count, numPoints_), secondOf(s.answers.second, s.count, 1),
            completedOf(s.answers), warningsOf(s.answers.warnings)};
}

namespace {

// The order-2 nodes (row-major, 0-based) as interpolateQuadratic takes them:
// column-major, 1-based; Error when they do not fit the simplices' table.
std::vector<double> quadraticNodes(std::span<const VertexIndex> nodes, const std::vector<double>& table,
                                   int64_t numSimplices, int64_t numPoints, int dim) {
    // 0 marks a dimension without a quadratic element here and is refused at once.
    const int64_t width = dim == 2 ? 6 : dim == 3 ? 10 : 0;
    if (width == 0)
        throw Error(
            "interpolateQuadratic: quadratic elements are 6-node triangles or 10-node tetrahedra; the mesh is " +
            std::to_string(dim) + "-D");
    if (static_cast<int64_t>(nodes.size()) != numSimplices * width)
        throw Error("interpolateQuadratic: nodes has " + plural(static_cast<int64_t>(nodes.size()), "value", "values") +
                    ", not " + std::to_string(width) + " nodes for each of the " +
                    plural(numSimplices, "simplex", "simplices"));
    std::vector<double> out(nodes.size());
    const auto rows = static_cast<size_t>(numSimplices);
    for (size_t e = 0; e < rows; ++e)
        for (size_t j = 0; j < static_cast<size_t>(width); ++j) {
            const int64_t v = nodes[e * static_cast<size_t>(width) + j];
            // The range test comes before the corner test, so v + 1 cannot overflow when it is
            // computed there.
            if (v < 0 || v >= numPoints)
                throw Error("interpolateQuadratic: nodes[" + std::to_string(e) + ", " + std::to_string(j) +
                            "] = " + std::to_string(v) + " is not a point index; the mesh has " +
                            plural(numPoints, "point", "points"));
            // Only the first dim + 1 nodes are corners; the edge nodes after them are checked for
            // range alone. The weights rely on this match, since they come from coordinates in the
            // corners' order. For corner 3 the table holds 4, so node 3 compares as 4 and passes.
            // The comparison of doubles is exact, as whole numbers of this size are.
            if (j <= static_cast<size_t>(dim) && static_cast<double>(v + 1) != table[j * rows + e])
                throw Error("interpolateQuadratic: nodes[" + std::to_string(e) + ", " + std::to_string(j) + "] = " +
                            std::to_string(v) + ", but simplices[" + std::to_string(e) + ", " + std::to_string(j) +
                            "] is " + std::to_string(static_cast<int64_t>(table[j * rows + e]) - 1) +
                            ": an element's first nodes are its simplex's corners, in the same order");
            out[j * rows + e] = static_cast<double>(v + 1);
        }
    return out;
}

}  // namespace

Interpolated Mesh::interpolateQuadratic(std::span<const VertexIndex> nodes, std::span<const double> values,
                                        int64_t columns, std::span<const double> queries, double fill,
                                        const Options& options) const {
    // Checked here as well as in interpolateWith(), so that the message names this method and a
    // moved-from mesh is not judged by its zero counts.
    checkHeld("interpolateQuadratic", prepared_ != nullptr);
    const std::vector<double> table = quadraticNodes(nodes, table_, numSimplices_, numPoints_, dim_);
    // The linear method makes the search return barycentric coordinates, which the quadratic
    // weights are computed from. The node table is local and is only lent for the duration of the
    // call.
    return interpolateWith(values, columns, queries, Method::linear, fill, options, table.data());
}

Interpolated Mesh::interpolate(std::span<const double> values, int64_t columns, std::span<const double> queries,
                               Method method, double fill, const Options& options) const {
    return interpolateWith(values, columns, queries, method, fill, options, nullptr);
}

Interpolated Mesh::interpolateWith(std::span<const double> values, int64_t columns, std::span<const double> queries,
                                   Method method, double fill, const Options& options, const double* nodes) const {
    checkHeld("interpolate", prepared_ != nullptr);
    // The test of columns comes first, as it guards the divisions. Dividing avoids the overflow
    // that numPoints_ * columns could have. With 4 points and 2 columns, 9 values leave a
    // remainder and 6 make only 3 rows; 8 pass.
    if (columns < 1 || values.size() % static_cast<uint64_t>(columns) != 0 ||
        values.size() / static_cast<uint64_t>(columns) != static_cast<uint64_t>(numPoints_))
        throw Error("interpolate: values has " + plural(static_cast<int64_t>(values.size()), "value", "values") +
                    ", not a row of " + plural(columns, "column", "columns") + " for each of the " +
                    plural(numPoints_, "point", "points") + " (row-major, in the order of the points)");
    const bool nearest = method == Method::nearest;
    // The second output follows the mode, squared distances for nearest and barycentric
    // coordinates for locate, and interpolateAnswers() reads it according to the same flag.
    Searched s =
        MeshAccess::run(*this, "interpolate", queries, {}, options, nearest ? SearchMode::nearest : SearchMode::locate);
    Interpolated out;
    out.columns = columns;
    int64_t size = 0;
    // The number of columns has no limit of its own, so the product is tested before it sizes the
    // result.
    if (__builtin_mul_overflow(s.count, columns, &size))
        throw Error("interpolate: " + plural(s.count, "query", "queries") + " of " +
                    plural(columns, "column", "columns") + " are more values than memory holds");
    out.values.resize(static_cast<size_t>(size));
    const engine::MeshView mesh{dim_, static_cast<int32_t>(numPoints_), points_.data(),
                                static_cast<int32_t>(numSimplices_), table_.data()};
    // Writes every row of the result, with fill for a query that has no answer. A non-null nodes
    // selects the quadratic sums, but only when nearest is false.
    interpolateAnswers(mesh, {s.count, queries.data()}, s.answers.index, s.answers.second, nearest,
                       TableView::rowMajor(values.data(), numPoints_, columns),
                       TableSpan::rowMajor(out.values.data(), s.count, columns), fill, nodes);
    // The answers are no longer needed after the interpolation, so the warnings can be moved out
    // of them.
    out.completed = completedOf(s.answers);
    out.warnings = warningsOf(s.answers.warnings);
    return out;
}

}  // namespace halbrin
