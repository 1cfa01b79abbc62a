// scene.h: a mesh, its queries and what the search reported for them, as the
// picture and VTK writers read it.
//
// The Scene only points at arrays the tool holds, laid out as they went to and
// came back from the module: points and queries one after another (dim numbers
// each), the simplex table column after column, one reported number per query.
//
//   Scene s{.dim = 2, .points = pts, .numSimplices = 4, .simplices = tri,
//           .queries = q, .report = Report::locate, .index = idx, .second = bary};
//   s.found(0)          // idx[0] is not NaN
//   s.vertexOf(3, 2)    // 0-based third vertex of the fourth simplex, or kNone
#ifndef HALBRIN_CLI_VIZ_SCENE_H
#define HALBRIN_CLI_VIZ_SCENE_H

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "module/contract.h"

namespace halbrin::viz {

// Which command made the result, and so what its numbers mean.
enum class Report {
    locate,       // index: 1-based simplex; second: dim+1 barycentric coordinates per query
    nearest,      // index: 1-based vertex; second: one squared distance per query
    simplex,      // index: 1-based simplex; no second output
    interpolate,  // index: the search's (simplex, or vertex for the nearest's values);
                  // queryFields: the values at the queries, which the picture shows
};

// The command's name: "locate", "nearest", "simplex", "interpolate".
constexpr const char* commandOf(Report r) noexcept {
    return r == Report::locate    ? "locate"
           : r == Report::nearest ? "nearest"
           : r == Report::simplex ? "simplex"
                                  : "interpolate";
}

// Values at points of the scene, one row of components per point: at the
// mesh's vertices (written with the mesh's point data: the fields of
// `halbrin interpolate --onto`), or at the queries (queryFields).
struct PointField {
    std::string name;
    int components = 1;
    std::span<const double> values;  // a row of components per point
};

// A 0-based vertex or simplex number that names nothing.
inline constexpr int64_t kNone = -1;

struct Scene {
    int dim = 2;                     // 2 for the picture, 1 to 3 for the VTK files
    std::span<const double> points;  // numPoints() vertices of dim coordinates each
    int64_t numSimplices = 0;
    std::span<const double> simplices;  // 1-based vertex numbers, column-major: vertex c of
                                        // simplex s at s + c*numSimplices
    std::span<const double> queries;    // numQueries() points of dim coordinates each
    Report report = Report::locate;
    std::span<const double> index;            // per query: 1-based number, NaN when not found;
                                              // empty when the mesh has no simplices (none found)
    std::span<const double> second;           // as Report says; may be empty when index is
    std::span<const PointField> fields;       // at the vertices, for the mesh's file
    std::span<const PointField> queryFields;  // at the queries: for the queries' file, and
                                              // the first component of the first colours the picture

    int64_t numPoints() const noexcept { return dim > 0 ? static_cast<int64_t>(points.size()) / dim : 0; }
    int64_t numQueries() const noexcept { return dim > 0 ? static_cast<int64_t>(queries.size()) / dim : 0; }
    int verticesPerSimplex() const noexcept { return dim + 1; }

    bool found(int64_t q) const noexcept { return !index.empty() && !std::isnan(index[static_cast<size_t>(q)]); }
    // The 0-based number query q was given, if it names a simplex (locate,
    // simplex) or vertex (nearest) of this mesh; else kNone.
    int64_t reported(int64_t q) const noexcept {
        if (!found(q)) return kNone;
        return zeroBased(index[static_cast<size_t>(q)], report == Report::nearest ? numPoints() : numSimplices);
    }
    // The 0-based vertex in column c of simplex s, or kNone if the table's number
    // names no vertex. The tool only draws meshes the module accepted, whose
    // numbers are all whole and in range; the check keeps any other table from
    // reaching past the points.
    int64_t vertexOf(int64_t s, int c) const noexcept {
        return zeroBased(simplices[static_cast<size_t>(s + c * numSimplices)], numPoints());
    }
    const double* point(int64_t v) const noexcept { return points.data() + v * dim; }
    const double* query(int64_t q) const noexcept { return queries.data() + q * dim; }

    // value as a 0-based number below count (module/contract.h's rule);
    // kNone if it is not a whole number from 1 to count.
    static int64_t zeroBased(double value, int64_t count) noexcept {
        const int64_t i = contract::indexOf(value, count);
        return i < 0 ? kNone : i;
    }
};

}  // namespace halbrin::viz

#endif
