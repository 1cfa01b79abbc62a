// vertex_tree.cpp: building the tree and the branch-and-bound search.
//
// The tree is complete: every leaf lies at the same depth, chosen so that a
// leaf holds at most kLeafSize vertices, and a node's vertices are halved at
// the median along the axis of their widest spread (ties by vertex number).
// The internal nodes sit in heap order and the vertices, with their
// coordinates, in leaf order, so a search reads a few cache lines per leaf
// and no child pointers. The top levels are split node by node on threads,
// the subtrees below them each on one thread.
//
// The search goes down the query's side of every split first; on the way
// back it enters the other side only when the squared distance to that
// side's cell (the gaps to the planes that bound it, squared and added in
// coordinate order) is not above the best distance found.
#include "engine/vertex_tree.h"

#include "engine/simplex_box.h"
#include "parallel/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace halbrin::engine {
namespace {

// Vertices per leaf at most.
constexpr int32_t kLeafSize = 8;
// Splitting costs some 200 ns a vertex over all the levels: a thread of the
// build gets at least this many vertices.
constexpr int64_t kVerticesPerThread = 4096;

// The coordinates per vertex: D, or dim when D is 0 (any dimension).
template <int D>
int32_t axesOf(int32_t dim) {
    return D > 0 ? D : dim;
}

}  // namespace

std::vector<int32_t> namedVertices(const MeshView& mesh, int threads) {
    const int32_t numSimplices = std::max(mesh.numSimplices, 0);
    const int32_t dim = std::max(mesh.dim, 0);
    const int32_t n = dim + 1;
    std::vector<char> named(static_cast<size_t>(std::max(mesh.numPoints, 0)), 0);
    // Every range marks the vertices of its simplices; two ranges may mark
    // one vertex, each with the same 1.
    parallel::forRanges(numSimplices, threads, [&](int64_t begin, int64_t end, int) {
        std::vector<int32_t> corner(static_cast<size_t>(n));
        for (auto s = static_cast<int32_t>(begin); s < end; ++s) {
            bool ok = true;
            for (int32_t c = 0; c < n && ok; ++c) {
                corner[static_cast<size_t>(c)] = vertexOf(mesh, s, c);
                ok = corner[static_cast<size_t>(c)] >= 0;
            }
            if (ok)
                for (const int32_t v : corner)
                    std::atomic_ref<char>(named[static_cast<size_t>(v)]).store(1, std::memory_order_relaxed);
        }
    });
    // Then each range of the vertices keeps its named, finite ones, counted
    // first so that the ranges' lists are placed in order.
    auto keeps = [&](int32_t v) {
        const double* p = mesh.points + static_cast<int64_t>(v) * dim;
        return named[static_cast<size_t>(v)] && std::all_of(p, p + dim, [](double x) { return std::isfinite(x); });
    };
    const int32_t numPoints = std::max(mesh.numPoints, 0);
    std::vector<int64_t> kept(static_cast<size_t>(parallel::threadsFor(numPoints, threads)) + 1, 0);
    parallel::forRanges(numPoints, threads, [&](int64_t begin, int64_t end, int t) {
        int64_t count = 0;
        for (auto v = static_cast<int32_t>(begin); v < end; ++v) count += keeps(v);
        kept[static_cast<size_t>(t) + 1] = count;
    });
    for (size_t t = 1; t < kept.size(); ++t) kept[t] += kept[t - 1];
    std::vector<int32_t> ids(static_cast<size_t>(kept.back()));
    parallel::forRanges(numPoints, threads, [&](int64_t begin, int64_t end, int t) {
        auto next = ids.begin() + kept[static_cast<size_t>(t)];
        for (auto v = static_cast<int32_t>(begin); v < end; ++v)
            if (keeps(v)) *next++ = v;
    });
    return ids;
}

