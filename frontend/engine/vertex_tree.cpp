// vertex_tree.cpp: building the tree (median splits along the widest axis)
// and the branch-and-bound search.
#include "engine/vertex_tree.h"

#include "engine/simplex_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace halbrin::engine {
namespace {

// Vertices per leaf at most.
constexpr int32_t kLeafSize = 8;

}  // namespace

std::vector<int32_t> namedVertices(const MeshView& mesh) {
    const int32_t numSimplices = std::max(mesh.numSimplices, 0);
    const int32_t dim = std::max(mesh.dim, 0);
    const int32_t n = dim + 1;
    std::vector<char> named(static_cast<size_t>(std::max(mesh.numPoints, 0)), 0);
    std::vector<int32_t> corner(static_cast<size_t>(n));
    for (int32_t s = 0; s < numSimplices; ++s) {
        bool ok = true;
        for (int32_t c = 0; c < n && ok; ++c) {
            corner[static_cast<size_t>(c)] = vertexOf(mesh, s, c);
            ok = corner[static_cast<size_t>(c)] >= 0;
        }
        if (ok)
            for (const int32_t v : corner) named[static_cast<size_t>(v)] = 1;
    }
    std::vector<int32_t> ids;
    for (int32_t v = 0; v < mesh.numPoints; ++v) {
        if (!named[static_cast<size_t>(v)]) continue;
        const double* p = mesh.points + static_cast<int64_t>(v) * dim;
        if (std::all_of(p, p + dim, [](double x) { return std::isfinite(x); })) ids.push_back(v);
    }
    return ids;
}

VertexTree::VertexTree(const MeshView& mesh, std::vector<int32_t> ids)
    : dim_(std::max(mesh.dim, 0)), ids_(std::move(ids)) {
    // Build on the mesh's coordinates, then copy them in tree order so that a
    // leaf's vertices lie side by side.
    points_ = mesh.points;
    nodes_.reserve(2 * ids_.size() / static_cast<size_t>(kLeafSize) + 2);
    nodes_.emplace_back();
    buildInto(0, 0, size());
    points_ = nullptr;
    coords_.resize(ids_.size() * static_cast<size_t>(dim_));
    for (size_t i = 0; i < ids_.size(); ++i)
        std::copy_n(mesh.points + static_cast<int64_t>(ids_[i]) * dim_, dim_,
                    coords_.begin() + static_cast<std::ptrdiff_t>(i) * dim_);
}

void VertexTree::buildInto(int32_t index, int32_t begin, int32_t end) {
    Node node;
    node.begin = begin;
    node.end = end;
    auto coord = [&](int32_t v, int32_t k) { return points_[static_cast<int64_t>(v) * dim_ + k]; };
    if (end - begin > kLeafSize && dim_ > 0) {
        double widest = -1.0;
        for (int32_t k = 0; k < dim_; ++k) {
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (int32_t i = begin; i < end; ++i) {
                const double x = coord(ids_[static_cast<size_t>(i)], k);
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
            if (hi - lo > widest) {
                widest = hi - lo;
                node.axis = k;
            }
        }
        const int32_t mid = begin + (end - begin) / 2;
        const int32_t axis = node.axis;
        std::nth_element(ids_.begin() + begin, ids_.begin() + mid, ids_.begin() + end, [&](int32_t a, int32_t b) {
            const double x = coord(a, axis), y = coord(b, axis);
            return x < y || (x == y && a < b);
        });
        node.split = coord(ids_[static_cast<size_t>(mid)], axis);
        node.left = static_cast<int32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.emplace_back();
        nodes_[static_cast<size_t>(index)] = node;
        buildInto(node.left, begin, mid);
        buildInto(node.left + 1, mid, end);
        return;
    }
    nodes_[static_cast<size_t>(index)] = node;
}

Nearest VertexTree::nearestBelow(const double* query, double bound) const {
    Nearest best{-1, bound};
    if (ids_.empty()) return best;
    // Far sides still to look at, with the squared gap to their plane. The
    // depth is at most log2 of the vertex count, so 64 entries always do.
    struct Pending {
        int32_t node;
        double gap;
    };
    std::array<Pending, 64> stack;
    size_t top = 0;
    stack[top++] = {0, 0.0};
    while (top > 0) {
        const Pending p = stack[--top];
        if (p.gap > best.squaredDistance) continue;
        const Node* node = &nodes_[static_cast<size_t>(p.node)];
        while (node->left >= 0) {
            const double diff = query[node->axis] - node->split;
            const int32_t nearSide = diff <= 0.0 ? node->left : node->left + 1;
            stack[top++] = {diff <= 0.0 ? node->left + 1 : node->left, diff * diff};
            node = &nodes_[static_cast<size_t>(nearSide)];
        }
        for (int32_t i = node->begin; i < node->end; ++i) {
            const double sum = squaredDistance(query, coords_.data() + static_cast<std::ptrdiff_t>(i) * dim_, dim_);
            const int32_t id = ids_[static_cast<size_t>(i)];
            if (replaces(sum, id, best)) best = {id, sum};
        }
    }
    return best;
}

}  // namespace halbrin::engine
