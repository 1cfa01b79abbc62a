// complete.cpp: the two passes over the module's answers.
//
// completeLocate looks only at the queries the module left at NaN, and builds
// its grid only when there is one. Its containment test is the module's: the
// (dim+1)-square system [1 ... 1; vertices] * lambda = [1; query] solved by
// the host's own LU routine (lu.h, the code behind "mldivide"), accepted when
// every coordinate is >= the module's tolerance. A simplex found here is thus
// one the module would accept, with the coordinates it would report.
//
// completeNearest checks every query, since a wrong vertex looks like a right
// one: the tree search starts with the module's squared distance as its
// bound, so on a mesh where the module's answers are already the nearest it
// only confirms them.
#include "halbrin/complete.h"

#include "lu.h"
#include "simplex_grid.h"
#include "vertex_tree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace halbrin::complete {
namespace {

bool finite(const double* x, int32_t dim) {
    return std::all_of(x, x + dim, [](double v) { return std::isfinite(v); });
}

// The containment test of the module on its system; lambda receives dim+1
// coordinates. Vertex numbers must be valid (the grid lists no other simplex).
class ContainmentTest {
public:
    explicit ContainmentTest(const MeshView& mesh)
        : mesh_(mesh), n_(mesh.dim + 1), tol_(baryTolerance(mesh.dim)),
          matrix_(static_cast<size_t>(n_) * static_cast<size_t>(n_)) {}

    bool holds(int32_t s, const double* query, double* lambda) {
        const int32_t dim = mesh_.dim;
        for (int32_t c = 0; c < n_; ++c) {
            const int32_t v =
                vertexOf(mesh_.simplices[s + static_cast<int64_t>(c) * mesh_.numSimplices], mesh_.numPoints);
            const double* p = mesh_.points + static_cast<int64_t>(v) * dim;
            double* column = matrix_.data() + static_cast<std::ptrdiff_t>(c) * n_;
            column[0] = 1.0;
            std::copy_n(p, dim, column + 1);
        }
        lambda[0] = 1.0;
        std::copy_n(query, dim, lambda + 1);
        zelhost::lu::solveSystem(n_, matrix_.data(), lambda, 1);
        for (int32_t j = 0; j < n_; ++j)
            if (!(lambda[j] >= tol_)) return false;  // below the tolerance, or NaN
        return true;
    }

private:
    const MeshView& mesh_;
    int32_t n_;
    double tol_;
    std::vector<double> matrix_;
};

}  // namespace

double baryTolerance(int32_t dim) {
    return std::sqrt(std::numeric_limits<double>::epsilon()) * static_cast<double>(-(dim + 1));
}

int64_t completeLocate(const MeshView& mesh, const QueryView& queries, double* index,
                       double* coords) {
    if (mesh.numSimplices <= 0 || mesh.dim < 0) return 0;
    const double* missed = std::find_if(index, index + queries.count, [](double x) { return std::isnan(x); });
    if (missed == index + queries.count) return 0;

    const SimplexGrid grid(mesh);
    ContainmentTest test(mesh);
    const int32_t dim = mesh.dim;
    const auto n = static_cast<size_t>(dim) + 1;
    std::vector<double> lambda(n);
    int64_t found = 0;
    for (int64_t q = missed - index; q < queries.count; ++q) {
        if (!std::isnan(index[q])) continue;
        const double* query = queries.coords + q * dim;
        if (!finite(query, dim)) continue;
        // Candidates come in ascending order: the first that holds the query
        // is the lowest-numbered.
        for (const int32_t s : grid.candidates(query)) {
            if (!test.holds(s, query, lambda.data())) continue;
            index[q] = static_cast<double>(s) + 1.0;
            if (coords) std::copy(lambda.begin(), lambda.end(), coords + q * static_cast<int64_t>(n));
            ++found;
            break;
        }
    }
    return found;
}

int64_t completeNearest(const MeshView& mesh, const QueryView& queries, double* index,
                        double* dist) {
    if (mesh.numSimplices <= 0 || mesh.dim <= 0 || queries.count <= 0) return 0;
    const VertexTree tree(mesh);
    const int32_t dim = mesh.dim;
    int64_t changed = 0;
    for (int64_t q = 0; q < queries.count; ++q) {
        const double* query = queries.coords + q * dim;
        if (!finite(query, dim)) continue;
        double reported = std::numeric_limits<double>::quiet_NaN();
        if (dist) {
            reported = dist[q];
        } else if (const int32_t v = vertexOf(index[q], mesh.numPoints); v >= 0) {
            reported = squaredDistance(query, mesh.points + static_cast<int64_t>(v) * dim, dim);
        }
        // A NaN distance (or no vertex at all) is beaten by any finite one.
        const double bound = std::isnan(reported) ? std::numeric_limits<double>::infinity() : reported;
        const VertexTree::Nearest nearest = tree.nearestBelow(query, bound);
        if (nearest.vertex < 0) continue;
        index[q] = static_cast<double>(nearest.vertex) + 1.0;
        if (dist) dist[q] = nearest.squaredDistance;
        ++changed;
    }
    return changed;
}

}  // namespace halbrin::complete
