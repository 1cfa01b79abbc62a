// meshes.cpp: building test matrices and structured meshes.
#include "support/meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace halbrin_test {

// Builds matrices, hand-written meshes and structured grids in column-major storage. The literal
// builders take the length of the first list as the common one and throw std::invalid_argument
// when another differs. The grids number their vertices with a local id function, fill the points
// in that order, jitter them, then collect simplices as rows that rowsToMatrix lays out by column.
// Vertex ids are 0-based until addSimplex stores them. Random data comes from a generator seeded
// by the caller, so equal arguments give equal data.
Dense fromColumns(std::initializer_list<List> columns) {
    Dense m;
    m.cols = static_cast<int32_t>(columns.size());
    m.rows = columns.size() == 0 ? 0 : static_cast<int32_t>(columns.begin()->size());
    for (const List& column : columns) {
        if (static_cast<int32_t>(column.size()) != m.rows)
            throw std::invalid_argument("fromColumns: columns of different lengths");
        m.data.insert(m.data.end(), column.begin(), column.end());
    }
    return m;
}

Dense fromRows(std::initializer_list<List> rows) {
    Dense m;
    m.rows = static_cast<int32_t>(rows.size());
    m.cols = rows.size() == 0 ? 0 : static_cast<int32_t>(rows.begin()->size());
    m.data.assign(sz(m.rows) * sz(m.cols), 0.0);
    int32_t r = 0;
    for (const List& row : rows) {
        if (static_cast<int32_t>(row.size()) != m.cols)
            throw std::invalid_argument("fromRows: rows of different lengths");
        int32_t c = 0;
        // Rows arrive one by one but storage runs down the columns, so each value is scattered to
        // c * rows + r: {{1, 2, 3}, {4, 5, 6}} is stored as 1, 4, 2, 5, 3, 6.
        for (double value : row) m.data[sz(c++) * sz(m.rows) + sz(r)] = value;
        ++r;
    }
    return m;
}

Dense zeros(int32_t rows, int32_t cols) { return {rows, cols, std::vector<double>(sz(rows) * sz(cols))}; }

Dense scalar(double value) { return {1, 1, {value}}; }

Mesh mesh(std::initializer_list<List> vertices, std::initializer_list<List> simplices) {
    Mesh m;
    m.points = fromColumns(vertices);
    m.simplices = fromRows(simplices);
    // The dimension comes from the vertices alone; each simplex row must then list dim + 1
    // numbers, as the oracle's loops over vertex columns expect.
    m.dim = m.points.rows;
    return m;
}

// The divisor is 2^32, so the largest 32-bit draw still lands below 1 and the quotient is exact in
// a double. The standard fixes the mt19937 sequence but not the algorithm of
// std::uniform_real_distribution.
double unitDouble(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }

namespace {

void jitterPoints(Dense& points, double jitter, uint32_t seed) {
    if (jitter <= 0.0) return;
    std::mt19937 rng(seed);
    // Maps [0, 1) to [-jitter, jitter): with jitter 0.2, a draw of 0.75 moves the coordinate by
    // +0.1.
    for (double& x : points.data) x += jitter * (2.0 * unitDouble(rng) - 1.0);
}

// Appends one simplex (1-based vertex numbers) to a row list.
void addSimplex(std::vector<std::vector<double>>& rows, std::initializer_list<int32_t> vertices) {
    std::vector<double> row;
    // The arguments are 0-based ids; Mesh::vertex takes off again the one added here.
    for (int32_t v : vertices) row.push_back(static_cast<double>(v) + 1.0);
    rows.push_back(row);
}

// cols is passed in because it cannot be read from an empty row list; a grid without cells still
// gives a 0-by-cols matrix.
Dense rowsToMatrix(const std::vector<std::vector<double>>& rows, int32_t cols) {
    Dense m = zeros(static_cast<int32_t>(rows.size()), cols);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int32_t c = 0; c < cols; ++c) m.data[sz(c) * rows.size() + r] = rows[r][sz(c)];
    return m;
}

}  // namespace

