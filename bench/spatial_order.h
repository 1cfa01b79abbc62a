// spatial_order.h: sorts points along a Hilbert curve.
//
// Consecutive points in this order lie close together, so a search that starts
// from the previous answer takes few steps. Each coordinate is scaled to a grid
// of 2^16 cells per axis over the points' bounding box, and Skilling's
// transpose algorithm ("Programming the Hilbert curve", 2004) turns a cell into
// its Hilbert index; consecutive indices name cells that share a face. The
// comparison script builds its coherent query order the same way
// (bench/benchlib/hilbert.py), so both give the same keys.
#ifndef HALBRIN_BENCH_SPATIAL_ORDER_H
#define HALBRIN_BENCH_SPATIAL_ORDER_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace bench {

inline constexpr int kHilbertBits = 16;

// Hilbert index of an integer cell of a 2^bits grid per axis (D * bits <= 64).
template <size_t D>
uint64_t hilbertKey(std::array<uint32_t, D> x, int bits = kHilbertBits) {
    const uint32_t top = 1u << (bits - 1);
    for (uint32_t q = top; q > 1; q >>= 1) {  // undo the excess work of the Gray code
        const uint32_t p = q - 1;
        for (size_t i = 0; i < D; ++i) {
            if (x[i] & q) {
                x[0] ^= p;
            } else {
                const uint32_t t = (x[0] ^ x[i]) & p;
                x[0] ^= t;
                x[i] ^= t;
            }
        }
    }
    for (size_t i = 1; i < D; ++i) x[i] ^= x[i - 1];  // Gray encode
    uint32_t flip = 0;
    for (uint32_t q = top; q > 1; q >>= 1)
        if (x[D - 1] & q) flip ^= q - 1;
    for (size_t i = 0; i < D; ++i) x[i] ^= flip;
    uint64_t key = 0;
    for (int plane = bits - 1; plane >= 0; --plane)
        for (size_t i = 0; i < D; ++i) key = (key << 1) | ((x[i] >> plane) & 1u);
    return key;
}

// The permutation that visits the `count` points (D consecutive doubles each)
// along the Hilbert curve over their bounding box; ties keep input order.
template <size_t D>
std::vector<int32_t> hilbertOrder(const double* points, int32_t count) {
    std::array<double, D> low, high;
    low.fill(INFINITY);
    high.fill(-INFINITY);
    for (int32_t j = 0; j < count; ++j)
        for (size_t k = 0; k < D; ++k) {
            const double v = points[static_cast<size_t>(j) * D + k];
            low[k] = std::min(low[k], v);
            high[k] = std::max(high[k], v);
        }
    const double side = static_cast<double>(1u << kHilbertBits);
    std::vector<std::pair<uint64_t, int32_t>> keyed(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        std::array<uint32_t, D> cell{};
        for (size_t k = 0; k < D; ++k) {
            const double extent = high[k] > low[k] ? high[k] - low[k] : 1.0;
            const double c = std::floor((points[static_cast<size_t>(j) * D + k] - low[k]) / extent * side);
            cell[k] = c >= side ? (1u << kHilbertBits) - 1 : c > 0 ? static_cast<uint32_t>(c) : 0u;
        }
        keyed[static_cast<size_t>(j)] = {hilbertKey<D>(cell), j};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
}

}  // namespace bench

#endif
