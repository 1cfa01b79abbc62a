// spatial_order.cpp: Hilbert keys by Skilling's transform ("Programming the
// Hilbert curve", 2004), sorted by a least-significant-digit radix sort.
//
// Each query's key is packed with its input position into one 64-bit word,
// key above position, and the words are sorted on the key bits only; the sort
// is stable, so queries of one cell stay in input order. The grid has two bits
// per axis more than one cell per query would need: fine enough to separate
// the queries, short enough to keep the sort to a few passes (three for a
// million 2-D queries).
#include "halbrin/spatial_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

namespace halbrin::complete {
namespace {

constexpr int kDigitBits = 8;
constexpr size_t kBuckets = size_t{1} << kDigitBits;

// Sorts words stably by their bits [lowBit, lowBit + keyBits).
void radixSort(std::vector<uint64_t>& words, int lowBit, int keyBits) {
    std::vector<uint64_t> other(words.size());
    for (int shift = lowBit; shift < lowBit + keyBits; shift += kDigitBits) {
        std::array<size_t, kBuckets> count{};
        for (const uint64_t w : words) ++count[(w >> shift) & (kBuckets - 1)];
        if (std::find(count.begin(), count.end(), words.size()) != count.end()) continue;  // one bucket: no change
        size_t sum = 0;
        for (size_t& c : count) sum += std::exchange(c, sum);
        for (const uint64_t w : words) other[count[(w >> shift) & (kBuckets - 1)]++] = w;
        words.swap(other);
    }
}

}  // namespace

uint64_t hilbertIndex(int32_t dim, int32_t bits, const uint32_t* cell) {
    if (dim <= 0 || bits <= 0) return 0;
    std::array<uint32_t, 64> x{};
    const auto n = static_cast<size_t>(std::min(dim, 64));
    std::copy_n(cell, n, x.begin());
    const uint32_t top = uint32_t{1} << (bits - 1);
    // Undo the excess work of the axes' reflections and exchanges, level by level.
    for (uint32_t q = top; q > 1; q >>= 1) {
        const uint32_t p = q - 1;
        for (size_t i = 0; i < n; ++i) {
            if (x[i] & q) {
                x[0] ^= p;
            } else {
                const uint32_t t = (x[0] ^ x[i]) & p;
                x[0] ^= t;
                x[i] ^= t;
            }
        }
    }
    // Gray encode.
    for (size_t i = 1; i < n; ++i) x[i] ^= x[i - 1];
    uint32_t t = 0;
    for (uint32_t q = top; q > 1; q >>= 1)
        if (x[n - 1] & q) t ^= q - 1;
    for (size_t i = 0; i < n; ++i) x[i] ^= t;
    // The key is the transposed form read bit plane by bit plane, axis 0 first.
    uint64_t key = 0;
    for (int b = bits - 1; b >= 0; --b)
        for (size_t i = 0; i < n; ++i) key = (key << 1) | ((x[i] >> b) & 1u);
    return key;
}

std::vector<int64_t> spatialOrder(int32_t dim, const double* queries, int64_t count) {
    std::vector<int64_t> order;
    if (count <= 0) return order;
    order.reserve(static_cast<size_t>(count));
    if (dim <= 0) {
        order.resize(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), int64_t{0});
        return order;
    }
    const auto d = static_cast<size_t>(dim);
    auto at = [&](int64_t q) { return queries + q * dim; };
    auto placed = [&](int64_t q) { return std::none_of(at(q), at(q) + dim, [](double v) { return std::isnan(v); }); };

    // The box of the finite coordinates, halved so that its extent cannot overflow.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> low(d, inf), high(d, -inf);
    int64_t numPlaced = 0;
    for (int64_t q = 0; q < count; ++q) {
        if (!placed(q)) continue;
        ++numPlaced;
        for (size_t k = 0; k < d; ++k) {
            const double x = at(q)[k] * 0.5;
            if (!std::isfinite(x)) continue;
            low[k] = std::min(low[k], x);
            high[k] = std::max(high[k], x);
        }
    }
    const int positionBits = std::max(1, static_cast<int>(std::bit_width(static_cast<uint64_t>(count - 1))));
    const int wanted = (static_cast<int>(std::bit_width(static_cast<uint64_t>(numPlaced))) + dim - 1) / dim + 2;
    const int bits = std::clamp(wanted, 0, std::min(32, (64 - positionBits) / dim));
    const double cells = std::ldexp(1.0, bits);
    std::vector<double> scale(d, 0.0);
    for (size_t k = 0; k < d; ++k)
        if (high[k] > low[k]) scale[k] = cells / (high[k] - low[k]);

    std::vector<uint64_t> words;
    words.reserve(static_cast<size_t>(numPlaced));
    std::vector<uint32_t> cell(d);
    const double lastCell = cells - 1.0;
    for (int64_t q = 0; q < count; ++q) {
        if (!placed(q)) continue;
        for (size_t k = 0; k < d; ++k) {
            const double t = (at(q)[k] * 0.5 - low[k]) * scale[k];
            cell[k] = static_cast<uint32_t>(t >= 0.0 ? std::min(std::floor(t), lastCell) : 0.0);
        }
        words.push_back((hilbertIndex(dim, bits, cell.data()) << positionBits) | static_cast<uint64_t>(q));
    }
    radixSort(words, positionBits, dim * bits);
    const uint64_t positionMask = (uint64_t{1} << positionBits) - 1;
    for (const uint64_t w : words) order.push_back(static_cast<int64_t>(w & positionMask));
    for (int64_t q = 0; q < count; ++q)
        if (!placed(q)) order.push_back(q);
    return order;
}

void gatherColumns(const double* src, int64_t rows, std::span<const int64_t> order, double* dst) {
    for (size_t i = 0; i < order.size(); ++i)
        std::copy_n(src + order[i] * rows, rows, dst + static_cast<int64_t>(i) * rows);
}

void scatterColumns(const double* src, int64_t rows, std::span<const int64_t> order, double* dst) {
    for (size_t i = 0; i < order.size(); ++i)
        std::copy_n(src + static_cast<int64_t>(i) * rows, rows, dst + order[i] * rows);
}

}  // namespace halbrin::complete