VertexTree::VertexTree(const MeshView& mesh, std::vector<int32_t> ids, int threads)
    : dim_(std::max(mesh.dim, 0)), ids_(std::move(ids)) {
    const auto n = static_cast<int64_t>(ids_.size());
    coords_.resize(ids_.size() * static_cast<size_t>(dim_));
    parallel::forRanges(n, threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i)
            std::copy_n(mesh.points + static_cast<int64_t>(ids_[static_cast<size_t>(i)]) * dim_, dim_,
                        coords_.begin() + static_cast<std::ptrdiff_t>(i * dim_));
    });
    // The fewest levels that leave at most kLeafSize vertices a leaf: leaves
    // of a level hold ceil(n / 2^levels) or one fewer.
    while (levels_ < 30 && ((n - 1) >> levels_) + 1 > kLeafSize) ++levels_;
    internal_ = (int32_t{1} << levels_) - 1;
    splits_.resize(static_cast<size_t>(internal_));
    leafStart_.resize(static_cast<size_t>(internal_) + 2);
    if (dim_ == 2)
        build<2>(threads);
    else if (dim_ == 3)
        build<3>(threads);
    else
        build<0>(threads);
}

template <int D>
void VertexTree::build(int threads) {
    const int32_t n = size();
    const int use = parallel::threadsFor(n, threads, kVerticesPerThread);
    // Levels split node by node, all of a level's nodes at once, until there
    // are a few subtrees per thread; then each subtree on its own.
    const int32_t top =
        use > 1 ? std::min(levels_, static_cast<int32_t>(std::bit_width(static_cast<unsigned>(use - 1))) + 2) : 0;
    // The vertices of node at level: the halves of the halves of [0, n).
    auto rangeOf = [&](int32_t node, int32_t level) {
        int32_t begin = 0, end = n;
        for (int32_t l = level - 1; l >= 0; --l) {
            const int32_t mid = begin + (end - begin) / 2;
            if ((((node + 1) >> l) & 1) == 0)
                end = mid;
            else
                begin = mid;
        }
        return std::pair{begin, end};
    };
    for (int32_t level = 0; level <= top; ++level) {
        const int32_t first = (int32_t{1} << level) - 1;
        parallel::forRanges(
            first + 1, use,
            [&](int64_t begin, int64_t end, int) {
                for (auto i = static_cast<int32_t>(begin); i < end; ++i) {
                    const auto [from, to] = rangeOf(first + i, level);
                    if (level < top)
                        splitNode<D>(first + i, from, to);
                    else
                        buildSubtree<D>(first + i, from, to);
                }
            },
            1);
    }
    leafStart_.back() = n;
}

template <int D>
void VertexTree::buildSubtree(int32_t node, int32_t begin, int32_t end) {
    if (node >= internal_) {
        leafStart_[static_cast<size_t>(node - internal_)] = begin;
        return;
    }
    splitNode<D>(node, begin, end);
    const int32_t mid = begin + (end - begin) / 2;
    buildSubtree<D>(2 * node + 1, begin, mid);
    buildSubtree<D>(2 * node + 2, mid, end);
}

// Splits the vertices [begin, end) of an internal node at their median along
// the axis of their widest spread.
template <int D>
void VertexTree::splitNode(int32_t node, int32_t begin, int32_t end) {
    const int32_t dim = axesOf<D>(dim_);
    Split split;
    double widest = -1.0;
    for (int32_t k = 0; k < dim; ++k) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int32_t i = begin; i < end; ++i) {
            const double x = coords_[static_cast<size_t>(i) * static_cast<size_t>(dim) + static_cast<size_t>(k)];
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        if (hi - lo > widest) {
            widest = hi - lo;
            split.axis = k;
        }
    }
    const int32_t mid = begin + (end - begin) / 2;
    if (mid < end) {
        selectRow<D>(begin, mid, end, split.axis);
        split.value = coords_[static_cast<size_t>(mid) * static_cast<size_t>(dim) + static_cast<size_t>(split.axis)];
    }
    splits_[static_cast<size_t>(node)] = split;
}

