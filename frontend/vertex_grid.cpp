#include "vertex_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace halbrin::complete {
namespace {

// Vertices per cell, on average.
constexpr double kVerticesPerCell = 4.0;
// sqrt(d) is rounded up by this much relative, far more than the rounding
// of the root and of the squared distance that d was summed from, and by
// kRadiusFloor absolute, for differences whose squares underflow.
constexpr double kRadiusMargin = 1e-12;
constexpr double kRadiusFloor = 1e-150;

}  // namespace

VertexGrid::VertexGrid(const MeshView& mesh, const std::vector<int32_t>& ids)
    : dim_(std::max(mesh.dim, 0)), frame_(static_cast<size_t>(std::max(mesh.dim, 0))) {
    if (dim_ == 0 || dim_ > static_cast<int32_t>(GridFrame::kMaxAxes) || ids.empty()) return;
    const auto dim = static_cast<size_t>(dim_);
    auto point = [&](int32_t v) { return mesh.points + static_cast<int64_t>(v) * dim_; };
    for (const int32_t v : ids)
        for (size_t k = 0; k < dim; ++k) frame_.include(k, point(v)[k], point(v)[k]);
    frame_.shape(static_cast<double>(ids.size()) / kVerticesPerCell);

    // Sorted by cell; each cell's vertices stay ascending.
    const std::vector<size_t> itemAt =
        frame_.bucket(ids.size(), [&](size_t i) { return frame_.cellOf(point(ids[i])); }, starts_);
    ids_.resize(ids.size());
    coords_.resize(ids.size() * dim);
    for (size_t pos = 0; pos < itemAt.size(); ++pos) {
        ids_[pos] = ids[itemAt[pos]];
        std::copy_n(point(ids_[pos]), dim, coords_.begin() + static_cast<std::ptrdiff_t>(pos * dim));
    }
}

std::optional<Nearest> VertexGrid::nearestBelow(const double* query, double bound) const {
    if (starts_.empty() || !(bound < std::numeric_limits<double>::infinity())) return std::nullopt;
    Nearest best{-1, bound};
    const double r = std::sqrt(bound) * (1.0 + kRadiusMargin) + kRadiusFloor;
    std::array<int32_t, GridFrame::kMaxAxes> from{}, to{};
    int64_t cells = 1;
    for (size_t k = 0; k < frame_.axes; ++k) {
        const double lo = query[k] - r, hi = query[k] + r;
        // Nothing of the mesh within reach along this axis: no vertex is nearer.
        if (hi < frame_.low[k] || lo > frame_.high[k]) return best;
        from[k] = frame_.cellAlong(k, lo);
        to[k] = frame_.cellAlong(k, hi);
        cells *= to[k] - from[k] + 1;
    }
    if (cells > kMaxCells) return std::nullopt;
    // The cells of one row (x from..to) hold consecutive entries: one scan
    // per row.
    const int64_t strideY = frame_.cells[0];
    const int64_t strideZ = strideY * frame_.cells[1];
    auto scan = [&](auto dimension) {
        constexpr int32_t fixed = decltype(dimension)::value;
        const int32_t dim = fixed > 0 ? fixed : dim_;
        for (int64_t z = from[2]; z <= to[2]; ++z)
            for (int64_t y = from[1]; y <= to[1]; ++y) {
                const auto row = static_cast<size_t>(y * strideY + z * strideZ);
                const auto end = static_cast<size_t>(starts_[row + static_cast<size_t>(to[0]) + 1]);
                for (auto i = static_cast<size_t>(starts_[row + static_cast<size_t>(from[0])]); i < end; ++i) {
                    const double d = squaredDistance(query, coords_.data() + i * static_cast<size_t>(dim), dim);
                    if (replaces(d, ids_[i], best)) best = {ids_[i], d};
                }
            }
    };
    if (dim_ == 2) scan(std::integral_constant<int32_t, 2>{});
    else if (dim_ == 3) scan(std::integral_constant<int32_t, 3>{});
    else scan(std::integral_constant<int32_t, 0>{});
    return best;
}

}  // namespace halbrin::complete
