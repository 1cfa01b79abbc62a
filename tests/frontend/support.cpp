/*
 * Runs the module on test meshes and finds the expected answers by exhaustive scans. The scans
 * take one query at a time and visit simplices or vertices in ascending number, which is what
 * settles ties. A failed call is recorded as a test failure and the helper still returns, so its
 * caller goes on with empty answers or -1.
 */
#include "support.h"

#include "support/oracle.h"

#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <limits>

namespace halbrin_test {

const korvex::Module& builtModule() {
    // Loaded on the first call; later calls share the same object.
    static const korvex::Module m = korvex::Module::load(modulePath());
    return m;
}

halbrin::Answers search(const Mesh& m, const Dense& queries, const halbrin::SearchOptions& options) {
    return halbrin::search(builtModule(), {m.points.view(), m.simplices.view()}, queries.view(), options);
}

bool sameBits(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    // Comparing bits lets a NaN match an identical NaN and tells 0.0 from -0.0, unlike ==.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
    return true;
}

Answers moduleAnswers(const Mesh& mesh, const Dense& queries, double mode) {
    const korvex::CallResult r = locate(mesh, queries, mode, mode == 2 ? 1 : 2);
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    Answers a;
    if (!r.ok()) return a;
    a.index = outputValues(r, 0);
    if (mode != 2) a.second = outputValues(r, 1);
    return a;
}

int32_t lowestHolding(const Mesh& mesh, const Dense& queries, int32_t q, std::vector<double>& lambda) {
    const int32_t n = mesh.dim + 1;
    const double tol = halbrin::engine::baryTolerance(mesh.dim);
    Dense a = zeros(n, n), b = zeros(n, 1);
    // The leading 1 here and in each column of a makes the coordinates sum to 1. For triangle
    // (0,0), (1,0), (0,1) and query (0.25, 0.5), the solution is 0.25, 0.25, 0.5.
    b.data[0] = 1.0;
    for (int32_t k = 0; k < mesh.dim; ++k) b.data[sz(k) + 1] = queries.at(k, q);
    for (int32_t s = 0; s < mesh.numSimplices(); ++s) {
        for (int32_t c = 0; c < n; ++c) {
            a.data[sz(c) * sz(n)] = 1.0;
            for (int32_t k = 0; k < mesh.dim; ++k) a.data[sz(c) * sz(n) + sz(k) + 1] = mesh.point(mesh.vertex(s, c))[k];
        }
        const korvex::MatrixView in[] = {a.view(), b.view()};
        const korvex::CallResult r = korvex::callBuiltin("mldivide", in, 1);
        if (!r.ok() || !r.outputs[0]) {
            ADD_FAILURE() << "mldivide: " << r.error.value_or("no output");
            return -1;
        }
        const double* x = r.outputs[0]->data();
        bool inside = true;
        // A NaN coordinate fails this comparison, so such a simplex is passed over.
        for (int32_t j = 0; j < n; ++j) inside = inside && x[j] >= tol;
        if (inside) {
            lambda.assign(x, x + n);
            return s;
        }
    }
    // lambda keeps its earlier contents here.
    return -1;
}

NearestVertex bruteNearest(const Mesh& mesh, const Dense& queries, int32_t q) {
    std::vector<char> named(sz(mesh.numPoints()), 0);
    for (int32_t s = 0; s < mesh.numSimplices(); ++s)
        for (int32_t c = 0; c <= mesh.dim; ++c) named[sz(mesh.vertex(s, c))] = 1;
    NearestVertex best{-1, std::numeric_limits<double>::infinity()};
    for (int32_t v = 0; v < mesh.numPoints(); ++v) {
        // Points that no simplex uses cannot be answers.
        if (!named[sz(v)]) continue;
        const double d = squaredDistance(mesh, queries, q, v);
        // Strictly less, so the lowest-numbered of equals stays.
        if (d < best.squaredDistance) best = {v, d};
    }
    return best;
}

std::vector<double> centroid(const Mesh& mesh, int32_t s) {
    std::vector<double> c(sz(mesh.dim), 0.0);
    for (int32_t j = 0; j <= mesh.dim; ++j)
        for (int32_t k = 0; k < mesh.dim; ++k) c[sz(k)] += mesh.point(mesh.vertex(s, j))[k];
    for (double& x : c) x /= mesh.dim + 1;
    return c;
}

}  // namespace halbrin_test
