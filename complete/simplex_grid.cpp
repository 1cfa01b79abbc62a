// simplex_grid.cpp: building the grid and looking up a point's cell.
//
// The build makes three passes over the simplices: one for their widened
// boxes (and which of them are usable at all), one to count the list entries
// per cell, one to fill the lists. Simplices are binned in ascending order, so
// every cell's list is ascending without a sort.
#include "simplex_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halbrin::complete {
namespace {

// A simplex's box is widened by this fraction of its largest extent.
constexpr double kWidening = 1e-6;
// Lists may hold this many entries per usable simplex, plus one per cell,
// before the grid is coarsened.
constexpr int64_t kEntriesPerSimplex = 8;
// Cells per axis at most.
constexpr double kMaxCellsPerAxis = 1 << 20;
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

int32_t vertexOf(double x, int32_t numPoints) {
    if (!(x >= 1.0 && x <= static_cast<double>(numPoints)) || x != std::trunc(x)) return -1;
    return static_cast<int32_t>(x) - 1;
}

int32_t SimplexGrid::cellAlong(size_t k, double x) const {
    const double t = (x - low_[k]) * scale_[k];
    if (!(t >= 0.0)) return 0;
    if (t >= static_cast<double>(cells_[k])) return cells_[k] - 1;
    return static_cast<int32_t>(t);
}

int64_t SimplexGrid::countEntries(const std::vector<double>& boxes) const {
    const size_t stride = std::max<size_t>(2 * axes_, 1);
    int64_t total = 0;
    for (size_t b = 0; b + stride <= boxes.size(); b += stride) {
        if (std::isnan(boxes[b])) continue;
        int64_t covered = 1;
        for (size_t k = 0; k < axes_; ++k)
            covered *= cellAlong(k, boxes[b + 2 * k + 1]) - cellAlong(k, boxes[b + 2 * k]) + 1;
        total += covered;
    }
    return total;
}

SimplexGrid::SimplexGrid(const MeshView& mesh)
    : axes_(std::min(static_cast<size_t>(std::max(mesh.dim, 0)), kMaxAxes)) {
    const int32_t numSimplices = std::max(mesh.numSimplices, 0);
    const auto dim = static_cast<size_t>(std::max(mesh.dim, 0));
    const size_t n = dim + 1;
    // With no axes (dim 0) there is one cell, and boxes hold only the marks.
    const size_t stride = std::max<size_t>(2 * axes_, 1);

    // Widened boxes, low and high per axis; a NaN first element marks a
    // simplex that is never a candidate.
    std::vector<double> boxes(static_cast<size_t>(numSimplices) * stride, 0.0);
    std::vector<const double*> corner(n);
    std::vector<double> lo(dim), hi(dim);
    int64_t numUsable = 0;
    low_.fill(kInf);
    high_.fill(-kInf);
    for (int32_t s = 0; s < numSimplices; ++s) {
        double* box = boxes.data() + static_cast<size_t>(s) * stride;
        bool ok = true;
        for (size_t c = 0; c < n && ok; ++c) {
            const int32_t v = vertexOf(mesh.simplices[s + static_cast<int64_t>(c) * numSimplices],
                                       mesh.numPoints);
            ok = v >= 0;
            if (ok) corner[c] = mesh.points + static_cast<int64_t>(v) * mesh.dim;
        }
        std::fill(lo.begin(), lo.end(), kInf);
        std::fill(hi.begin(), hi.end(), -kInf);
        for (size_t c = 0; c < n && ok; ++c)
            for (size_t k = 0; k < dim; ++k) {
                const double x = corner[c][k];
                ok = ok && std::isfinite(x);
                lo[k] = std::min(lo[k], x);
                hi[k] = std::max(hi[k], x);
            }
        if (!ok) {
            box[0] = std::nan("");
            continue;
        }
        // Widened by the largest extent over every coordinate, not only the
        // grid's axes.
        double extent = 0.0;
        for (size_t k = 0; k < dim; ++k) extent = std::max(extent, hi[k] - lo[k]);
        const double widen = kWidening * extent;
        for (size_t k = 0; k < axes_; ++k) {
            box[2 * k] = lo[k] - widen;
            box[2 * k + 1] = hi[k] + widen;
            low_[k] = std::min(low_[k], box[2 * k]);
            high_[k] = std::max(high_[k], box[2 * k + 1]);
        }
        ++numUsable;
    }

    // About one cell per usable simplex, the cells as near to cubes as the
    // box allows. An axis without a finite, positive extent gets one cell.
    cells_.fill(1);
    scale_.fill(0.0);
    auto extentOf = [&](size_t k) { return high_[k] - low_[k]; };
    auto spans = [&](size_t k) { return extentOf(k) > 0.0 && std::isfinite(extentOf(k)); };
    if (numUsable > 0) {
        double volume = 1.0;
        int active = 0;
        for (size_t k = 0; k < axes_; ++k)
            if (spans(k)) {
                volume *= extentOf(k);
                ++active;
            }
        const double side = active > 0 ? std::pow(volume / static_cast<double>(numUsable), 1.0 / active) : 0.0;
        if (side > 0.0 && std::isfinite(side))
            for (size_t k = 0; k < axes_; ++k)
                if (spans(k))
                    cells_[k] = static_cast<int32_t>(std::clamp(std::ceil(extentOf(k) / side), 1.0, kMaxCellsPerAxis));
    }
    // Coarsen until the lists fit; with one cell they hold each usable simplex once.
    int64_t cellTotal = 1;
    for (;;) {
        cellTotal = 1;
        for (size_t k = 0; k < axes_; ++k) {
            scale_[k] = cells_[k] > 1 ? static_cast<double>(cells_[k]) / extentOf(k) : 0.0;
            cellTotal *= cells_[k];
        }
        if (cellTotal == 1 || countEntries(boxes) <= kEntriesPerSimplex * numUsable + cellTotal) break;
        for (size_t k = 0; k < axes_; ++k) cells_[k] = (cells_[k] + 1) / 2;
    }

    // Per-cell counts, then the lists.
    auto forEachCell = [&](int32_t s, auto&& visit) {
        const double* box = boxes.data() + static_cast<size_t>(s) * stride;
        if (std::isnan(box[0])) return;
        std::array<int32_t, kMaxAxes> from{}, to{};
        for (size_t k = 0; k < axes_; ++k) {
            from[k] = cellAlong(k, box[2 * k]);
            to[k] = cellAlong(k, box[2 * k + 1]);
        }
        const int64_t strideY = cells_[0];
        const int64_t strideZ = strideY * cells_[1];
        for (int64_t z = from[2]; z <= to[2]; ++z)
            for (int64_t y = from[1]; y <= to[1]; ++y)
                for (int64_t x = from[0]; x <= to[0]; ++x)
                    visit(static_cast<size_t>(x + y * strideY + z * strideZ));
    };
    starts_.assign(static_cast<size_t>(cellTotal) + 1, 0);
    for (int32_t s = 0; s < numSimplices; ++s) forEachCell(s, [&](size_t cell) { ++starts_[cell + 1]; });
    for (size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    items_.resize(static_cast<size_t>(starts_.back()));
    std::vector<int64_t> next(starts_.begin(), starts_.end() - 1);
    for (int32_t s = 0; s < numSimplices; ++s)
        forEachCell(s, [&](size_t cell) { items_[static_cast<size_t>(next[cell]++)] = s; });
}

std::span<const int32_t> SimplexGrid::candidates(const double* query) const {
    size_t cell = 0;
    size_t stride = 1;
    for (size_t k = 0; k < axes_; ++k) {
        const double x = query[k];
        if (!(x >= low_[k] && x <= high_[k])) return {};
        cell += static_cast<size_t>(cellAlong(k, x)) * stride;
        stride *= static_cast<size_t>(cells_[k]);
    }
    const auto from = static_cast<size_t>(starts_[cell]);
    const auto to = static_cast<size_t>(starts_[cell + 1]);
    return {items_.data() + from, to - from};
}

}  // namespace halbrin::complete
