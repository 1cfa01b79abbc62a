// interpolate.cpp: the weighted sums of interpolate.h.
//
// Both functions go over the queries once. The index of a search is a double
// (the host's numbers); one that is not a whole number in range counts as no
// answer, so that a caller's mistake gives the fill value, not a read out of
// bounds.
#include "halbrin/interpolate.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halbrin {
namespace {

// The 0-based row that a 1-based number x names among count, or -1.
int64_t rowOf(double x, int64_t count) {
    if (!(x >= 1.0) || !(x <= static_cast<double>(count)) || x != std::floor(x)) return -1;
    return static_cast<int64_t>(x) - 1;
}

void fillRow(const TableSpan& out, int64_t i, double fill) {
    for (int64_t k = 0; k < out.columns; ++k) out.at(i, k) = fill;
}

}  // namespace

int64_t interpolateLinear(const complete::MeshView& mesh, const complete::QueryView& queries, const double* index,
                          const double* coords, const TableView& values, const TableSpan& out, double fill) {
    const int64_t dim = mesh.dim;
    const int64_t width = dim + 1;
    const int64_t numSimplices = mesh.numSimplices;
    const int64_t numVertices = std::min<int64_t>(values.rows, mesh.numPoints);
    std::vector<int64_t> corners(static_cast<size_t>(width));
    int64_t* corner = corners.data();
    int64_t filled = 0;
    for (int64_t i = 0; i < out.rows; ++i) {
        const int64_t s = rowOf(index[i], numSimplices);
        bool named = s >= 0;
        for (int64_t j = 0; named && j < width; ++j) {
            corner[j] = rowOf(mesh.simplices[j * numSimplices + s], numVertices);
            named = corner[j] >= 0;
        }
        if (!named) {
            fillRow(out, i, fill);
            ++filled;
            continue;
        }
        const double* q = queries.coords + i * dim;
        const auto atVertex = [&](int64_t v) { return std::equal(q, q + dim, mesh.points + v * dim); };
        const int64_t* at = std::find_if(corner, corner + width, atVertex);
        if (at != corner + width) {
            for (int64_t k = 0; k < out.columns; ++k) out.at(i, k) = values.at(*at, k);
            continue;
        }
        const double* lambda = coords + i * width;
        for (int64_t k = 0; k < out.columns; ++k) {
            double sum = lambda[0] * values.at(corner[0], k);
            for (int64_t j = 1; j < width; ++j) sum += lambda[j] * values.at(corner[j], k);
            out.at(i, k) = sum;
        }
    }
    return filled;
}

int64_t interpolateNearest(const double* index, const double* squaredDistance, const TableView& values,
                           const TableSpan& out, double fill) {
    int64_t filled = 0;
    for (int64_t i = 0; i < out.rows; ++i) {
        const bool placed = !squaredDistance || !std::isnan(squaredDistance[i]);
        const int64_t v = placed ? rowOf(index[i], values.rows) : -1;
        if (v < 0) {
            fillRow(out, i, fill);
            ++filled;
            continue;
        }
        for (int64_t k = 0; k < out.columns; ++k) out.at(i, k) = values.at(v, k);
    }
    return filled;
}

void interpolateAnswers(const complete::MeshView& mesh, const complete::QueryView& queries,
                        const std::vector<double>& index, const std::vector<double>& second, bool nearest,
                        const TableView& values, const TableSpan& out, double fill) {
    if (static_cast<int64_t>(index.size()) != queries.count) {
        for (int64_t i = 0; i < out.rows; ++i) fillRow(out, i, fill);
    } else if (nearest) {
        interpolateNearest(index.data(), second.data(), values, out, fill);
    } else {
        interpolateLinear(mesh, queries, index.data(), second.data(), values, out, fill);
    }
}

}  // namespace halbrin
