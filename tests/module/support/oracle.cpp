// oracle.cpp: brute-force checks, independent of the module and of the host.
#include "support/oracle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace halbrin_test {

// Computes reference answers by exhaustive loops over the mesh, keeping nothing between calls.
// simplicesHolding drops simplices whose bounding box is clearly away from the query, then solves
// for the barycentric coordinates in the rest. Query, vertex and simplex numbers are 0-based here,
// with Mesh::vertex converting the stored ones. Signs need care: baryTolFor returns a negative
// bound, -3 * 2^-26 in two dimensions, while simplicesHolding takes a tolerance that it negates
// itself.
double baryTolFor(int32_t dim) { return -static_cast<double>(dim + 1) * std::ldexp(1.0, -26); }

double squaredDistance(const Mesh& mesh, const Dense& queries, int32_t q, int32_t v) {
    double sum = 0.0;
    const double* p = mesh.point(v);
    for (int32_t k = 0; k < mesh.dim; ++k) {
        const double diff = queries.at(k, q) - p[k];
        sum += diff * diff;
    }
    return sum;
}

double nearestSquaredDistance(const Mesh& mesh, const Dense& queries, int32_t q) {
    // Starting at infinity gives infinity for a mesh without points. A NaN distance never replaces
    // best, so a NaN query also yields infinity.
    double best = std::numeric_limits<double>::infinity();
    for (int32_t v = 0; v < mesh.numPoints(); ++v) best = std::min(best, squaredDistance(mesh, queries, q, v));
    return best;
}

std::vector<double> barycentric(const Mesh& mesh, const Dense& queries, int32_t q, int32_t s) {
    const size_t n = sz(mesh.dim) + 1;
    // Augmented system [A | b], row-major: row 0 all ones, row 1+k coordinate k.
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1));
    // Row 0 makes the weights sum to one and the other rows make the weighted vertices meet the
    // query. For triangle (0,0), (1,0), (0,1) and query (0.25, 0.25) the solution is 0.5, 0.25,
    // 0.25.
    for (size_t c = 0; c < n; ++c) {
        const double* p = mesh.point(mesh.vertex(s, static_cast<int32_t>(c)));
        a[0][c] = 1.0;
        for (size_t k = 0; k + 1 < n; ++k) a[k + 1][c] = p[k];
    }
    a[0][n] = 1.0;
    for (size_t k = 0; k + 1 < n; ++k) a[k + 1][n] = queries.at(static_cast<int32_t>(k), q);
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        // Whole rows are swapped, right-hand side included, so the unknowns keep the vertex column
        // order. An exactly zero pivot, as a flat simplex can give, leads to infinities or NaN and
        // not to an error.
        std::swap(a[col], a[pivot]);
        for (size_t r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            for (size_t c = col; c <= n; ++c) a[r][c] -= f * a[col][c];
        }
    }
    std::vector<double> x(n);
    // The index is unsigned, so it is tested before the decrement; the loop ends after row 0
    // without wrapping.
    for (size_t i = n; i-- > 0;) {
        double sum = a[i][n];
        for (size_t c = i + 1; c < n; ++c) sum -= a[i][c] * x[c];
        x[i] = sum / a[i][i];
    }
    return x;
}

namespace {

// False only when query q lies outside the box of simplex s by more than a
// margin that the coordinates' tolerance allows (a cheap reject, nothing more).
bool insideBoundingBox(const Mesh& mesh, const Dense& queries, int32_t q, int32_t s, double tolerance) {
    const double slack = std::max(tolerance, 0.0) * 1e3 + 1e-9;
    for (int32_t k = 0; k < mesh.dim; ++k) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (int32_t c = 0; c <= mesh.dim; ++c) {
            const double x = mesh.point(mesh.vertex(s, c))[k];
            low = std::min(low, x);
            high = std::max(high, x);
        }
        const double x = queries.at(k, q);
        // One part scales with the box and one is absolute, so a box of zero width still gets a
        // margin. With tolerance 0, a box from 0 to 1 is widened by 2e-9 on each side.
        const double span = (high - low) * slack + slack;
        if (x < low - span || x > high + span) return false;
    }
    return true;
}

}  // namespace

std::vector<int32_t> simplicesHolding(const Mesh& mesh, const Dense& queries, int32_t q, double tolerance) {
    std::vector<int32_t> holding;
    for (int32_t s = 0; s < mesh.numSimplices(); ++s) {
        if (!insideBoundingBox(mesh, queries, q, s, tolerance)) continue;
        const std::vector<double> l = barycentric(mesh, queries, q, s);
        // A query on a shared face is listed for each simplex around it, in ascending order. A NaN
        // query passes the box test, since both comparisons there are false, and is dropped here
        // because NaN >= -tolerance is false.
        if (std::all_of(l.begin(), l.end(), [&](double x) { return x >= -tolerance; })) holding.push_back(s);
    }
    return holding;
}

double reconstructionError(const Mesh& mesh, const Dense& queries, int32_t q, int32_t s, const double* coords) {
    double worst = 0.0;
    for (int32_t k = 0; k < mesh.dim; ++k) {
        double x = 0.0;
        // coords must hold dim + 1 weights in the vertex column order of simplex s, the order
        // barycentric returns.
        for (int32_t c = 0; c <= mesh.dim; ++c) x += coords[c] * mesh.point(mesh.vertex(s, c))[k];
        worst = std::max(worst, std::fabs(x - queries.at(k, q)));
    }
    return worst;
}

std::vector<std::vector<int32_t>> neighbours(const Mesh& mesh) {
    // Sets merge the pairs that several simplices share and sort each list. A vertex in no simplex
    // keeps an empty list, so the result can be indexed by any vertex; a lone triangle gives {1,
    // 2}, {0, 2}, {0, 1}.
    std::vector<std::set<int32_t>> sets(sz(mesh.numPoints()));
    for (int32_t s = 0; s < mesh.numSimplices(); ++s)
        for (int32_t a = 0; a <= mesh.dim; ++a)
            for (int32_t b = 0; b <= mesh.dim; ++b)
                if (mesh.vertex(s, a) != mesh.vertex(s, b))
                    sets[static_cast<size_t>(mesh.vertex(s, a))].insert(mesh.vertex(s, b));
    std::vector<std::vector<int32_t>> result;
    for (const auto& set : sets) result.emplace_back(set.begin(), set.end());
    return result;
}

}  // namespace halbrin_test