// Rearranges the vertices [begin, end) so that the one at mid is where
// sorting by (coordinate along axis, vertex number) would put it, none before
// it after it in that order and none after it before it: Hoare's selection,
// moving each vertex's coordinates with it.
template <int D>
void VertexTree::selectRow(int32_t begin, int32_t mid, int32_t end, int32_t axis) {
    const auto dim = static_cast<size_t>(axesOf<D>(dim_));
    auto value = [&](int32_t i) { return coords_[static_cast<size_t>(i) * dim + static_cast<size_t>(axis)]; };
    auto swapRows = [&](int32_t i, int32_t j) {
        std::swap_ranges(coords_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i) * dim),
                         coords_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i + 1) * dim),
                         coords_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(j) * dim));
        std::swap(ids_[static_cast<size_t>(i)], ids_[static_cast<size_t>(j)]);
    };
    auto before = [&](int32_t i, int32_t j) {
        const double x = value(i), y = value(j);
        return x < y || (x == y && ids_[static_cast<size_t>(i)] < ids_[static_cast<size_t>(j)]);
    };
    int32_t lo = begin, hi = end - 1;
    while (lo < hi) {
        // The pivot: the median of the first, middle and last, which also
        // stops both scans inside [lo, hi].
        const int32_t m = lo + (hi - lo) / 2;
        if (before(m, lo)) swapRows(m, lo);
        if (before(hi, lo)) swapRows(hi, lo);
        if (before(hi, m)) swapRows(hi, m);
        const double pivot = value(m);
        const int32_t pivotId = ids_[static_cast<size_t>(m)];
        int32_t i = lo, j = hi;
        while (i <= j) {
            while (value(i) < pivot || (value(i) == pivot && ids_[static_cast<size_t>(i)] < pivotId)) ++i;
            while (pivot < value(j) || (pivot == value(j) && pivotId < ids_[static_cast<size_t>(j)])) --j;
            if (i <= j) swapRows(i++, j--);
        }
        if (j < mid) lo = i;
        if (mid < i) hi = j;
    }
}

Nearest VertexTree::nearestBelow(const double* query, double bound) const {
    Found best{{-1, bound}, -1};
    searchAny(query, best);
    return best.nearest;
}

Nearest VertexTree::nearest(const double* query, Guess& guess) const {
    Found best{{-1, std::numeric_limits<double>::infinity()}, -1};
    if (guess.slot >= 0 && guess.slot < size()) {
        const double* p = coords_.data() + static_cast<std::ptrdiff_t>(guess.slot) * dim_;
        best = {{ids_[static_cast<size_t>(guess.slot)], squaredDistance(query, p, dim_)}, guess.slot};
    }
    searchAny(query, best);
    guess.slot = best.slot;
    return best.nearest;
}

void VertexTree::searchAny(const double* query, Found& best) const {
    if (ids_.empty()) return;
    if (dim_ == 2)
        search<2>(query, best);
    else if (dim_ == 3)
        search<3>(query, best);
    else
        search<0>(query, best);
}

template <int D>
void VertexTree::search(const double* query, Found& best) const {
    // The gaps from the query to the current cell, per axis: 0 inside it.
    std::array<double, static_cast<size_t>(D > 0 ? D : 1)> fixed{};
    std::vector<double> any(D > 0 ? 0 : static_cast<size_t>(dim_), 0.0);
    visit<D>(0, query, D > 0 ? fixed.data() : any.data(), best);
}

template <int D>
void VertexTree::visit(int32_t node, const double* query, double* gaps, Found& best) const {
    const int32_t dim = axesOf<D>(dim_);
    if (node >= internal_) {
        const auto leaf = static_cast<size_t>(node - internal_);
        for (int32_t i = leafStart_[leaf]; i < leafStart_[leaf + 1]; ++i) {
            const double d = squaredDistance(query, coords_.data() + static_cast<std::ptrdiff_t>(i) * dim, dim);
            const int32_t id = ids_[static_cast<size_t>(i)];
            if (replaces(d, id, best.nearest)) best = {{id, d}, i};
        }
        return;
    }
    const Split& split = splits_[static_cast<size_t>(node)];
    const double diff = query[split.axis] - split.value;
    const int32_t near = diff <= 0.0 ? 2 * node + 1 : 2 * node + 2;
    visit<D>(near, query, gaps, best);
    // The far side's cell is the node's with the split's plane for its
    // bound along the axis, no nearer to the query than the node's own.
    const double kept = gaps[split.axis];
    gaps[split.axis] = diff;
    double lower = 0.0;
    for (int32_t k = 0; k < dim; ++k) lower += gaps[k] * gaps[k];
    if (lower <= best.nearest.squaredDistance) visit<D>(4 * node + 3 - near, query, gaps, best);
    gaps[split.axis] = kept;
}

}  // namespace halbrin::engine
