// halbrin.h: point location in triangle and tetrahedron meshes from C++, in
// the terms of the Python package: points and queries as rows of doubles,
// simplices as 0-based vertex indices, answers as vectors with -1 for none.
//
//   #include <halbrin/halbrin.h>
//
//   std::vector<double> points = {0, 0, 1, 0, 0, 1, 1, 1};   // 4 points, 2-D
//   std::vector<int64_t> simplices = {0, 1, 3, 0, 3, 2};       // 2 triangles
//   halbrin::Mesh mesh(points, simplices, 2);
//   halbrin::Location found = mesh.locate(std::vector<double>{0.75, 0.25, 2, 2});
//   // found.simplex == {0, -1}; found.barycentric == {0.25, 0.5, 0.25, NaN, NaN, NaN}
//   std::vector<double> f = {1, 3, 4, 6};                      // 1 + 2x + 3y at the points
//   mesh.interpolate(f, 1, std::vector<double>{0.5, 0.5, 2, 2}).values;   // {3.5, NaN}
//
// By default each search is the exact search of the prepared mesh: every
// query inside the mesh gets the lowest-numbered simplex that holds it (by
// the module's rule, with the coordinates the module's solve gives for that
// simplex), every query its nearest vertex (the lowest-numbered among
// equally near ones); the defaults of the Python functions.
// Options{Order::input, false} gives instead exactly the module's own
// answers: one call of its walk over the queries in input order.
//
// Mistakes in the inputs are found before the module is called and said in
// 0-based terms, as Python says them; they, and whatever the module or the
// host refuses, throw halbrin::Error with the message (std::bad_alloc, as
// ever, when memory runs out). The module's warnings come back with the
// answers.
//
// The module file: Options::module when not empty (Options{.module = PATH}
// keeps the other defaults), else the environment
// variable HALBRIN_MODULE when set and not empty, else the module installed
// with the library (<libdir>/halbrin/halbrin.so beside libqv.so, or
// module/halbrin.so in the build tree). Each file is loaded once per process
// and stays loaded.
//
// Needs C++20 (std::span); the CMake package (halbrin::halbrin) and
// halbrin.pc say so for you. The host's own convention (1-based numbers as
// doubles, one point per column) stays available through korvex/embed.h.
#ifndef HALBRIN_HALBRIN_H
#define HALBRIN_HALBRIN_H

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace halbrin {

// A vertex or a simplex of a Mesh: its 0-based row among the points or the
// simplices, -1 for none. Two names for what each number counts.
using VertexIndex = int64_t;
using SimplexIndex = int64_t;

// A warning the module gave during a call, and how often.
struct Warning {
    std::string text;
    int64_t count = 0;
};

// Every mistake halbrin reports: a bad input, a module that cannot be
// loaded, or the module's or the host's refusal of a call. A call that fails
// keeps the warnings the module gave before it failed.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::vector<Warning> warnings = {})
        : std::runtime_error(message), warnings_(std::move(warnings)) {}
    // Each distinct text once, in the order first given.
    const std::vector<Warning>& warnings() const noexcept { return warnings_; }

private:
    std::vector<Warning> warnings_;
};

// The order in which the search takes the queries. spatial sorts them along a
// Hilbert curve and puts the answers back in input order: much faster for
// queries in no spatial order. It can change which simplex a query on a
// shared face gets, and which queries the walk alone misses.
enum class Order { input, spatial };

struct Options {
    // With complete false: the order in which the module's walk takes the queries.
    Order order = Order::spatial;
    // The exact search of the prepared mesh (true), or the module's walk
    // (false), which can miss queries inside the mesh (-1) and stop at a
    // vertex that is not the nearest.
    bool complete = true;
    // The module file for the walk; empty: HALBRIN_MODULE, else the installed one.
    std::string module;
    // Threads for a search: 0 as many as the cores, 1 the calling thread
    // alone. The answers do not depend on it.
    int jobs = 0;
};

