// engine.cpp: building the cells, boxes and vertex tree of a prepared mesh,
// and the two searches over them.
//
// The cells: a uniform grid over the union of the simplices' boxes with
// about kCellsPerSimplex cells per simplex that can be chosen. A simplex is
// listed in every cell its box meets, simplices in ascending order within a
// cell, so the first candidate of a query's cell that holds it is the
// lowest-numbered of all. A mesh whose boxes meet many cells each (long thin
// simplices, simplices piled on one another) gets a coarser grid, halved
// until the lists hold at most kMaxEntriesPerSimplex entries per simplex.
#include "engine/engine.h"

#include "engine/simplex_box.h"
#include "exact/lu.h"
#include "exact/tolerance.h"
#include "parallel/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace halbrin::engine {
namespace {

constexpr double kCellsPerSimplex = 1.5;
// Tetrahedra's boxes are larger beside their volume: fewer cells keep the
// lists within about 120 bytes a simplex in all.
constexpr double kCellsPerTetrahedron = 1.0;
constexpr int64_t kMaxEntriesPerSimplex = 16;
// A query costs a few hundred nanoseconds; starting threads for a batch of a
// thousand made it slower, as measured on a shared machine: a thread gets
// at least this many queries.
constexpr int64_t kQueriesPerThread = 2048;

bool finite(const double* x, int32_t dim) {
    return std::all_of(x, x + dim, [](double v) { return std::isfinite(v); });
}

// The number of cells a box meets in frame.
int64_t cellsMet(const GridFrame& frame, const double* low, const double* high) {
    int64_t n = 1;
    for (size_t k = 0; k < frame.axes; ++k) n *= frame.cellAlong(k, high[k]) - frame.cellAlong(k, low[k]) + 1;
    return n;
}

// Calls f(cell) for every cell a box meets in frame.
template <typename F>
void forCellsMet(const GridFrame& frame, const double* low, const double* high, F&& f) {
    std::array<int32_t, GridFrame::kMaxAxes> from{}, to{};
    for (size_t k = 0; k < frame.axes; ++k) {
        from[k] = frame.cellAlong(k, low[k]);
        to[k] = frame.cellAlong(k, high[k]);
    }
    const int64_t nx = frame.cells[0], nxy = nx * frame.cells[1];
    for (int32_t z = from[2]; z <= to[2]; ++z)
        for (int32_t y = from[1]; y <= to[1]; ++y)
            for (int32_t x = from[0]; x <= to[0]; ++x) f(static_cast<size_t>(x + y * nx + z * nxy));
}

// The float at or below x; -inf below floats.
float roundedDown(double x) {
    if (!(x >= -static_cast<double>(std::numeric_limits<float>::max()))) return -std::numeric_limits<float>::infinity();
    if (!(x <= static_cast<double>(std::numeric_limits<float>::max()))) return std::numeric_limits<float>::max();
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// The float at or above x (x not negative); +inf beyond floats.
float roundedUp(double x) {
    if (!(x <= static_cast<double>(std::numeric_limits<float>::max()))) return std::numeric_limits<float>::infinity();
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

}  // namespace

Engine::Engine(const MeshView& mesh, EngineParts parts, int threads)
    : dim_(std::max(mesh.dim, 0)),
      numPoints_(std::max(mesh.numPoints, 0)),
      numSimplices_(std::max(mesh.numSimplices, 0)),
      tolerance_(exact::baryTolerance(dim_)),
      axes_(std::min<size_t>(static_cast<size_t>(dim_), GridFrame::kMaxAxes)),
      parts_(parts),
      points_(mesh.points, mesh.points + static_cast<ptrdiff_t>(numPoints_) * dim_),
      frame_(axes_),
      tree_(mesh, parts.vertices ? namedVertices(mesh) : std::vector<int32_t>{}) {
    if (parts.simplices) prepareSimplices(mesh, threads);
}

void Engine::prepareSimplices(const MeshView& mesh, int threads) {
    const auto width = static_cast<size_t>(dim_) + 1;
    const auto n = static_cast<size_t>(numSimplices_);
    corners_.assign(n * width, -1);
    std::vector<double> boxes(n * 2 * axes_, 0.0);  // low then high, axes_ each, per simplex
    std::vector<char> usable(n, 0);
    parallel::forRanges(numSimplices_, threads, [&](int64_t begin, int64_t end, int) {
        for (auto s = static_cast<int32_t>(begin); s < end; ++s) {
            double* low = boxes.data() + static_cast<size_t>(s) * 2 * axes_;
            if (!simplexBox(mesh, s, axes_, low, low + axes_)) continue;
            for (size_t c = 0; c < width; ++c)
                corners_[static_cast<size_t>(s) * width + c] = vertexOf(mesh, s, static_cast<int32_t>(c));
            usable[static_cast<size_t>(s)] = 1;
        }
    });
    std::vector<int32_t> chosen;  // the simplices that can be chosen, ascending
    for (int32_t s = 0; s < numSimplices_; ++s) {
        if (!usable[static_cast<size_t>(s)]) continue;
        const double* low = boxes.data() + static_cast<size_t>(s) * 2 * axes_;
        for (size_t k = 0; k < axes_; ++k) frame_.include(k, low[k], low[axes_ + k]);
        chosen.push_back(s);
    }
    if (chosen.empty()) return;
    keepBoxesAndShapes(boxes, chosen, threads);

    frame_.shape((dim_ >= 3 ? kCellsPerTetrahedron : kCellsPerSimplex) * static_cast<double>(chosen.size()));
    auto lowOf = [&](int32_t s) { return boxes.data() + static_cast<size_t>(s) * 2 * axes_; };
    const auto count = static_cast<int64_t>(chosen.size());
    auto entries = [&] {
        std::vector<int64_t> part(static_cast<size_t>(parallel::threadsFor(count, threads)), 0);
        parallel::forRanges(count, threads, [&](int64_t begin, int64_t end, int t) {
            int64_t sum = 0;
            for (int64_t i = begin; i < end; ++i) {
                const int32_t s = chosen[static_cast<size_t>(i)];
                sum += cellsMet(frame_, lowOf(s), lowOf(s) + axes_);
            }
            part[static_cast<size_t>(t)] = sum;
        });
        int64_t total = 0;
        for (const int64_t p : part) total += p;
        return total;
    };
    const int64_t bound = kMaxEntriesPerSimplex * static_cast<int64_t>(chosen.size());
    int64_t total = entries();
    while ((total > bound || total > int64_t{std::numeric_limits<uint32_t>::max()}) && frame_.cellCount() > 1) {
        frame_.coarsen();
        total = entries();
    }
    // The lists: counted and filled in ranges of the simplices on threads,
    // each list then sorted, so that it is in ascending order whatever the
    // threads did first.
    starts_.assign(static_cast<size_t>(frame_.cellCount()) + 1, 0);
    parallel::forRanges(count, threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i) {
            const int32_t s = chosen[static_cast<size_t>(i)];
            forCellsMet(frame_, lowOf(s), lowOf(s) + axes_, [&](size_t c) {
                std::atomic_ref<uint32_t>(starts_[c + 1]).fetch_add(1, std::memory_order_relaxed);
            });
        }
    });
    for (size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    cellSimplices_.resize(static_cast<size_t>(total));
    std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
    parallel::forRanges(count, threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i) {
            const int32_t s = chosen[static_cast<size_t>(i)];
            forCellsMet(frame_, lowOf(s), lowOf(s) + axes_, [&](size_t c) {
                const uint32_t at = std::atomic_ref<uint32_t>(next[c]).fetch_add(1, std::memory_order_relaxed);
                cellSimplices_[static_cast<size_t>(at)] = s;
            });
        }
    });
    const auto cells = static_cast<int64_t>(starts_.size()) - 1;
    parallel::forRanges(cells, threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t c = begin; c < end; ++c)
            std::sort(cellSimplices_.begin() + starts_[static_cast<size_t>(c)],
                      cellSimplices_.begin() + starts_[static_cast<size_t>(c) + 1]);
    });
}

