// engine.cpp: building the cells, boxes and vertex tree of a prepared mesh,
// and the two searches over them.
//
// The cells: a uniform grid over the union of the simplices' boxes with
// about kCellsPerSimplex cells per simplex that can be chosen. A simplex is
// listed in every cell its box meets where its affine map does not put the
// whole cell clearly outside it, simplices in ascending order within a cell,
// so the first candidate of a query's cell that holds it is the
// lowest-numbered of all. A mesh whose simplices meet many cells each (long
// thin simplices, simplices piled on one another) gets a coarser grid, a
// little coarser each round until the lists hold at most
// kMaxEntriesPerSimplex entries per simplex.
#include "engine/engine.h"

#include "engine/simplex_box.h"
#include "exact/lu.h"
#include "exact/tolerance.h"
#include "parallel/parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace halbrin::engine {
namespace {

constexpr double kCellsPerSimplex = 1.5;
// Tetrahedra's boxes are larger beside their volume: on a grid of one cell
// per tetrahedron a Delaunay tetrahedron meets about 23 cells, far more than
// the lists may hold. At a fifth of a cell per tetrahedron the lists of a
// Delaunay mesh came a little over their bound, and one round of making the
// grid coarser (0.7) brought them under it; starting there saves that round.
constexpr double kCellsPerTetrahedron = 0.14;
constexpr int64_t kMaxEntriesPerSimplex = 16;
// A tetrahedron's row is larger (72 bytes to a triangle's 40): fewer entries
// keep its index within about 120 bytes.
constexpr int64_t kMaxEntriesPerTetrahedron = 9;
// A query costs a few hundred nanoseconds; starting threads for a batch of a
// thousand made it slower, as measured on a shared machine: a thread gets
// at least this many queries.
constexpr int64_t kQueriesPerThread = 2048;
// A pass of the preparation costs a hundred nanoseconds or more a simplex
// (most of it waiting on memory): a mesh of a few tens of thousands of
// simplices already pays for every core.
constexpr int64_t kSimplicesPerThread = 2048;

bool finite(const double* x, int32_t dim) {
    return std::all_of(x, x + dim, [](double v) { return std::isfinite(v); });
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

// The items 0 .. count-1 in the order of their cells (cellOf(i), below
// cells), those of one cell in ascending order. Each thread takes a range of
// the cells and picks its items out of all of them, so the order is the same
// for any number of threads.
template <typename CellOf>
pages::PageVector<int32_t> orderByCell(int64_t count, int64_t cells, CellOf&& cellOf, int threads) {
    pages::PageVector<uint32_t> cell(static_cast<size_t>(count));
    parallel::forRanges(count, threads, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i) cell[static_cast<size_t>(i)] = cellOf(i);
    });
    const int ranges = parallel::threadsFor(count, threads);
    std::vector<std::vector<uint32_t>> next(static_cast<size_t>(ranges));
    std::vector<int64_t> taken(static_cast<size_t>(ranges) + 1, 0);
    auto cellsOf = [&](int t) {
        return std::pair{static_cast<uint32_t>(parallel::rangeStart(cells, t, ranges)),
                         static_cast<uint32_t>(parallel::rangeStart(cells, t + 1, ranges))};
    };
    parallel::forRanges(
        ranges, ranges,
        [&](int64_t t, int64_t, int) {
            const auto [from, to] = cellsOf(static_cast<int>(t));
            std::vector<uint32_t>& at = next[static_cast<size_t>(t)];
            at.assign(to - from + 1, 0);
            for (const uint32_t c : cell)
                if (c >= from && c < to) ++at[c - from + 1];
            for (size_t k = 1; k < at.size(); ++k) at[k] += at[k - 1];
            taken[static_cast<size_t>(t) + 1] = at.back();
        },
        1);
    for (size_t t = 1; t < taken.size(); ++t) taken[t] += taken[t - 1];
    pages::PageVector<int32_t> order(static_cast<size_t>(taken.back()));
    parallel::forRanges(
        ranges, ranges,
        [&](int64_t t, int64_t, int) {
            const auto [from, to] = cellsOf(static_cast<int>(t));
            std::vector<uint32_t>& at = next[static_cast<size_t>(t)];
            int32_t* out = order.data() + taken[static_cast<size_t>(t)];
            for (size_t i = 0; i < cell.size(); ++i)
                if (cell[i] >= from && cell[i] < to) out[at[cell[i] - from]++] = static_cast<int32_t>(i);
        },
        1);
    return order;
}

}  // namespace

Engine::Engine(const MeshView& mesh, EngineParts parts, int threads)
    : dim_(std::max(mesh.dim, 0)),
      numPoints_(std::max(mesh.numPoints, 0)),
      numSimplices_(std::max(mesh.numSimplices, 0)),
      tolerance_(exact::baryTolerance(dim_)),
      axes_(std::min<size_t>(static_cast<size_t>(dim_), GridFrame::kMaxAxes)),
      parts_(parts),
      frame_(axes_),
      tree_(mesh, parts.vertices ? namedVertices(mesh, threads) : std::vector<int32_t>{}, threads) {
    if (parts.simplices) prepareSimplices(mesh, threads);
}

