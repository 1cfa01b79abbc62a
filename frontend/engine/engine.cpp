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
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace halbrin::engine {
namespace {

constexpr double kCellsPerSimplex = 1.5;
// Tetrahedra's boxes are larger beside their volume: on a grid of one cell
// per tetrahedron a Delaunay tetrahedron meets about 23 cells, far more than
// the lists may hold; starting at a fifth of that saves the rounds of making
// the grid coarser.
constexpr double kCellsPerTetrahedron = 0.2;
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
    // Calls f(cell, (x, y, z)) for each cell of slab t where simplex i is kept.
    auto forCellsIn = [&](int t, int64_t i, auto&& f) {
        const auto [z0, z1] = layersOf(t);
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
            std::fill(starts_.begin() + static_cast<ptrdiff_t>(first) + 1,
                      starts_.begin() + static_cast<ptrdiff_t>(end) + 1, 0u);
            for (int64_t i = 0; i < count; ++i)
                forCellsIn(static_cast<int>(t), i, [&](size_t c, const std::array<int32_t, 3>&) { ++starts_[c + 1]; });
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
            std::copy(starts_.begin() + static_cast<ptrdiff_t>(first), starts_.begin() + static_cast<ptrdiff_t>(end),
                      next.begin() + static_cast<ptrdiff_t>(first));
            for (int64_t i = 0; i < count; ++i) {
                const int32_t row = rowOf[static_cast<size_t>(i)];
                std::optional<CellBounds> halves;  // made for the simplices this slab lists
                forCellsIn(static_cast<int>(t), i, [&](size_t c, const std::array<int32_t, 3>& at) {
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
    if (shapeWidth_ == 2 * axes_) return Verdict::unsure;
    const auto d = static_cast<size_t>(dim_);
    const float* low = shapes_.data() + static_cast<size_t>(row) * shapeWidth_;
    const float* m = low + 2 * axes_;
    const float* c = m + d * d;
    if (std::isnan(m[0])) return Verdict::unsure;  // a map is kept whole or not at all
    double diff[3];
    for (size_t k = 0; k < d; ++k) diff[k] = query[k] - static_cast<double>(low[k]);
    double sum = 0.0, least = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < d; ++i) {
        double lambda = static_cast<double>(c[i]);
        for (size_t k = 0; k < d; ++k) lambda += static_cast<double>(m[i * d + k]) * diff[k];
        if (lambda < -kClearlyOutside) return Verdict::outside;
        least = std::min(least, lambda);
        sum += lambda;
    }
    least = std::min(least, 1.0 - sum);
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
// the host's LU routine and accepted by the module's rule.
bool Engine::holds(int32_t row, const double* query, double* lambda) const {
    const auto n = static_cast<size_t>(dim_) + 1;
    const int32_t* corner = corners_.data() + static_cast<size_t>(row) * n;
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
    exact::lu::solveOne<false>(static_cast<int32_t>(n), matrix, rhs, lambda);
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

bool Engine::locate(const QueryView& queries, int64_t* simplex, double* coords, int threads,
                    const std::atomic<bool>* cancel) const {
    if (!parts_.simplices) throw std::logic_error("Engine::locate: the engine was made without its cells");
    const auto n = static_cast<size_t>(dim_) + 1;
    std::atomic<bool> stopped{false};
    parallel::forRanges(
        queries.count, threads,
        [&](int64_t begin, int64_t end, int) {
            std::vector<double> lambda(n);
            for (int64_t q = begin; q < end; ++q) {
                if (cancelled(cancel, q, begin)) {
                    stopped = true;
                    return;
                }
                prefetchFor(queries, q, end);
                const int32_t s = locateOne(queries.coords + q * dim_, lambda.data(), coords != nullptr);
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
           cellRows_.size() * sizeof(uint32_t) + tree_.bytes();
}

size_t Engine::meshBytes() const noexcept {
    return points_.size() * sizeof(double) + corners_.size() * sizeof(int32_t);
}

}  // namespace halbrin::engine