// Each chosen simplex's box as its low corner (double) and its extent from
// there (float, rounded up: the box kept is never smaller), and where the
// simplex is well shaped its affine map to barycentric coordinates, so that
// most candidates are turned down without a solve.
void Engine::keepBoxesAndShapes(const std::vector<double>& boxes, const std::vector<int32_t>& chosen, int threads) {
    const auto n = static_cast<size_t>(numSimplices_);
    const bool mapped = dim_ <= static_cast<int32_t>(GridFrame::kMaxAxes);
    const size_t d = static_cast<size_t>(dim_);
    shapeWidth_ = 2 * axes_ + (mapped ? d * d + d : 0);
    shapes_.assign(n * shapeWidth_, std::numeric_limits<float>::quiet_NaN());
    parallel::forRanges(static_cast<int64_t>(chosen.size()), threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i) {
            const int32_t s = chosen[static_cast<size_t>(i)];
            const double* low = boxes.data() + static_cast<size_t>(s) * 2 * axes_;
            const double* high = low + axes_;
            float* keptLow = shapes_.data() + static_cast<size_t>(s) * shapeWidth_;
            float* shape = keptLow + axes_;
            double origin[GridFrame::kMaxAxes];
            for (size_t k = 0; k < axes_; ++k) {
                keptLow[k] = roundedDown(low[k]);
                origin[k] = static_cast<double>(keptLow[k]);
                // One float more than the rounded-up difference, which the
                // subtraction itself may have rounded down.
                shape[k] = std::nextafter(roundedUp(high[k] - origin[k]), std::numeric_limits<float>::infinity());
            }
            if (mapped) affineMap(s, origin, shape + axes_);
        }
    });
}

