// grid_frame.h: the geometry of the uniform grid over the simplices' boxes:
// which cell, and which half of it, a point lies in.
//
// Up to three axes; cell k along an axis is [low + k/scale, low + (k+1)/scale),
// the last one closed. cellAlong is monotone in x and clamps to the grid, so
// a box [a, b] meets exactly the cells from cellAlong(a) to cellAlong(b).
#ifndef HALBRIN_FRONTEND_ENGINE_GRID_FRAME_H
#define HALBRIN_FRONTEND_ENGINE_GRID_FRAME_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace halbrin::engine {

struct GridFrame {
    static constexpr size_t kMaxAxes = 3;

    size_t axes = 0;
    std::array<double, kMaxAxes> low{}, high{}, scale{};
    std::array<int32_t, kMaxAxes> cells{1, 1, 1};

    // An empty box, to be grown by include().
    explicit GridFrame(size_t numAxes) : axes(std::min(numAxes, kMaxAxes)) {
        low.fill(std::numeric_limits<double>::infinity());
        high.fill(-std::numeric_limits<double>::infinity());
    }
    void include(size_t k, double lo, double hi) {
        low[k] = std::min(low[k], lo);
        high[k] = std::max(high[k], hi);
    }

    double extent(size_t k) const { return high[k] - low[k]; }
    bool spans(size_t k) const { return extent(k) > 0.0 && std::isfinite(extent(k)); }

    // About target cells in all (at most 2^axes times target), as near to
    // cubes as the box allows; an axis without a finite, positive extent gets
    // one cell. So does an axis no longer than the cubes' side, and the side
    // is then worked out again over the other axes: a box thin along one axis
    // would otherwise get the cells of its volume along each of the others.
    void shape(double target) {
        cells.fill(1);
        std::array<bool, kMaxAxes> divided{};
        for (size_t k = 0; k < axes; ++k) divided[k] = spans(k);
        for (size_t round = 0; round < axes && target > 0; ++round) {
            double volume = 1.0;
            int active = 0;
            for (size_t k = 0; k < axes; ++k)
                if (divided[k]) {
                    volume *= extent(k);
                    ++active;
                }
            const double side = active > 0 ? std::pow(volume / target, 1.0 / active) : 0.0;
            if (!(side > 0.0 && std::isfinite(side))) break;
            bool thin = false;
            for (size_t k = 0; k < axes; ++k) {
                if (divided[k] && extent(k) <= side) {
                    divided[k] = false;
                    thin = true;
                }
            }
            if (thin) continue;
            for (size_t k = 0; k < axes; ++k)
                if (divided[k])
                    cells[k] = static_cast<int32_t>(std::clamp(std::ceil(extent(k) / side), 1.0, kMaxCellsPerAxis));
            break;
        }
        setScales();
    }
    void setScales() {
        for (size_t k = 0; k < axes; ++k) scale[k] = cells[k] > 1 ? static_cast<double>(cells[k]) / extent(k) : 0.0;
    }

    int64_t cellCount() const {
        int64_t n = 1;
        for (size_t k = 0; k < axes; ++k) n *= cells[k];
        return n;
    }
    int32_t cellAlong(size_t k, double x) const {
        const double t = (x - low[k]) * scale[k];
        if (!(t >= 0.0)) return 0;
        if (t >= static_cast<double>(cells[k])) return cells[k] - 1;
        return static_cast<int32_t>(t);
    }
    // Whether point p (at least axes coordinates) lies in the box; NaN does not.
    bool contains(const double* p) const {
        for (size_t k = 0; k < axes; ++k)
            if (!(p[k] >= low[k] && p[k] <= high[k])) return false;
        return true;
    }
    // Which half of its cell p lies in along each axis, as bit k (0 along an
    // axis of one cell).
    uint32_t halfOf(const double* p) const {
        uint32_t half = 0;
        for (size_t k = 0; k < axes; ++k) {
            if (cells[k] <= 1) continue;
            const double t = (p[k] - low[k]) * scale[k];
            if (t - cellAlong(k, p[k]) >= 0.5) half |= 1u << k;
        }
        return half;
    }
    // The number of the cell holding p, axis 0 fastest.
    size_t cellOf(const double* p) const {
        size_t cell = 0, stride = 1;
        for (size_t k = 0; k < axes; ++k) {
            cell += static_cast<size_t>(cellAlong(k, p[k])) * stride;
            stride *= static_cast<size_t>(cells[k]);
        }
        return cell;
    }

    static constexpr double kMaxCellsPerAxis = 1 << 20;
};

}  // namespace halbrin::engine

#endif