// The answers of locate, one per query in input order.
struct Location {
    std::vector<SimplexIndex> simplex;  // -1 where none holds the query
    std::vector<double> barycentric;    // dim+1 per query (query i at i*(dim+1)), in the order
                                        // the simplex lists its vertices; NaN where simplex is -1
    std::optional<int64_t> completed;   // with complete: how many queries the exact search placed
    std::vector<Warning> warnings;
};

// The answers of findSimplex.
struct SimplexIndices {
    std::vector<SimplexIndex> simplex;  // as Location::simplex
    std::optional<int64_t> completed;   // as Location::completed
    std::vector<Warning> warnings;
};

// The answers of nearestVertex.
struct NearestVertex {
    std::vector<VertexIndex> vertex;      // -1 without simplices, and
                                          // (complete) for a query with a coordinate not finite
    std::vector<double> squaredDistance;  // to that vertex; NaN where vertex is -1 (complete) or
                                          // for a query with a NaN coordinate
    std::optional<int64_t> completed;     // with complete: how many queries the exact search gave a vertex
    std::vector<Warning> warnings;
};

// How interpolate takes the values at a query: the enclosing simplex's,
// weighted by the query's barycentric coordinates, or the nearest vertex's.
enum class Method { linear, nearest };

// The answers of interpolate.
struct Interpolated {
    std::vector<double> values;  // columns per query (query i at i*columns); the fill
                                 // value where no simplex holds the query (linear) or
                                 // it has no nearest vertex (a NaN coordinate)
    int64_t columns = 0;
    std::optional<int64_t> completed;  // as Location::completed, or NearestVertex::completed
    std::vector<Warning> warnings;
};

// The simplices' vertex indices, row-major, dim+1 per simplex: any
// contiguous range of integers (std::vector<int32_t>, std::vector<size_t> as
// gmsh gives them, an array of long long, a span), borrowed while the Mesh is
// made. An unsigned index beyond what int64_t holds reads as -1, which the
// Mesh refuses as it refuses any index outside the points.
class Indices {
public:
    template <typename R>
    requires std::ranges::contiguous_range<const R&> && std::ranges::sized_range<const R&> &&
        std::integral<std::ranges::range_value_t<const R&>> &&
        (!std::same_as<std::ranges::range_value_t<const R&>, bool>)
            Indices(const R& r)  // NOLINT(google-explicit-constructor): stands for the range it views
        : data_(std::ranges::data(r)), size_(std::ranges::size(r)), at_(&read<std::ranges::range_value_t<const R&>>) {}

    size_t size() const noexcept { return size_; }
    int64_t operator[](size_t i) const noexcept { return at_(data_, i); }

private:
    template <typename T>
    static int64_t read(const void* data, size_t i) noexcept {
        const T v = static_cast<const T*>(data)[i];
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (v > static_cast<T>(std::numeric_limits<int64_t>::max())) return -1;
        }
        return static_cast<int64_t>(v);
    }

    const void* data_;
    size_t size_;
    int64_t (*at_)(const void*, size_t) noexcept;
};

class PreparedMesh;
struct MeshAccess;
struct MeshMatrices;

// A mesh of simplices (triangles in 2-D, tetrahedra in 3-D), checked and
// prepared when made: copied, and indexed for the exact search (cells of
// simplices, a k-d tree of its vertices), so that the arrays given need not
// outlive it and each search costs time in proportion to its queries, not
// to the mesh. Keep one Mesh for many searches (particles stepped in time,
// say). Its methods are const and may be called from many threads at once.
class Mesh {
public:
    // points: dim coordinates per vertex, row-major; simplices: dim+1 0-based
    // vertex indices per simplex, row-major. Error when they do not fit: dim
    // below 1 (flat rows of no values cannot say how many points they are), a
    // partial row, a vertex index outside 0 to npoints-1, a vertex
    // with a NaN or infinite coordinate that a simplex names.
    Mesh(std::span<const double> points, Indices simplices, int dim);

    int dim() const noexcept { return dim_; }
    int64_t numPoints() const noexcept { return numPoints_; }
    int64_t numSimplices() const noexcept { return numSimplices_; }