// The map lambda_1..d = M (q - low) + c of simplex s, with lambda_0 = 1 -
// sum, into out (M row-major, then c), as floats; left NaN (never used to
// turn a candidate down) unless the simplex is well enough shaped for the
// floats' rounding to stay far below kClearlyOutside. With the edge matrix E
// (columns v_j - v_0) of condition at most kMaxShapeCondition and vertex
// coordinates at most kMaxOffset times the simplex's extent h, the floats
// move a coordinate by less than 1e-4, and the module's solve of its
// (dim+1)-square system (condition below about 1e10) by less than 1e-5: a
// coordinate below -kClearlyOutside here is below the tolerance there.
void Engine::affineMap(int32_t s, const double* low, float* out) const {
    const auto d = static_cast<size_t>(dim_);
    const int32_t* corner = corners_.data() + static_cast<size_t>(s) * (d + 1);
    auto vertex = [&](size_t j) { return points_.data() + static_cast<size_t>(corner[j]) * d; };
    double e[3][3] = {}, m[3][3] = {};
    double h = 0.0, magnitude = 0.0;
    for (size_t i = 0; i < d; ++i) {
        magnitude = std::max(magnitude, std::fabs(vertex(0)[i]));
        for (size_t j = 0; j < d; ++j) {
            e[i][j] = vertex(j + 1)[i] - vertex(0)[i];
            h = std::max(h, std::fabs(e[i][j]));
            magnitude = std::max(magnitude, std::fabs(vertex(j + 1)[i]));
        }
    }
    if (!(h >= 1e-30 && h <= 1e30 && magnitude <= kMaxOffset * h)) return;
    // The inverse by Gauss-Jordan elimination with partial pivoting.
    double a[3][6] = {};
    for (size_t i = 0; i < d; ++i) {
        for (size_t j = 0; j < d; ++j) a[i][j] = e[i][j];
        a[i][d + i] = 1.0;
    }
    for (size_t j = 0; j < d; ++j) {
        size_t p = j;
        for (size_t i = j + 1; i < d; ++i)
            if (std::fabs(a[i][j]) > std::fabs(a[p][j])) p = i;
        if (a[p][j] == 0.0) return;
        std::swap(a[p], a[j]);
        const double pivot = a[j][j];
        for (size_t c = 0; c < 2 * d; ++c) a[j][c] /= pivot;
        for (size_t i = 0; i < d; ++i) {
            if (i == j) continue;
            const double f = a[i][j];
            for (size_t c = 0; c < 2 * d; ++c) a[i][c] -= f * a[j][c];
        }
    }
    double normE = 0.0, normM = 0.0;
    for (size_t i = 0; i < d; ++i) {
        double re = 0.0, rm = 0.0;
        for (size_t j = 0; j < d; ++j) {
            m[i][j] = a[i][d + j];
            re += std::fabs(e[i][j]);
            rm += std::fabs(m[i][j]);
        }
        normE = std::max(normE, re);
        normM = std::max(normM, rm);
    }
    if (!(normE * normM <= kMaxShapeCondition)) return;
    float kept[12];
    for (size_t i = 0; i < d; ++i) {
        double c = 0.0;
        for (size_t k = 0; k < d; ++k) {
            kept[i * d + k] = static_cast<float>(m[i][k]);
            c += m[i][k] * (low[k] - vertex(0)[k]);
        }
        kept[d * d + i] = static_cast<float>(c);
    }
    for (size_t i = 0; i < d * d + d; ++i)
        if (!std::isfinite(kept[i])) return;
    std::copy_n(kept, d * d + d, out);
}