Mesh squareGrid(int32_t nx, int32_t ny, double jitter, uint32_t seed) {
    Mesh m;
    m.dim = 2;
    m.points = zeros(2, (nx + 1) * (ny + 1));
    auto id = [nx](int32_t i, int32_t j) { return i + j * (nx + 1); };
    for (int32_t j = 0; j <= ny; ++j) {
        for (int32_t i = 0; i <= nx; ++i) {
            const size_t v = sz(id(i, j));
            m.points.data[2 * v] = i;
            m.points.data[2 * v + 1] = j;
        }
    }
    jitterPoints(m.points, jitter, seed);
    std::vector<std::vector<double>> rows;
    for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
            // Both triangles run counter-clockwise before jitter. With nx = 2 the first cell has
            // ids 0, 1, 4 and 0, 4, 3, stored as 1, 2, 5 and 1, 5, 4.
            addSimplex(rows, {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            addSimplex(rows, {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    m.simplices = rowsToMatrix(rows, 3);
    return m;
}

Mesh cubeGrid(int32_t n, double jitter, uint32_t seed) {
    Mesh m;
    m.dim = 3;
    const int32_t side = n + 1;
    m.points = zeros(3, side * side * side);
    // The first axis varies fastest: with side 3, (1, 2, 1) is 1 + 3 * (2 + 3) = 16.
    auto id = [side](int32_t i, int32_t j, int32_t k) { return i + side * (j + side * k); };
    for (int32_t k = 0; k < side; ++k) {
        for (int32_t j = 0; j < side; ++j) {
            for (int32_t i = 0; i < side; ++i) {
                const size_t v = sz(id(i, j, k));
                m.points.data[3 * v] = i;
                m.points.data[3 * v + 1] = j;
                m.points.data[3 * v + 2] = k;
            }
        }
    }
    jitterPoints(m.points, jitter, seed);
    // Each tetrahedron runs from corner (0,0,0) to (1,1,1) of its cube along
    // the three axes in one of the six orders.
    std::array<int32_t, 3> order{0, 1, 2};
    std::vector<std::array<int32_t, 3>> orders;
    // next_permutation stops after the last order in sorted sequence, so it yields all six only
    // because order starts ascending.
    do orders.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
    std::vector<std::vector<double>> rows;
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                for (const auto& axes : orders) {
                    // For n = 1 the axis order 1, 0, 2 walks 000, 010, 110, 111, which are ids 0,
                    // 2, 3, 7. Odd orders give tetrahedra of the opposite orientation, so the sign
                    // of the volume differs within a cube.
                    std::array<int32_t, 3> at{i, j, k};
                    std::vector<int32_t> path{id(at[0], at[1], at[2])};
                    for (int32_t axis : axes) {
                        ++at[sz(axis)];
                        path.push_back(id(at[0], at[1], at[2]));
                    }
                    addSimplex(rows, {path[0], path[1], path[2], path[3]});
                }
            }
        }
    }
    m.simplices = rowsToMatrix(rows, 4);
    return m;
}

Dense randomQueries(int32_t dim, int32_t count, double low, double high, uint32_t seed) {
    std::mt19937 rng(seed);
    Dense q = zeros(dim, count);
    // Values are drawn point by point, so with the same seed and bounds a larger count begins with
    // the same points.
    for (double& x : q.data) x = low + (high - low) * unitDouble(rng);
    return q;
}

Dense sweepOrder(const Dense& queries) {
    const int32_t dim = queries.rows;
    std::vector<int32_t> order(sz(queries.cols));
    std::iota(order.begin(), order.end(), 0);
    // Cell coordinates from the last axis to the first, alternating direction
    // along the first axis, so that neighbours in the order are neighbours in space.
    auto key = [&](int32_t q) {
        std::vector<int64_t> cell;
        for (int32_t k = dim - 1; k >= 0; --k) cell.push_back(static_cast<int64_t>(std::floor(queries.at(k, q))));
        // The back of the key is the first axis and the entry before it the second. In an odd row
        // the first is negated, so cells (0,0), (1,0), (0,1), (1,1) sort as (0,0), (1,0), (1,1),
        // (0,1).
        if (dim > 1 && (cell[cell.size() - 2] & 1) != 0) cell.back() = -cell.back();
        return cell;
    };
    // The stable sort keeps queries of one cell in their input order, which makes the result fully
    // determined.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
    Dense sorted = zeros(dim, queries.cols);
    for (size_t i = 0; i < order.size(); ++i)
        for (int32_t k = 0; k < dim; ++k) sorted.data[i * sz(dim) + sz(k)] = queries.at(k, order[i]);
    return sorted;
}

}  // namespace halbrin_test
