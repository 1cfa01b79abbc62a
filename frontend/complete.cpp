// complete.cpp: the two passes over the module's answers.
//
// completeLocate looks only at the queries the module left at NaN, and does
// nothing more when there are none. Otherwise it puts them in a grid and
// sweeps the simplices once, in ascending order, testing each against the
// missed queries in its box. Its containment test is the module's: the
// (dim+1)-square system [1 ... 1; vertices] * lambda = [1; query] solved by
// the host's own LU routine (exact/lu.h, the code behind "mldivide"), accepted
// by the module's rule (exact/tolerance.h). A simplex found here is thus
// one the module would accept, with the coordinates it would report.
//
// completeNearest checks every query, since a wrong vertex looks like a right
// one. Each search starts with the module's squared distance as its bound,
// so where the module's answer is already the nearest it only confirms it: in
// a grid of the vertices, looking at the few cells within that distance, or,
// when those are many, in a k-d tree, built only then.
#include "halbrin/complete.h"

#include "exact/lu.h"
#include "exact/tolerance.h"
#include "grid_frame.h"
#include "parallel.h"
#include "query_grid.h"
#include "simplex_box.h"
#include "vertex_grid.h"
#include "vertex_tree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace halbrin::complete {
namespace {

// The grid of missed queries gets at most this many cells per simplex, so
// that a simplex's box meets few of them.
constexpr double kCellsPerSimplex = 2.0;

bool finite(const double* x, int32_t dim) {
    return std::all_of(x, x + dim, [](double v) { return std::isfinite(v); });
}

// The containment test of the module on its system; lambda receives dim+1
// coordinates. Vertex numbers must be valid (the grid lists no other simplex).
class ContainmentTest {
public:
    explicit ContainmentTest(const MeshView& mesh)
        : mesh_(mesh), n_(mesh.dim + 1), tol_(baryTolerance(mesh.dim)),
          matrix_(static_cast<size_t>(n_) * static_cast<size_t>(n_)), rhs_(static_cast<size_t>(n_)) {}

    bool holds(int32_t s, const double* query, double* lambda) {
        const int32_t dim = mesh_.dim;
        for (int32_t c = 0; c < n_; ++c) {
            const int32_t v = vertexOf(mesh_, s, c);
            const double* p = mesh_.points + static_cast<int64_t>(v) * dim;
            double* column = matrix_.data() + static_cast<std::ptrdiff_t>(c) * n_;
            column[0] = 1.0;
            std::copy_n(p, dim, column + 1);
        }
        rhs_[0] = 1.0;
        std::copy_n(query, dim, rhs_.begin() + 1);
        // The host's own choice of path: the small-system solve up to order
        // 4, the general one above (the two agree bit for bit).
        switch (n_) {
        case 1: exact::lu::solveSmall<1>(matrix_.data(), rhs_.data(), lambda); break;
        case 2: exact::lu::solveSmall<2>(matrix_.data(), rhs_.data(), lambda); break;
        case 3: exact::lu::solveSmall<3>(matrix_.data(), rhs_.data(), lambda); break;
        case 4: exact::lu::solveSmall<4>(matrix_.data(), rhs_.data(), lambda); break;
        default:
            std::copy(rhs_.begin(), rhs_.end(), lambda);
            exact::lu::solveSystem(n_, matrix_.data(), lambda, 1);
        }
        return exact::coordinatesAccepted(lambda, n_, tol_);
    }

private:
    const MeshView& mesh_;
    int32_t n_;
    double tol_;
    std::vector<double> matrix_;
    std::vector<double> rhs_;
};

}  // namespace

double baryTolerance(int32_t dim) { return exact::baryTolerance(dim); }

int64_t completeLocate(const MeshView& mesh, const QueryView& queries, double* index, double* coords,
                       int threads) {
    if (mesh.numSimplices <= 0 || mesh.dim < 0) return 0;
    const int32_t dim = mesh.dim;
    std::vector<int64_t> missed;
    for (int64_t q = 0; q < queries.count; ++q)
        if (std::isnan(index[q]) && finite(queries.coords + q * dim, dim)) missed.push_back(q);
    if (missed.empty()) return 0;

    // The simplices in ascending order, each tested against the missed
    // queries in its box: the first that holds a query is the lowest-numbered.
    // The sweep runs in ranges of the simplices (parallel.h); each range keeps
    // the first simplex of its own that holds each query, and the ranges are
    // taken in order, so the lowest-numbered of all still wins.
    const size_t axes = std::min<size_t>(static_cast<size_t>(dim), GridFrame::kMaxAxes);
    const QueryGrid grid(dim, queries.coords, missed, kCellsPerSimplex * mesh.numSimplices);
    const auto n = static_cast<size_t>(dim) + 1;
    struct Found {
        std::vector<int64_t> query;    // missed queries the range holds, in the order found
        std::vector<int32_t> simplex;  // the first simplex of the range that holds each
        std::vector<double> lambda;    // its n coordinates for each
    };
    const int ranges = parallel::threadsFor(mesh.numSimplices, threads);
    std::vector<Found> found(static_cast<size_t>(ranges));
    parallel::forRanges(mesh.numSimplices, threads, [&](int64_t begin, int64_t end, int t) {
        Found& mine = found[static_cast<size_t>(t)];
        std::vector<char> held(missed.size());  // by position in missed
        ContainmentTest test(mesh);
        std::vector<double> lambda(n);
        std::array<double, GridFrame::kMaxAxes> low{}, high{};
        for (auto s = static_cast<int32_t>(begin); s < end && mine.query.size() < missed.size(); ++s) {
            if (!simplexBox(mesh, s, axes, low.data(), high.data())) continue;
            grid.forEachNear(low.data(), high.data(), [&](int64_t q, size_t at) {
                if (held[at]) return;  // held by a lower-numbered simplex of this range
                const double* query = queries.coords + q * dim;
                for (size_t k = 0; k < axes; ++k)
                    if (!(query[k] >= low[k] && query[k] <= high[k])) return;
                if (!test.holds(s, query, lambda.data())) return;
                held[at] = 1;
                mine.query.push_back(q);
                mine.simplex.push_back(s);
                mine.lambda.insert(mine.lambda.end(), lambda.begin(), lambda.end());
            });
        }
    });
    int64_t placed = 0;
    for (const Found& range : found)
        for (size_t i = 0; i < range.query.size(); ++i) {
            const int64_t q = range.query[i];
            if (!std::isnan(index[q])) continue;  // held by a lower range
            index[q] = static_cast<double>(range.simplex[i]) + 1.0;
            if (coords)
                std::copy_n(range.lambda.begin() + static_cast<std::ptrdiff_t>(i * n), n,
                            coords + q * static_cast<int64_t>(n));
            ++placed;
        }
    return placed;
}

int64_t completeNearest(const MeshView& mesh, const QueryView& queries, double* index,
                        double* dist) {
    if (mesh.numSimplices <= 0 || mesh.dim <= 0 || queries.count <= 0) return 0;
    std::vector<int32_t> ids = namedVertices(mesh);
    const VertexGrid grid(mesh, ids);
    std::optional<VertexTree> tree;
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
        std::optional<Nearest> found = grid.nearestBelow(query, bound);
        if (!found) {
            if (!tree) tree.emplace(mesh, ids);
            found = tree->nearestBelow(query, bound);
        }
        const Nearest nearest = *found;
        if (nearest.vertex < 0) continue;
        index[q] = static_cast<double>(nearest.vertex) + 1.0;
        if (dist) dist[q] = nearest.squaredDistance;
        ++changed;
    }
    return changed;
}

}  // namespace halbrin::complete