bool Engine::inBox(int32_t s, const double* query) const {
    const float* low = shapes_.data() + static_cast<size_t>(s) * shapeWidth_;
    const float* extent = low + axes_;
    for (size_t k = 0; k < axes_; ++k) {
        const double x = query[k] - static_cast<double>(low[k]);
        if (!(x >= 0.0 && x <= static_cast<double>(extent[k]))) return false;
    }
    return true;
}

// Whether the affine map shows the query far outside simplex s (false when
// the simplex has none).
bool Engine::clearlyOutside(int32_t s, const double* query) const {
    if (shapeWidth_ == 2 * axes_) return false;
    const auto d = static_cast<size_t>(dim_);
    const float* low = shapes_.data() + static_cast<size_t>(s) * shapeWidth_;
    const float* m = low + 2 * axes_;
    const float* c = m + d * d;
    double diff[3];
    for (size_t k = 0; k < d; ++k) diff[k] = query[k] - static_cast<double>(low[k]);
    double sum = 0.0;
    for (size_t i = 0; i < d; ++i) {
        double lambda = static_cast<double>(c[i]);
        for (size_t k = 0; k < d; ++k) lambda += static_cast<double>(m[i * d + k]) * diff[k];
        if (lambda < -kClearlyOutside) return true;
        sum += lambda;
    }
    return 1.0 - sum < -kClearlyOutside;
}

// The module's system [1 ... 1; vertices] * lambda = [1; query], solved by
// the host's LU routine and accepted by the module's rule.
bool Engine::holds(int32_t s, const double* query, double* lambda) const {
    const auto n = static_cast<size_t>(dim_) + 1;
    const int32_t* corner = corners_.data() + static_cast<size_t>(s) * n;
    constexpr size_t kFixed = exact::lu::kFixedMax;
    std::array<double, kFixed * kFixed> fixedMatrix;
    std::array<double, kFixed> fixedRhs;
    std::vector<double> heapMatrix, heapRhs;
    double* matrix = fixedMatrix.data();
    double* rhs = fixedRhs.data();
    if (n > kFixed) {
        heapMatrix.resize(n * n);
        heapRhs.resize(n);
        matrix = heapMatrix.data();
        rhs = heapRhs.data();
    }
    for (size_t c = 0; c < n; ++c) {
        const double* p = points_.data() + static_cast<size_t>(corner[c]) * static_cast<size_t>(dim_);
        double* column = matrix + c * n;
        column[0] = 1.0;
        std::copy_n(p, dim_, column + 1);
    }
    rhs[0] = 1.0;
    std::copy_n(query, dim_, rhs + 1);
    switch (n) {
    case 1:
        exact::lu::solveSmall<1, false>(matrix, rhs, lambda);
        break;
    case 2:
        exact::lu::solveSmall<2, false>(matrix, rhs, lambda);
        break;
    case 3:
        exact::lu::solveSmall<3, false>(matrix, rhs, lambda);
        break;
    case 4:
        exact::lu::solveSmall<4, false>(matrix, rhs, lambda);
        break;
    default:
        std::copy_n(rhs, n, lambda);
        exact::lu::solveSystem(static_cast<int32_t>(n), matrix, lambda, 1);
    }
    return exact::coordinatesAccepted(lambda, static_cast<int32_t>(n), tolerance_);
}

