// interpolate.cpp: the weighted sums of interpolate.h.
//
// Each function goes over the queries once; linear and quadratic are one loop
// with the weights of the corners or of all the nodes. The index of a search
// is the host's numbers, read by the front ends' one rule (contract::indexOf):
// one that is not a whole number in range counts as no answer, so that a
// caller's mistake gives the fill value, not a read out of bounds.
#include "face/interpolate.h"

#include "module/contract.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halbrin {
namespace {

void fillRow(const TableSpan& out, int64_t i, double fill) {
    for (int64_t k = 0; k < out.columns; ++k) out.at(i, k) = fill;
}

}  // namespace

namespace {

// The quadratic shape functions at barycentric coordinates lambda, in the
// node order of interpolate.h: lambda_j (2 lambda_j - 1) at corner j, then
// 4 lambda_a lambda_b at the middle of edge (a, b).
void quadraticWeights(const double* lambda, int64_t dim, double* w) {
    static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {2, 3}, {1, 3}};
    for (int64_t j = 0; j <= dim; ++j) w[j] = lambda[j] * (2.0 * lambda[j] - 1.0);
    const int64_t edges = dim == 2 ? 3 : 6;
    for (int64_t e = 0; e < edges; ++e) w[dim + 1 + e] = 4.0 * lambda[kEdges[e][0]] * lambda[kEdges[e][1]];
}

// out(i, k) = sum over j of w_ij * values(node_ij, k), w the weights of
// query i's coordinates: the corners' own (linear) or the quadratic ones.
// nodes: per simplex nodesPer 1-based node numbers, column-major.
int64_t weightedSums(const engine::MeshView& mesh, const engine::QueryView& queries, const HostNumber* index,
                     const double* coords, const HostNumber* nodes, int64_t nodesPer, const TableView& values,
                     const TableSpan& out, double fill) {
    const int64_t dim = mesh.dim;
    const int64_t width = dim + 1;
    const int64_t numSimplices = mesh.numSimplices;
    const int64_t numVertices = std::min<int64_t>(values.rows, mesh.numPoints);
    const bool quadratic = nodesPer > width;
    std::vector<int64_t> rows(static_cast<size_t>(nodesPer));
    std::vector<double> weights(static_cast<size_t>(nodesPer));
    int64_t* node = rows.data();
    int64_t filled = 0;
    for (int64_t i = 0; i < out.rows; ++i) {
        const int64_t s = contract::indexOf(index[i], numSimplices);
        bool named = s >= 0;
        for (int64_t j = 0; named && j < nodesPer; ++j) {
            node[j] = contract::indexOf(nodes[j * numSimplices + s], numVertices);
            named = node[j] >= 0;
        }
        if (!named) {
            fillRow(out, i, fill);
            ++filled;
            continue;
        }
        const double* q = queries.coords + i * dim;
        const auto atVertex = [&](int64_t v) { return std::equal(q, q + dim, mesh.points + v * dim); };
        const int64_t* at = std::find_if(node, node + nodesPer, atVertex);
        if (at != node + nodesPer) {
            for (int64_t k = 0; k < out.columns; ++k) out.at(i, k) = values.at(*at, k);
            continue;
        }
        const double* w = coords + i * width;
        if (quadratic) {
            quadraticWeights(w, dim, weights.data());
            w = weights.data();
        }
        for (int64_t k = 0; k < out.columns; ++k) {
            double sum = w[0] * values.at(node[0], k);
            for (int64_t j = 1; j < nodesPer; ++j) sum += w[j] * values.at(node[j], k);
            out.at(i, k) = sum;
        }
    }
    return filled;
}

}  // namespace

int64_t interpolateLinear(const engine::MeshView& mesh, const engine::QueryView& queries, const HostNumber* index,
                          const double* coords, const TableView& values, const TableSpan& out, double fill) {
    return weightedSums(mesh, queries, index, coords, mesh.simplices, mesh.dim + 1, values, out, fill);
}

int64_t interpolateQuadratic(const engine::MeshView& mesh, const engine::QueryView& queries, const HostNumber* index,
                             const double* coords, const HostNumber* nodes, const TableView& values,
                             const TableSpan& out, double fill) {
    return weightedSums(mesh, queries, index, coords, nodes, quadraticNodes(mesh.dim), values, out, fill);
}

int64_t interpolateNearest(const HostNumber* index, const double* squaredDistance, const TableView& values,
                           const TableSpan& out, double fill) {
    int64_t filled = 0;
    for (int64_t i = 0; i < out.rows; ++i) {
        const bool placed = !squaredDistance || !std::isnan(squaredDistance[i]);
        const int64_t v = placed ? contract::indexOf(index[i], values.rows) : -1;
        if (v < 0) {
            fillRow(out, i, fill);
            ++filled;
            continue;
        }
        for (int64_t k = 0; k < out.columns; ++k) out.at(i, k) = values.at(v, k);
    }
    return filled;
}

void interpolateAnswers(const engine::MeshView& mesh, const engine::QueryView& queries,
                        std::span<const HostNumber> index, std::span<const double> second, bool nearest,
                        const TableView& values, const TableSpan& out, double fill, const HostNumber* nodes) {
    if (static_cast<int64_t>(index.size()) != queries.count) {
        for (int64_t i = 0; i < out.rows; ++i) fillRow(out, i, fill);
    } else if (nearest) {
        interpolateNearest(index.data(), second.data(), values, out, fill);
    } else if (nodes) {
        interpolateQuadratic(mesh, queries, index.data(), second.data(), nodes, values, out, fill);
    } else {
        interpolateLinear(mesh, queries, index.data(), second.data(), values, out, fill);
    }
}

}  // namespace halbrin