    // queries: dim coordinates per query, row-major. Error when they are not
    // whole queries, when there are queries but no simplices, and when the
    // module or the host refuses the call.
    Location locate(std::span<const double> queries, const Options& options = {}) const;
    SimplexIndices findSimplex(std::span<const double> queries, const Options& options = {}) const;
    // With a hint: one simplex index per query (or -1), such as the simplex
    // each particle was in at the previous step. Each search then walks from
    // its hint over shared faces, which for queries near their hints costs
    // a few simplices' tests in place of a cell's (the first search with
    // hints works out the faces once). It never changes an answer; Error
    // when it is not one index from -1 to numSimplices()-1 per query.
    Location locate(std::span<const double> queries, std::span<const SimplexIndex> hint,
                    const Options& options = {}) const;
    SimplexIndices findSimplex(std::span<const double> queries, std::span<const SimplexIndex> hint,
                               const Options& options = {}) const;
    NearestVertex nearestVertex(std::span<const double> queries, const Options& options = {}) const;

    // values: columns values per point, row-major, in the order of the points
    // (one field, a field of several components, or several side by side).
    // Each query gets the sum of its simplex's vertex values weighted by its
    // barycentric coordinates (exact for a field linear over the simplex; a
    // query at a vertex gets that vertex's values as they are), or with
    // Method::nearest the nearest vertex's values; fill where there are none.
    // The sums of `halbrin interpolate` and halbrin.interpolate, to the bit.
    // Error when values is not a whole row per point, and as locate.
    Interpolated interpolate(std::span<const double> values, int64_t columns, std::span<const double> queries,
                             Method method = Method::linear, double fill = std::numeric_limits<double>::quiet_NaN(),
                             const Options& options = {}) const;

    // Order-2 elements over the simplices (6-node triangles, 10-node
    // tetrahedra, as halbrin::readMesh gives them): nodes holds row-major the
    // 0-based nodes of each simplex's element in Gmsh's order (its corners as
    // the simplices list them, then the middles of the edges (0,1) (1,2)
    // (2,0) and, of a tetrahedron, (0,3) (2,3) (1,3)); values a row per point.
    // Each query gets the quadratic shape functions of its simplex's element
    // at its barycentric coordinates weighting the nodes' values: a field
    // quadratic over each element comes back exactly, to rounding. The search
    // is on the straight-sided corner simplex, as locate's. Error when nodes
    // do not fit the simplices, and as interpolate.
    Interpolated interpolateQuadratic(std::span<const VertexIndex> nodes, std::span<const double> values,
                                      int64_t columns, std::span<const double> queries,
                                      double fill = std::numeric_limits<double>::quiet_NaN(),
                                      const Options& options = {}) const;

    // A copy shares the prepared search with the original (it is immutable).
    // A moved-from Mesh holds nothing: numPoints() and numSimplices() are 0
    // and every search throws Error.
    Mesh(const Mesh&) = default;
    Mesh& operator=(const Mesh&) = default;
    Mesh(Mesh&& other) noexcept;
    Mesh& operator=(Mesh&& other) noexcept;
    ~Mesh() = default;

private:
    friend struct MeshAccess;
    struct MeshMatrices matrices() const;
    Interpolated interpolateWith(std::span<const double> values, int64_t columns, std::span<const double> queries,
                                 Method method, double fill, const Options& options, const double* nodes) const;

    int dim_;
    int64_t numPoints_ = 0;
    int64_t numSimplices_ = 0;
    std::vector<double> points_;  // as given: row-major rows are the host's one point per column
    std::vector<double> table_;   // numSimplices-by-(dim+1), column-major, 1-based: the module's table
    std::shared_ptr<const PreparedMesh> prepared_;  // the exact search's cells, boxes and vertex tree
};

// The module file that calls with these options use (see above); Error when
// none is named and the installed one cannot be found.
std::string moduleFile(const Options& options = {});

}  // namespace halbrin

#endif