int32_t Engine::locateOne(const double* query, double* lambda, double* scratch, int32_t hint) const {
    if (starts_.empty() || !finite(query, dim_) || !frame_.contains(query)) return -1;
    const size_t cell = frame_.cellOf(query);
    const int32_t* first = cellSimplices_.data() + starts_[cell];
    const int32_t* last = cellSimplices_.data() + starts_[cell + 1];
    // A hint that holds the query leaves only the lower-numbered candidates
    // to try: the lowest-numbered simplex that holds it is the answer either way.
    if (hint >= 0 && hint < numSimplices_ &&
        corners_[static_cast<size_t>(hint) * (static_cast<size_t>(dim_) + 1)] >= 0 && inBox(hint, query) &&
        !clearlyOutside(hint, query) && holds(hint, query, lambda))
        last = std::lower_bound(first, last, hint);
    else
        hint = -1;
    // The others solve into scratch, so that the hint's coordinates stay.
    const auto n = static_cast<size_t>(dim_) + 1;
    for (const int32_t* at = first; at < last; ++at) {
        const int32_t s = *at;
        if (inBox(s, query) && !clearlyOutside(s, query) && holds(s, query, scratch)) {
            std::copy_n(scratch, n, lambda);
            return s;
        }
    }
    return hint;
}

namespace {

bool cancelled(const std::atomic<bool>* cancel, int64_t q, int64_t begin) {
    return cancel && (q - begin) % Engine::kCancelStride == 0 && cancel->load(std::memory_order_relaxed);
}

}  // namespace

bool Engine::locate(const QueryView& queries, int64_t* simplex, double* coords, const int64_t* hint, int threads,
                    const std::atomic<bool>* cancel) const {
    if (!parts_.simplices) throw std::logic_error("Engine::locate: the engine was made without its cells");
    const auto n = static_cast<size_t>(dim_) + 1;
    std::atomic<bool> stopped{false};
    parallel::forRanges(
        queries.count, threads,
        [&](int64_t begin, int64_t end, int) {
            std::vector<double> lambda(n), scratch(n);
            for (int64_t q = begin; q < end; ++q) {
                if (cancelled(cancel, q, begin)) {
                    stopped = true;
                    return;
                }
                const int64_t h = hint ? hint[q] : -1;
                const int32_t within = h >= 0 && h < numSimplices_ ? static_cast<int32_t>(h) : -1;
                const int32_t s = locateOne(queries.coords + q * dim_, lambda.data(), scratch.data(), within);
                simplex[q] = s;
                if (!coords) continue;
                double* out = coords + static_cast<size_t>(q) * n;
                if (s >= 0)
                    std::copy(lambda.begin(), lambda.end(), out);
                else
                    std::fill_n(out, n, std::numeric_limits<double>::quiet_NaN());
            }
        },
        kQueriesPerThread);
    return !stopped;
}

bool Engine::nearest(const QueryView& queries, int64_t* vertex, double* dist, int threads,
                     const std::atomic<bool>* cancel) const {
    if (!parts_.vertices) throw std::logic_error("Engine::nearest: the engine was made without its vertex tree");
    std::atomic<bool> stopped{false};
    parallel::forRanges(
        queries.count, threads,
        [&](int64_t begin, int64_t end, int) {
            for (int64_t q = begin; q < end; ++q) {
                if (cancelled(cancel, q, begin)) {
                    stopped = true;
                    return;
                }
                const double* query = queries.coords + q * dim_;
                Nearest found;
                if (finite(query, dim_)) found = tree_.nearestBelow(query, std::numeric_limits<double>::infinity());
                vertex[q] = found.vertex;
                if (dist)
                    dist[q] = found.vertex >= 0 ? found.squaredDistance : std::numeric_limits<double>::quiet_NaN();
            }
        },
        kQueriesPerThread);
    return !stopped;
}

size_t Engine::indexBytes() const noexcept {
    return shapes_.size() * sizeof(float) + starts_.size() * sizeof(uint32_t) +
           cellSimplices_.size() * sizeof(int32_t) + tree_.bytes();
}

size_t Engine::meshBytes() const noexcept {
    return points_.size() * sizeof(double) + corners_.size() * sizeof(int32_t);
}

}  // namespace halbrin::engine