// The steps, each on threads with the same result for any number of them:
// every simplex's widened box; the frame over those that can be chosen and
// its cells; the rows, in the order of the cell of their box's low corner,
// and the vertices in the order of their cells; each row's corners, box and
// affine map; and each cell's list, made by threads that each own a slab of
// the cells and go through the simplices in ascending order.
void Engine::prepareSimplices(const MeshView& mesh, int threads) {
    const auto width = static_cast<size_t>(dim_) + 1;
    const auto n = static_cast<size_t>(numSimplices_);
    const size_t a = axes_;
    pages::PageVector<double> boxes(n * 2 * a);  // low then high, axes_ each, per simplex
    pages::PageVector<char> usable(n);
    {
        const int ranges = parallel::threadsFor(numSimplices_, threads, kSimplicesPerThread);
        std::vector<GridFrame> part(static_cast<size_t>(ranges), GridFrame(a));
        parallel::forRanges(
            numSimplices_, threads,
            [&](int64_t begin, int64_t end, int t) {
                GridFrame& f = part[static_cast<size_t>(t)];
                for (auto s = static_cast<int32_t>(begin); s < end; ++s) {
                    double* low = boxes.data() + static_cast<size_t>(s) * 2 * a;
                    usable[static_cast<size_t>(s)] = simplexBox(mesh, s, a, low, low + a);
                    if (!usable[static_cast<size_t>(s)]) continue;
                    for (size_t k = 0; k < a; ++k) f.include(k, low[k], low[a + k]);
                }
            },
            kSimplicesPerThread);
        for (const GridFrame& f : part)
            for (size_t k = 0; k < a; ++k) frame_.include(k, f.low[k], f.high[k]);
    }
    std::vector<int32_t> chosen;  // the simplices that can be chosen, ascending
    for (int32_t s = 0; s < numSimplices_; ++s)
        if (usable[static_cast<size_t>(s)]) chosen.push_back(s);
    if (chosen.empty()) return;
    const auto count = static_cast<int64_t>(chosen.size());
    auto lowOf = [&](int64_t i) { return boxes.data() + static_cast<size_t>(chosen[static_cast<size_t>(i)]) * 2 * a; };

    double target = (dim_ >= 3 ? kCellsPerTetrahedron : kCellsPerSimplex) * static_cast<double>(count);
    frame_.shape(target);
    int64_t cells = frame_.cellCount();
    std::array<int64_t, 3> stride{};
    // The cells each chosen simplex's box meets, from and to along each axis.
    pages::PageVector<int32_t> span(static_cast<size_t>(count) * 2 * a);
    auto spanBoxes = [&] {
        cells = frame_.cellCount();
        stride = {1, frame_.cells[0], int64_t{frame_.cells[0]} * frame_.cells[1]};
        parallel::forRanges(
            count, threads,
            [&](int64_t begin, int64_t end, int) {
                for (int64_t i = begin; i < end; ++i) {
                    int32_t* at = span.data() + static_cast<size_t>(i) * 2 * a;
                    for (size_t k = 0; k < a; ++k) {
                        at[k] = frame_.cellAlong(k, lowOf(i)[k]);
                        at[a + k] = frame_.cellAlong(k, lowOf(i)[a + k]);
                    }
                }
            },
            kSimplicesPerThread);
    };
    spanBoxes();
    auto cellAt = [&](const int32_t* at) {
        int64_t c = 0;
        for (size_t k = 0; k < a; ++k) c += at[k] * stride[k];
        return static_cast<uint32_t>(c);
    };

    // The rows, and each simplex's row (-1 for none) while the lists are made.
    const pages::PageVector<int32_t> rows = orderByCell(
        count, cells, [&](int64_t i) { return cellAt(span.data() + static_cast<size_t>(i) * 2 * a); }, threads);
    pages::PageVector<int32_t> rowOf(static_cast<size_t>(count));
    numbers_.resize(rows.size());
    parallel::forRanges(
        count, threads,
        [&](int64_t begin, int64_t end, int) {
            for (auto r = static_cast<size_t>(begin); r < static_cast<size_t>(end); ++r) {
                numbers_[r] = chosen[static_cast<size_t>(rows[r])];
                rowOf[static_cast<size_t>(rows[r])] = static_cast<int32_t>(r);
            }
        },
        kSimplicesPerThread);

    // The vertices in the order of their cells; those with a coordinate that
    // is not finite go with the first cell (no chosen simplex names them).
    const pages::PageVector<int32_t> vertices = orderByCell(
        numPoints_, cells,
        [&](int64_t v) {
            const double* p = mesh.points + v * dim_;
            uint32_t c = 0;
            for (size_t k = 0; k < a; ++k) c += static_cast<uint32_t>(frame_.cellAlong(k, p[k]) * stride[k]);
            return c;
        },
        threads);
    pages::PageVector<int32_t> position(static_cast<size_t>(numPoints_));
    points_.resize(static_cast<size_t>(numPoints_) * static_cast<size_t>(dim_));
    parallel::forRanges(
        numPoints_, threads,
        [&](int64_t begin, int64_t end, int) {
            for (int64_t j = begin; j < end; ++j) {
                const int32_t v = vertices[static_cast<size_t>(j)];
                position[static_cast<size_t>(v)] = static_cast<int32_t>(j);
                std::copy_n(mesh.points + static_cast<int64_t>(v) * dim_, dim_,
                            points_.data() + static_cast<size_t>(j) * static_cast<size_t>(dim_));
            }
        },
        kSimplicesPerThread);

    // Each row's corners, its box as its low corner and its extent from
    // there (floats, the low corner rounded down and the extent up: the box
    // kept is never smaller), and where the simplex is well shaped its affine
    // map to barycentric coordinates, so that most candidates are turned down
    // without a solve.
    const bool mapped = dim_ <= static_cast<int32_t>(GridFrame::kMaxAxes);
    const auto d = static_cast<size_t>(dim_);
    shapeWidth_ = 2 * a + (mapped ? d * d + d : 0);
    corners_.resize(rows.size() * width);
    shapes_.resize(rows.size() * shapeWidth_);
    parallel::forRanges(
        count, threads,
        [&](int64_t begin, int64_t end, int) {
            for (int64_t r = begin; r < end; ++r) {
                const int32_t s = numbers_[static_cast<size_t>(r)];
                for (size_t c = 0; c < width; ++c)
                    corners_[static_cast<size_t>(r) * width + c] =
                        position[static_cast<size_t>(vertexOf(mesh, s, static_cast<int32_t>(c)))];
                const double* low = boxes.data() + static_cast<size_t>(s) * 2 * a;
                const double* high = low + a;
                float* keptLow = shapes_.data() + static_cast<size_t>(r) * shapeWidth_;
                float* extent = keptLow + a;
                double origin[GridFrame::kMaxAxes];
                for (size_t k = 0; k < a; ++k) {
                    keptLow[k] = roundedDown(low[k]);
                    origin[k] = static_cast<double>(keptLow[k]);
                    // One float more than the rounded-up difference, which the
                    // subtraction itself may have rounded down.
                    extent[k] = std::nextafter(roundedUp(high[k] - origin[k]), std::numeric_limits<float>::infinity());
                }
                if (!mapped) continue;
                std::fill_n(extent + a, d * d + d, std::numeric_limits<float>::quiet_NaN());
                affineMap(static_cast<int32_t>(r), origin, extent + a);
            }
        },
        kSimplicesPerThread);

    // Of the cells its box meets, those where each simplex can hold a query:
    // a cell over which its affine map keeps a coordinate below
    // -kClearlyOutside holds none it accepts (a long thin simplex crosses
    // few of the cells of its box). kept[i]: a bit per cell of the box, x
    // fastest; all set for a box of more than 64 cells or a simplex without
    // a map. The grid is made coarser while the lists would be too long.
    pages::PageVector<uint64_t> kept(static_cast<size_t>(count));
    auto keep = [&] {
        std::vector<int64_t> part(static_cast<size_t>(parallel::threadsFor(count, threads, kSimplicesPerThread)), 0);
        parallel::forRanges(
            count, threads,
            [&](int64_t begin, int64_t end, int t) {
                int64_t sum = 0;
                for (int64_t i = begin; i < end; ++i) {
                    const int32_t* at = span.data() + static_cast<size_t>(i) * 2 * a;
                    std::array<int32_t, GridFrame::kMaxAxes> lo{}, hi{};
                    int64_t met = 1;
                    for (size_t k = 0; k < a; ++k) {
                        lo[k] = at[k];
                        hi[k] = at[a + k];
                        met *= hi[k] - lo[k] + 1;
                    }
                    const CellBounds bounds =
                        met <= 64 ? cellBounds(rowOf[static_cast<size_t>(i)], false) : CellBounds{};
                    uint64_t bits = ~uint64_t{0};
                    if (bounds.kept) {
                        bits = 0;
                        int bit = 0;
                        for (int32_t z = lo[2]; z <= hi[2]; ++z)
                            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                                for (int32_t x = lo[0]; x <= hi[0]; ++x, ++bit)
                                    if (bounds.mayHold({x, y, z}, static_cast<size_t>(dim_)))
                                        bits |= uint64_t{1} << bit;
                        sum += std::popcount(bits);
                    } else {
                        sum += met;
                    }
                    kept[static_cast<size_t>(i)] = bits;
                }
                part[static_cast<size_t>(t)] = sum;
            },
            kSimplicesPerThread);
        int64_t sum = 0;
        for (const int64_t p : part) sum += p;
        return sum;
    };
    const int64_t bound = (dim_ >= 3 ? kMaxEntriesPerTetrahedron : kMaxEntriesPerSimplex) * count;
    int64_t total = keep();
    while ((total > bound || total > int64_t{std::numeric_limits<uint32_t>::max()}) && frame_.cellCount() > 1) {
        // A little coarser each round: halving every axis at once would
        // lengthen the lists by up to 2^axes.
        target = std::min(target, static_cast<double>(frame_.cellCount())) * 0.7;
        frame_.shape(target);
        spanBoxes();
        total = keep();
    }

    // The lists: each thread owns a slab of cells along the last axis and
    // goes through the simplices in ascending order, counting, then filling.
    const size_t last = a - 1;
    const int32_t layers = frame_.cells[last];
    const int slabs = std::clamp(parallel::threadsFor(total, threads), 1, layers);
    auto layersOf = [&](int t) {
        return std::pair{static_cast<int32_t>(parallel::rangeStart(layers, t, slabs)),
                         static_cast<int32_t>(parallel::rangeStart(layers, t + 1, slabs))};
    };
    // Calls f(cell, (x, y, z)) for each cell of the layers [z0, z1) where
    // simplex i is kept.
    auto forCellsIn = [&](int32_t z0, int32_t z1, int64_t i, auto&& f) {
        const int32_t* at = span.data() + static_cast<size_t>(i) * 2 * a;
        const int32_t from = std::max(at[last], z0), to = std::min(at[a + last], z1 - 1);
        if (from > to) return;
        std::array<int32_t, GridFrame::kMaxAxes> lo{}, hi{};
        for (size_t k = 0; k < a; ++k) {
            lo[k] = at[k];
            hi[k] = at[a + k];
        }
        const std::array<int32_t, GridFrame::kMaxAxes> box = lo;
        const int32_t nx = hi[0] - lo[0] + 1, nxy = nx * (hi[1] - lo[1] + 1);
        const uint64_t bits = kept[static_cast<size_t>(i)];
        lo[last] = from;
        hi[last] = to;
        for (int32_t z = lo[2]; z <= hi[2]; ++z)
            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                    const int64_t bit = (x - box[0]) + (y - box[1]) * nx + (z - box[2]) * nxy;
                    if (bit < 64 && !(bits >> bit & 1)) continue;
                    f(static_cast<size_t>(x + y * stride[1] + z * stride[2]), std::array<int32_t, 3>{x, y, z});
                }
    };
    // The cells of slab t, [first, end).
    auto cellsOf = [&](int t) {
        const auto [z0, z1] = layersOf(t);
        return std::pair{static_cast<size_t>(z0 * stride[last]), static_cast<size_t>(z1 * stride[last])};
    };
    starts_.resize(static_cast<size_t>(cells) + 1);
    starts_[0] = 0;
    parallel::forRanges(
        slabs, slabs,
        [&](int64_t t, int64_t, int) {
            const auto [first, end] = cellsOf(static_cast<int>(t));
            const auto [z0, z1] = layersOf(static_cast<int>(t));
            std::fill(starts_.begin() + static_cast<ptrdiff_t>(first) + 1,
                      starts_.begin() + static_cast<ptrdiff_t>(end) + 1, 0u);
            for (int64_t i = 0; i < count; ++i)
                forCellsIn(z0, z1, i, [&](size_t c, const std::array<int32_t, 3>&) { ++starts_[c + 1]; });
        },
        1);
    for (size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    // Each entry: its row, and above it the half cells where it may hold a
    // query, when the rows leave room for them.
    const bool halvesKept = parts_.halves && count <= int64_t{1} << kRowBits;
    rowMask_ = halvesKept ? (uint32_t{1} << kRowBits) - 1 : ~uint32_t{0};
    cellRows_.resize(static_cast<size_t>(total));
    pages::PageVector<uint32_t> next(static_cast<size_t>(cells));
    parallel::forRanges(
        slabs, slabs,
        [&](int64_t t, int64_t, int) {
            const auto [first, end] = cellsOf(static_cast<int>(t));
            const auto [z0, z1] = layersOf(static_cast<int>(t));
            std::copy(starts_.begin() + static_cast<ptrdiff_t>(first), starts_.begin() + static_cast<ptrdiff_t>(end),
                      next.begin() + static_cast<ptrdiff_t>(first));
            for (int64_t i = 0; i < count; ++i) {
                // Most simplices lie in other slabs: passed over before
                // anything is made for them.
                const int32_t* spanned = span.data() + static_cast<size_t>(i) * 2 * a;
                if (spanned[a + last] < z0 || spanned[last] >= z1) continue;
                const int32_t row = rowOf[static_cast<size_t>(i)];
                std::optional<CellBounds> halves;  // made for the simplices this slab lists
                forCellsIn(z0, z1, i, [&](size_t c, const std::array<int32_t, 3>& at) {
                    if (!halves) halves = halvesKept ? cellBounds(row, true) : CellBounds{};
                    const uint32_t held = halves->kept ? halvesHeld(*halves, at) : 0xffu;
                    cellRows_[next[c]++] = static_cast<uint32_t>(row) | (halvesKept ? held << kRowBits : 0u);
                });
            }
        },
        1);
}

// The map lambda_1..d = M (q - low) + c of the simplex of row, with
// lambda_0 = 1 - sum, into out (M row-major, then c), as floats; left NaN
// (never used to turn a candidate down) unless the simplex is well enough
// shaped for the floats' rounding to stay far below kClearlyOutside. With the
// edge matrix E (columns v_j - v_0) of condition at most kMaxShapeCondition
// and vertex coordinates at most kMaxOffset times the simplex's extent h, the
// floats move a coordinate by less than 1e-4, and the module's solve of its
// (dim+1)-square system (condition below about 1e10) by less than 1e-5: a
// coordinate below -kClearlyOutside here is below the tolerance there. M is
// E's inverse by its cofactors, whose rounding at that condition is far
// below the floats'.
void Engine::affineMap(int32_t row, const double* low, float* out) const {
    const auto d = static_cast<size_t>(dim_);
    const int32_t* corner = corners_.data() + static_cast<size_t>(row) * (d + 1);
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
    // Scaled by 1/h first, so that the determinant neither overflows nor
    // underflows.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j) e[i][j] /= h;
    double det = 0.0;
    switch (d) {
    case 1:
        det = e[0][0];
        m[0][0] = 1.0;
        break;
    case 2:
        det = e[0][0] * e[1][1] - e[0][1] * e[1][0];
        m[0][0] = e[1][1];
        m[0][1] = -e[0][1];
        m[1][0] = -e[1][0];
        m[1][1] = e[0][0];
        break;
    default:
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j) {
                // The cofactor of e[j][i], which is m[i][j] times det.
                const size_t r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                m[i][j] = e[r0][c0] * e[r1][c1] - e[r0][c1] * e[r1][c0];
            }
        det = e[0][0] * m[0][0] + e[0][1] * m[1][0] + e[0][2] * m[2][0];
    }
    if (!(std::fabs(det) > 0.0)) return;
    double normE = 0.0, normM = 0.0;
    for (size_t i = 0; i < d; ++i) {
        double re = 0.0, rm = 0.0;
        for (size_t j = 0; j < d; ++j) {
            m[i][j] /= det * h;
            re += std::fabs(e[i][j]) * h;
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

namespace {

// f(std::integral_constant<size_t, dim>()) for dim from 1 to 3: code for a
// fixed dimension, whose loops unroll.
template <typename F>
auto byDimension(int32_t dim, F&& f) {
    switch (dim) {
    case 1:
        return f(std::integral_constant<size_t, 1>());
    case 2:
        return f(std::integral_constant<size_t, 2>());
    default:
        return f(std::integral_constant<size_t, 3>());
    }
}

}  // namespace

bool Engine::inBox(int32_t row, const double* query) const {
    const float* low = shapes_.data() + static_cast<size_t>(row) * shapeWidth_;
    const float* extent = low + axes_;
    for (size_t k = 0; k < axes_; ++k) {
        const double x = query[k] - static_cast<double>(low[k]);
        if (!(x >= 0.0 && x <= static_cast<double>(extent[k]))) return false;
    }
    return true;
}

Engine::Verdict Engine::mapSays(int32_t row, const double* query) const {
    if (shapeWidth_ == 2 * axes_) return Verdict::unsure;  // no maps beyond three dimensions
    double coordinate[4];
    if (!byDimension(dim_, [&](auto d) { return mapCoordinates<decltype(d)::value>(row, query, coordinate); }))
        return Verdict::unsure;
    const double least = *std::min_element(coordinate, coordinate + dim_ + 1);
    if (least < -kClearlyOutside) return Verdict::outside;
    return least > kClearlyOutside ? Verdict::inside : Verdict::unsure;
}

// The affine map's largest value of each coordinate over a cell's box, as
// base + step . (x, y, z) for the cell (x, y, z): the grid's cells are
// uniform, so the bound is affine in the cell's numbers. Each box is widened
// by a millionth of its side and by the rounding of cellAlong, so that every
// query the grid puts in a cell lies in it. lambda_0 = 1 - sum is bounded by
// one minus the sum of the other coordinates' least values.
CellBounds Engine::cellBounds(int32_t row, bool halves) const {
    CellBounds b;
    if (shapeWidth_ == 2 * axes_) return b;  // no maps kept beyond three dimensions
    const auto d = static_cast<size_t>(dim_);
    const float* low = shapes_.data() + static_cast<size_t>(row) * shapeWidth_;
    const float* m = low + 2 * axes_;
    const float* c = m + d * d;
    if (std::isnan(m[0])) return b;
    b.kept = true;
    double side[3] = {}, from[3] = {}, to[3] = {};
    for (size_t k = 0; k < d; ++k) {
        const double extent = frame_.high[k] - frame_.low[k];
        side[k] = frame_.cells[k] > 1 ? 1.0 / frame_.scale[k] / (halves ? 2.0 : 1.0) : extent;
        const double widen =
            1e-6 * side[k] + 8 * std::numeric_limits<double>::epsilon() *
                                 (std::max(std::fabs(frame_.low[k]), std::fabs(frame_.high[k])) + extent);
        from[k] = frame_.low[k] - static_cast<double>(low[k]) - widen;
        to[k] = frame_.low[k] - static_cast<double>(low[k]) + side[k] + widen;
    }
    b.base[0] = 1.0;
    for (size_t i = 0; i < d; ++i) {
        double most = static_cast<double>(c[i]), least = most;
        for (size_t k = 0; k < d; ++k) {
            const double mik = static_cast<double>(m[i * d + k]);
            most += std::max(mik * from[k], mik * to[k]);
            least += std::min(mik * from[k], mik * to[k]);
            b.step[i + 1][k] = mik * side[k];
            b.step[0][k] -= mik * side[k];
        }
        b.base[i + 1] = most;
        b.base[0] -= least;
    }
    return b;
}

uint32_t Engine::halvesHeld(const CellBounds& halves, std::array<int32_t, GridFrame::kMaxAxes> cell) const {
    uint32_t held = 0;
    for (uint32_t h = 0; h < (1u << axes_); ++h) {
        std::array<int32_t, GridFrame::kMaxAxes> half{};
        for (size_t k = 0; k < axes_; ++k)
            half[k] = frame_.cells[k] > 1 ? 2 * cell[k] + static_cast<int32_t>(h >> k & 1) : 0;
        if (halves.mayHold(half, static_cast<size_t>(dim_))) held |= 1u << h;
    }
    return held;
}

// The module's system [1 ... 1; vertices] * lambda = [1; query], solved by
// the host's LU routine and accepted by the module's rule. In one to three
// dimensions (D) the system is filled on the stack without calls.
template <size_t D>
bool Engine::holdsIn(int32_t row, const double* query, double* lambda) const {
    constexpr size_t n = D + 1;
    const int32_t* corner = corners_.data() + static_cast<size_t>(row) * n;
    double matrix[n * n], rhs[n];
    for (size_t c = 0; c < n; ++c) {
        const double* p = points_.data() + static_cast<size_t>(corner[c]) * D;
        matrix[c * n] = 1.0;
        for (size_t k = 0; k < D; ++k) matrix[c * n + k + 1] = p[k];
    }
    rhs[0] = 1.0;
    for (size_t k = 0; k < D; ++k) rhs[k + 1] = query[k];
    exact::lu::solveOne<false>(static_cast<int32_t>(n), matrix, rhs, lambda);
    return exact::coordinatesAccepted(lambda, static_cast<int32_t>(n), tolerance_);
}

bool Engine::holds(int32_t row, const double* query, double* lambda) const {
    if (dim_ >= 1 && dim_ <= 3)
        return byDimension(dim_, [&](auto d) { return holdsIn<decltype(d)::value>(row, query, lambda); });
    const size_t n = static_cast<size_t>(std::max(dim_, 0)) + 1;
    const int32_t* corner = corners_.data() + static_cast<size_t>(row) * n;
    std::vector<double> matrix(n * n), rhs(n);
    for (size_t c = 0; c < n; ++c) {
        const double* p = points_.data() + static_cast<size_t>(corner[c]) * static_cast<size_t>(dim_);
        double* column = matrix.data() + c * n;
        column[0] = 1.0;
        std::copy_n(p, dim_, column + 1);
    }
    rhs[0] = 1.0;
    std::copy_n(query, dim_, rhs.data() + 1);
    exact::lu::solveOne<false>(static_cast<int32_t>(n), matrix.data(), rhs.data(), lambda);
    return exact::coordinatesAccepted(lambda, static_cast<int32_t>(n), tolerance_);
}

int32_t Engine::locateOne(const double* query, double* lambda, bool coordinates) const {
    if (starts_.empty() || !finite(query, dim_) || !frame_.contains(query)) return -1;
    const size_t cell = frame_.cellOf(query);
    const uint32_t want = entryBitFor(query);
    const uint32_t* last = cellRows_.data() + starts_[cell + 1];
    for (const uint32_t* at = cellRows_.data() + starts_[cell]; at < last; ++at) {
        if ((*at & want) != want) continue;
        const auto row = static_cast<int32_t>(*at & rowMask_);
        if (!inBox(row, query)) continue;
        const Verdict v = mapSays(row, query);
        if (v == Verdict::outside) continue;
        if ((v == Verdict::inside && !coordinates) || holds(row, query, lambda))
            return numbers_[static_cast<size_t>(row)];
    }
    return -1;
}

// ---- the walk of a hinted search ------------------------------------------
//
// A walk ends in a simplex only where the cells' search would end in it too.
// Where the map of a well-shaped simplex puts a query clearly inside (every
// coordinate above kClearlyOutside, so above 0.9e-3 exactly: the floats move
// a coordinate by less than 1e-4), the query lies in the simplex shrunk to
// coordinates of at least kShrunkTo. A lower-numbered simplex that the cells'
// search could take instead is listed with it in the query's cell and half,
// and either has a map, and then accepts only queries in it grown to
// coordinates of at least -kGrownTo (its solve is off by less than 1e-5, the
// tolerance is below 1e-7), or has none, and is then passed over unless its
// box holds the query. A row is alone when each such simplex of each of its
// cells has a box apart from its own or a grown simplex that a plane
// separates from its shrunk one; a query its map puts clearly inside is then
// the row's to take, as the cells' search would.
namespace {

constexpr double kShrunkTo = 0.8e-3;
constexpr double kGrownTo = 3e-5;
// A walk that has not arrived by then (a mesh folded on itself, a query far
// from its hint) leaves the query to the cells.
constexpr int kMostWalkSteps = 12;

double dot(const double* a, const double* b, size_t d) {
    double sum = 0.0;
    for (size_t k = 0; k < d; ++k) sum += a[k] * b[k];
    return sum;
}

void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The normals of the faces of region r: of the face without corner i, in
// 1-D the axis, in 2-D its edge turned a quarter, in 3-D the cross product
// of two of its edges.
void faceNormals(SimplexRegion& r, size_t d) {
    for (size_t i = 0; i <= d; ++i) {
        const size_t a = i == 0 ? 1 : 0, b = i <= 1 ? 2 : 1, c = i <= 2 ? 3 : 2;
        double u[3] = {}, w[3] = {};
        for (size_t k = 0; k < d; ++k) {
            u[k] = r.corner[b % (d + 1)][k] - r.corner[a][k];
            w[k] = r.corner[c % (d + 1)][k] - r.corner[a][k];
        }
        if (d == 1) {
            r.normal[i][0] = 1.0;
        } else if (d == 2) {
            r.normal[i][0] = -u[1];
            r.normal[i][1] = u[0];
        } else {
            cross(u, w, r.normal[i]);
        }
    }
    r.normals = true;
}

// The region of the simplex with corners v (d+1 of d coordinates) where
// every barycentric coordinate is at least t: corners (1 - (d+1) t) v_i +
// t sum(v), faces parallel to the simplex's own (their normals left for
// faceNormals).
SimplexRegion regionOf(const double* const* v, size_t d, double t) {
    SimplexRegion r;
    double sum[3] = {};
    for (size_t i = 0; i <= d; ++i)
        for (size_t k = 0; k < d; ++k) sum[k] += v[i][k];
    const double keep = 1.0 - static_cast<double>(d + 1) * t;
    for (size_t i = 0; i <= d; ++i)
        for (size_t k = 0; k < d; ++k) {
            r.corner[i][k] = keep * v[i][k] + t * sum[k];
            r.magnitude = std::max({r.magnitude, std::fabs(r.corner[i][k]), std::fabs(v[i][k])});
        }
    return r;
}

// Whether the plane normal to axis leaves the corners of p on one side and
// those of q on the other, with room for the rounding of their coordinates
// (of magnitude up to that of either: a few units in their last place).
bool splitBy(const double* axis, const SimplexRegion& p, const SimplexRegion& q, size_t d) {
    double size = 0.0;
    for (size_t k = 0; k < d; ++k) size += std::fabs(axis[k]);
    if (!(size > 0.0)) return false;
    const double room = 64 * std::numeric_limits<double>::epsilon() * size * std::max(p.magnitude, q.magnitude);
    double pLow = std::numeric_limits<double>::infinity(), pHigh = -pLow, qLow = pLow, qHigh = -pLow;
    for (size_t i = 0; i <= d; ++i) {
        const double a = dot(axis, p.corner[i], d), b = dot(axis, q.corner[i], d);
        pLow = std::min(pLow, a);
        pHigh = std::max(pHigh, a);
        qLow = std::min(qLow, b);
        qHigh = std::max(qHigh, b);
    }
    return pHigh + room < qLow || qHigh + room < pLow;
}

// Whether two regions of d <= 3 dimensions lie apart: some plane separates
// them. A face's normal of either or, in 3-D, the cross product of an edge
// of each is one whenever they are apart (they are convex polytopes).
bool apart(SimplexRegion& p, SimplexRegion& q, size_t d) {
    // Any plane that separates them will do: first the one across the line
    // between their centroids, which parts most simplices that touch
    // nothing in common.
    double between[3] = {};
    for (size_t i = 0; i <= d; ++i)
        for (size_t k = 0; k < d; ++k) between[k] += q.corner[i][k] - p.corner[i][k];
    if (splitBy(between, p, q, d)) return true;
    for (SimplexRegion* r : {&p, &q}) {
        if (!r->normals) faceNormals(*r, d);
        for (size_t i = 0; i <= d; ++i)
            if (splitBy(r->normal[i], p, q, d)) return true;
    }
    if (d < 3) return false;
    for (size_t i = 0; i <= d; ++i)
        for (size_t j = i + 1; j <= d; ++j)
            for (size_t k = 0; k <= d; ++k)
                for (size_t l = k + 1; l <= d; ++l) {
                    double e[3], f[3], axis[3];
                    for (size_t m = 0; m < 3; ++m) {
                        e[m] = p.corner[j][m] - p.corner[i][m];
                        f[m] = q.corner[l][m] - q.corner[k][m];
                    }
                    cross(e, f, axis);
                    if (splitBy(axis, p, q, d)) return true;
                }
    return false;
}

}  // namespace

const Engine::Walk& Engine::walkTables(int threads) const {
    std::call_once(walkBuilt_, [&] {
        buildWalk(threads);
        walkReady_.store(true, std::memory_order_release);
    });
    return walk_;
}

// The faces: each row's faces (its corners but one, sorted), gathered by
// their lowest corner; a face that two rows and no more have joins them.
// Then which rows are alone (aloneInCells), each on its own.
void Engine::buildWalk(int threads) const {
    const auto d = static_cast<size_t>(dim_);
    const size_t width = d + 1;
    const size_t rows = numbers_.size();
    walk_.rowOf.assign(static_cast<size_t>(numSimplices_), -1);
    for (size_t r = 0; r < rows; ++r) walk_.rowOf[static_cast<size_t>(numbers_[r])] = static_cast<int32_t>(r);
    walk_.across.assign(rows * width, -1);
    walk_.alone.assign(rows, 0);
    if (rows == 0 || shapeWidth_ == 2 * axes_) return;  // no maps, so no walk ends anywhere

    // Face f of row f / width leaves out corner f % width.
    using Face = std::array<int32_t, 3>;
    const size_t faces = rows * width;
    pages::PageVector<Face> key(faces);
    parallel::forRanges(
        static_cast<int64_t>(faces), threads,
        [&](int64_t begin, int64_t end, int) {
            for (auto f = static_cast<size_t>(begin); f < static_cast<size_t>(end); ++f) {
                Face face{-1, -1, -1};
                const int32_t* corner = corners_.data() + (f / width) * width;
                size_t k = 0;
                for (size_t c = 0; c < width; ++c)
                    if (c != f % width) face[k++] = corner[c];
                for (size_t i = 1; i < d; ++i)  // at most three: sorted by insertion
                    for (size_t j = i; j > 0 && face[j - 1] > face[j]; --j) std::swap(face[j - 1], face[j]);
                key[f] = face;
            }
        },
        kSimplicesPerThread);
    pages::PageVector<uint32_t> first(static_cast<size_t>(numPoints_) + 1, 0);
    for (size_t f = 0; f < faces; ++f) ++first[static_cast<size_t>(key[f][0]) + 1];
    for (size_t v = 1; v < first.size(); ++v) first[v] += first[v - 1];
    pages::PageVector<uint32_t> byLowest(faces);
    {
        pages::PageVector<uint32_t> next(first.begin(), first.end() - 1);
        for (size_t f = 0; f < faces; ++f) byLowest[next[static_cast<size_t>(key[f][0])]++] = static_cast<uint32_t>(f);
    }
    parallel::forRanges(
        numPoints_, threads,
        [&](int64_t begin, int64_t end, int) {
            for (auto v = static_cast<size_t>(begin); v < static_cast<size_t>(end); ++v) {
                uint32_t* bucket = byLowest.data() + first[v];
                uint32_t* bucketEnd = byLowest.data() + first[v + 1];
                std::sort(bucket, bucketEnd, [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
                for (uint32_t* run = bucket; run < bucketEnd;) {
                    uint32_t* next = run + 1;
                    while (next < bucketEnd && key[*next] == key[*run]) ++next;
                    if (next - run == 2) {
                        walk_.across[run[0]] = static_cast<int32_t>(run[1] / width);
                        walk_.across[run[1]] = static_cast<int32_t>(run[0] / width);
                    }
                    run = next;
                }
            }
        },
        kSimplicesPerThread);
    parallel::forRanges(
        static_cast<int64_t>(rows), threads,
        [&](int64_t begin, int64_t end, int) {
            std::vector<int32_t> lower;
            for (auto r = static_cast<int32_t>(begin); r < end; ++r)
                walk_.alone[static_cast<size_t>(r)] = aloneInCells(r, lower) ? 1 : 0;
        },
        kSimplicesPerThread);
}

namespace {

// rows, each once, ascending. They are rows of the cells about one simplex,
// and rows lie in the order of their cells: they span a narrow range, which
// a bit each marks faster than a sort (the sort for a range too wide).
void onceEach(std::vector<int32_t>& rows) {
    const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
    const int32_t from = *low;
    const auto span = static_cast<size_t>(*high - from) + 1;
    if (span > 64 * rows.size() + 4096) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        return;
    }
    thread_local std::vector<uint64_t> marks;
    marks.assign(span / 64 + 1, 0);
    for (const int32_t r : rows) marks[static_cast<size_t>(r - from) / 64] |= uint64_t{1} << ((r - from) % 64);
    rows.clear();
    for (size_t w = 0; w < marks.size(); ++w)
        for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1)
            rows.push_back(from + static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
}

}  // namespace

// Whether row is alone: the rows listed before it in its cells, in a half
// of the cell it may hold a query in too, gathered (once each) into lower;
// then each of them tested until one may accept a query row takes.
bool Engine::aloneInCells(int32_t row, std::vector<int32_t>& lower) const {
    const float* shape = shapes_.data() + static_cast<size_t>(row) * shapeWidth_;
    if (std::isnan(shape[2 * axes_])) return false;
    std::array<int32_t, GridFrame::kMaxAxes> from{}, to{};
    for (size_t k = 0; k < axes_; ++k) {
        from[k] = frame_.cellAlong(k, static_cast<double>(shape[k]));
        to[k] = frame_.cellAlong(k, static_cast<double>(shape[k]) + static_cast<double>(shape[axes_ + k]));
    }
    const uint32_t halves = ~rowMask_;
    lower.clear();
    for (int32_t z = from[2]; z <= to[2]; ++z)
        for (int32_t y = from[1]; y <= to[1]; ++y)
            for (int32_t x = from[0]; x <= to[0]; ++x) {
                const auto cell =
                    static_cast<size_t>(x) +
                    static_cast<size_t>(frame_.cells[0]) *
                        (static_cast<size_t>(y) + static_cast<size_t>(frame_.cells[1]) * static_cast<size_t>(z));
                const uint32_t* list = cellRows_.data() + starts_[cell];
                const uint32_t* last = cellRows_.data() + starts_[cell + 1];
                const uint32_t* own = list;
                while (own < last && static_cast<int32_t>(*own & rowMask_) != row) ++own;
                if (own == last) continue;  // not listed here
                for (const uint32_t* at = list; at < own; ++at)
                    if (halves == 0 || (*at & *own & halves) != 0)
                        lower.push_back(static_cast<int32_t>(*at & rowMask_));
            }
    if (lower.empty()) return true;
    onceEach(lower);
    SimplexRegion shrunk = regionAt(row, kShrunkTo);
    for (const int32_t other : lower)
        if (!clearOf(shape, shrunk, other)) return false;
    return true;
}

// Whether the kept boxes of two rows' shapes lie apart, with room for the
// rounding of their corners.
bool Engine::boxesApart(const float* a, const float* b) const {
    for (size_t k = 0; k < axes_; ++k) {
        const double aLow = static_cast<double>(a[k]), aHigh = aLow + static_cast<double>(a[axes_ + k]);
        const double bLow = static_cast<double>(b[k]), bHigh = bLow + static_cast<double>(b[axes_ + k]);
        const double room = 1e-9 * (std::fabs(aLow) + std::fabs(bLow) + aHigh - aLow + bHigh - bLow);
        if (aHigh + room < bLow || bHigh + room < aLow) return true;
    }
    return false;
}

// Row's simplex with every barycentric coordinate at least t.
SimplexRegion Engine::regionAt(int32_t row, double t) const {
    const auto d = static_cast<size_t>(dim_);
    const int32_t* corner = corners_.data() + static_cast<size_t>(row) * (d + 1);
    const double* v[4];
    for (size_t i = 0; i <= d; ++i) v[i] = points_.data() + static_cast<size_t>(corner[i]) * d;
    return regionOf(v, d, t);
}

// Whether no query a row's map puts clearly inside (the row's shape, and
// its simplex shrunk) can be accepted by the simplex of row lower.
bool Engine::clearOf(const float* shape, SimplexRegion& shrunk, int32_t lower) const {
    const float* other = shapes_.data() + static_cast<size_t>(lower) * shapeWidth_;
    if (boxesApart(shape, other)) return true;
    if (std::isnan(other[2 * axes_])) return false;
    SimplexRegion grown = regionAt(lower, -kGrownTo);
    return apart(shrunk, grown, static_cast<size_t>(dim_));
}

// The barycentric coordinates of query by the affine map of row, lambda_0
// first; false for a row without a map. D, 1 to 3, is the dimension.
template <size_t D>
bool Engine::mapCoordinates(int32_t row, const double* query, double* coordinate) const {
    const float* low = shapes_.data() + static_cast<size_t>(row) * shapeWidth_;
    const float* m = low + 2 * D;
    const float* c = m + D * D;
    if (std::isnan(m[0])) return false;
    double diff[D];
    for (size_t k = 0; k < D; ++k) diff[k] = query[k] - static_cast<double>(low[k]);
    double sum = 0.0;
    for (size_t i = 0; i < D; ++i) {
        double l = static_cast<double>(c[i]);
        for (size_t k = 0; k < D; ++k) l += static_cast<double>(m[i * D + k]) * diff[k];
        coordinate[i + 1] = l;
        sum += l;
    }
    coordinate[0] = 1.0 - sum;
    return true;
}

// Up to `steps` steps of a walk from row: true once it has ended, row then
// the row it ended in or -1 where it gave up (the cells must decide); false
// with row the next to step from.
template <size_t D>
bool Engine::walkIn(int32_t& row, const double* query, int steps) const {
    for (int step = 0; step < steps; ++step) {
        double coordinate[D + 1];
        if (!mapCoordinates<D>(row, query, coordinate)) {
            row = -1;
            return true;
        }
        size_t worst = 0;
        for (size_t i = 1; i <= D; ++i)
            if (coordinate[i] < coordinate[worst]) worst = i;
        if (coordinate[worst] > kClearlyOutside) {
            if (!walk_.alone[static_cast<size_t>(row)] || !inBox(row, query)) row = -1;
            return true;
        }
        // Near a face, or NaN: the cells decide.
        row = coordinate[worst] < -kClearlyOutside ? walk_.across[static_cast<size_t>(row) * (D + 1) + worst] : -1;
        if (row < 0) return true;
    }
    return false;
}

bool Engine::walk(int32_t& row, const double* query, int steps) const {
    if (dim_ >= 1 && dim_ <= 3)
        return byDimension(dim_, [&](auto d) { return walkIn<decltype(d)::value>(row, query, steps); });
    row = -1;  // no maps beyond three dimensions
    return true;
}

// The hint's row, then that row's map and neighbours, of queries a little
// further on.
void Engine::prefetchHinted(const int64_t* hint, int64_t q, int64_t end) const {
    constexpr int64_t kRowOf = 12, kRow = 6;
    if (q + kRowOf < end && hint[q + kRowOf] >= 0 && hint[q + kRowOf] < numSimplices_)
        __builtin_prefetch(walk_.rowOf.data() + hint[q + kRowOf]);
    if (q + kRow >= end) return;
    const int64_t h = hint[q + kRow];
    const int32_t row = h >= 0 && h < numSimplices_ ? walk_.rowOf[static_cast<size_t>(h)] : -1;
    if (row >= 0) prefetchRow(row);
}

void Engine::prefetchRow(int32_t row) const {
    const auto r = static_cast<size_t>(row);
    __builtin_prefetch(shapes_.data() + r * shapeWidth_);
    __builtin_prefetch(walk_.across.data() + r * (static_cast<size_t>(dim_) + 1));
    __builtin_prefetch(walk_.alone.data() + r);
}

// The corners, then their coordinates, of the rows a little further on in
// ended (-1: none) of the solves of a block.
void Engine::prefetchCorners(const int32_t* ended, int64_t i, int64_t end) const {
    constexpr int64_t kCorners = 8, kPoints = 4;
    const auto width = static_cast<size_t>(dim_) + 1;
    if (i + kCorners < end && ended[i + kCorners] >= 0)
        __builtin_prefetch(corners_.data() + static_cast<size_t>(ended[i + kCorners]) * width);
    if (i + kPoints < end && ended[i + kPoints] >= 0) {
        const int32_t* corner = corners_.data() + static_cast<size_t>(ended[i + kPoints]) * width;
        for (size_t c = 0; c < width; ++c)
            __builtin_prefetch(points_.data() + static_cast<size_t>(corner[c]) * static_cast<size_t>(dim_));
    }
}

size_t Engine::walkBytes() const noexcept {
    if (!walkReady_.load(std::memory_order_acquire)) return 0;
    return walk_.rowOf.size() * sizeof(int32_t) + walk_.across.size() * sizeof(int32_t) + walk_.alone.size();
}

namespace {

bool cancelled(const std::atomic<bool>* cancel, int64_t q, int64_t begin) {
    return cancel && (q - begin) % Engine::kCancelStride == 0 && cancel->load(std::memory_order_relaxed);
}

}  // namespace

// A query's search reads, one after the other, its cell's start, its list,
// the rows of its candidates and their corners' coordinates, each in memory
// that another query's search may have pushed out of the cache. Queries a
// little further on get those lines asked for ahead, a stage at a time, so
// that their misses overlap this query's work instead of following it.
void Engine::prefetchFor(const QueryView& queries, int64_t q, int64_t end) const {
    constexpr int64_t kStart = 12, kList = 8, kRows = 4;
    constexpr int kMaxRows = 16;
    auto cellAhead = [&](int64_t ahead, size_t& cell) {
        if (q + ahead >= end) return false;
        const double* p = queries.coords + (q + ahead) * dim_;
        if (!frame_.contains(p)) return false;
        cell = frame_.cellOf(p);
        return true;
    };
    size_t cell = 0;
    if (cellAhead(kStart, cell)) __builtin_prefetch(starts_.data() + cell);
    if (cellAhead(kList, cell)) __builtin_prefetch(cellRows_.data() + starts_[cell]);
    if (cellAhead(kRows, cell)) {
        const uint32_t want = entryBitFor(queries.coords + (q + kRows) * dim_);
        const uint32_t* at = cellRows_.data() + starts_[cell];
        const uint32_t* last = cellRows_.data() + starts_[cell + 1];
        for (int k = 0; k < kMaxRows && at < last; ++at) {
            if ((*at & want) != want) continue;
            const size_t row = *at & rowMask_;
            __builtin_prefetch(shapes_.data() + row * shapeWidth_);
            __builtin_prefetch(corners_.data() + row * (static_cast<size_t>(dim_) + 1));
            ++k;
        }
    }
}

// Where query q's coordinates go: straight into coords when they are asked
// for (a solve writes them there), else into scratch.
double* Engine::coordinatesOf(int64_t q, double* coords, std::vector<double>& scratch) const {
    return coords ? coords + static_cast<size_t>(q) * (static_cast<size_t>(dim_) + 1) : scratch.data();
}

// Query q's answer s (-1: none), its coordinates already in place, or NaN
// where there is none.
void Engine::put(int64_t q, int32_t s, int64_t* simplex, double* coords) const {
    simplex[q] = s;
    if (coords && s < 0) {
        const auto n = static_cast<size_t>(dim_) + 1;
        std::fill_n(coords + static_cast<size_t>(q) * n, n, std::numeric_limits<double>::quiet_NaN());
    }
}

bool Engine::locate(const QueryView& queries, int64_t* simplex, double* coords, int threads,
                    const std::atomic<bool>* cancel) const {
    if (!parts_.simplices) throw std::logic_error("Engine::locate: the engine was made without its cells");
    std::atomic<bool> stopped{false};
    parallel::forRanges(
        queries.count, threads,
        [&](int64_t begin, int64_t end, int) {
            std::vector<double> lambda(static_cast<size_t>(dim_) + 1);
            for (int64_t q = begin; q < end; ++q) {
                if (cancelled(cancel, q, begin)) {
                    stopped = true;
                    return;
                }
                prefetchFor(queries, q, end);
                const int32_t s =
                    locateOne(queries.coords + q * dim_, coordinatesOf(q, coords, lambda), coords != nullptr);
                put(q, s, simplex, coords);
            }
        },
        kQueriesPerThread);
    return !stopped;
}

// A block at a time: first each query's walk, then the solves of those
// that ended in a simplex (their corners asked for ahead, now that the rows
// are known), and the cells' search of the others.
bool Engine::locate(const QueryView& queries, const int64_t* hint, int64_t* simplex, double* coords, int threads,
                    const std::atomic<bool>* cancel) const {
    if (!hint || !parts_.simplices) return locate(queries, simplex, coords, threads, cancel);
    const Walk& w = walkTables(threads);
    constexpr int64_t kBlock = 64;
    static_assert(kCancelStride % kBlock == 0);
    const auto width = static_cast<size_t>(dim_) + 1;
    std::atomic<bool> stopped{false};
    parallel::forRanges(
        queries.count, threads,
        [&](int64_t begin, int64_t end, int) {
            std::vector<double> lambda(width);
            std::array<int32_t, kBlock> ended{};
            std::array<bool, kBlock> going{};
            for (int64_t b = begin; b < end; b += kBlock) {
                if (cancelled(cancel, b, begin)) {
                    stopped = true;
                    return;
                }
                const int64_t stop = std::min(end, b + kBlock);
                // The walks' first steps, the rows of their second asked for
                // ahead; then the rest of each walk.
                for (int64_t q = b; q < stop; ++q) {
                    prefetchHinted(hint, q, end);
                    const int64_t h = hint[q];
                    int32_t row = h >= 0 && h < numSimplices_ ? w.rowOf[static_cast<size_t>(h)] : -1;
                    const bool done = row < 0 || walk(row, queries.coords + q * dim_, 1);
                    if (!done) prefetchRow(row);
                    ended[static_cast<size_t>(q - b)] = row;
                    going[static_cast<size_t>(q - b)] = !done;
                }
                for (int64_t q = b; q < stop; ++q) {
                    int32_t& row = ended[static_cast<size_t>(q - b)];
                    if (going[static_cast<size_t>(q - b)] && !walk(row, queries.coords + q * dim_, kMostWalkSteps - 1))
                        row = -1;
                }
                for (int64_t q = b; q < stop; ++q) {
                    if (coords) prefetchCorners(ended.data(), q - b, stop - b);
                    const double* p = queries.coords + q * dim_;
                    const int32_t row = ended[static_cast<size_t>(q - b)];
                    double* out = coordinatesOf(q, coords, lambda);
                    int32_t s = -1;
                    if (row >= 0 && (!coords || holds(row, p, out)))
                        s = numbers_[static_cast<size_t>(row)];
                    else
                        s = locateOne(p, out, coords != nullptr);
                    put(q, s, simplex, coords);
                }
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
            VertexTree::Guess guess;
            for (int64_t q = begin; q < end; ++q) {
                if (cancelled(cancel, q, begin)) {
                    stopped = true;
                    return;
                }
                const double* query = queries.coords + q * dim_;
                Nearest found;
                if (finite(query, dim_)) found = tree_.nearest(query, guess);
                vertex[q] = found.vertex;
                if (dist)
                    dist[q] = found.vertex >= 0 ? found.squaredDistance : std::numeric_limits<double>::quiet_NaN();
            }
        },
        kQueriesPerThread);
    return !stopped;
}

size_t Engine::indexBytes() const noexcept {
    return shapes_.size() * sizeof(float) + numbers_.size() * sizeof(int32_t) + starts_.size() * sizeof(uint32_t) +
           cellRows_.size() * sizeof(uint32_t) + tree_.bytes() + walkBytes();
}

size_t Engine::meshBytes() const noexcept {
    return points_.size() * sizeof(double) + corners_.size() * sizeof(int32_t);
}

}  // namespace halbrin::engine
