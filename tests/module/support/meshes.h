// meshes.h: matrices and meshes for the module tests.
//
// Dense is a column-major matrix of doubles as the module reads it. Tiny meshes
// are written as in the documentation, one vertex per column of X and one
// simplex per row of TRIANGLE:
//   Mesh m = mesh({{0, 0}, {1, 0}, {1, 1}}, {{1, 2, 3}});
// The structured meshes are grids of unit cells, split the same way in every
// cell, optionally with every vertex moved by a seeded random jitter.
#ifndef HALBRIN_TESTS_MODULE_SUPPORT_MESHES_H
#define HALBRIN_TESTS_MODULE_SUPPORT_MESHES_H

#include "korvex/embed.h"

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace halbrin_test {

using List = std::initializer_list<double>;

// A non-negative int32_t count or index as a size_t.
inline size_t sz(int32_t i) { return static_cast<size_t>(i); }

struct Dense {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> data;  // rows*cols, column-major

    double at(int32_t r, int32_t c) const { return data[sz(c) * sz(rows) + sz(r)]; }
    korvex::MatrixView view() const { return {rows, cols, data.data()}; }
};

// A matrix whose columns are the lists given (all of one length).
Dense fromColumns(std::initializer_list<List> columns);
// A matrix whose rows are the lists given (all of one length).
Dense fromRows(std::initializer_list<List> rows);
// A rows-by-cols matrix of zeros (either may be 0).
Dense zeros(int32_t rows, int32_t cols);
Dense scalar(double value);

struct Mesh {
    int32_t dim = 0;
    Dense points;     // dim x numPoints
    Dense simplices;  // numSimplices x (dim+1), 1-based vertex numbers

    int32_t numPoints() const { return points.cols; }
    int32_t numSimplices() const { return simplices.rows; }
    // 0-based vertex in vertex column c of simplex s.
    int32_t vertex(int32_t s, int32_t c) const { return static_cast<int32_t>(simplices.at(s, c)) - 1; }
    const double* point(int32_t v) const { return points.data.data() + sz(v) * sz(dim); }
};

// Vertices as columns (each list one vertex), simplices as rows of 1-based numbers.
Mesh mesh(std::initializer_list<List> vertices, std::initializer_list<List> simplices);

// nx by ny unit squares with corners at whole coordinates, each split by its
// diagonal from (i, j) to (i+1, j+1) into two triangles. With jitter > 0 every
// vertex moves by up to jitter in each coordinate (keep it below 0.25).
Mesh squareGrid(int32_t nx, int32_t ny, double jitter, uint32_t seed);
// n^3 unit cubes, each split into the six tetrahedra around its diagonal from
// (i, j, k) to (i+1, j+1, k+1), the same way in every cube, so the faces match.
// Keep jitter below 0.15.
Mesh cubeGrid(int32_t n, double jitter, uint32_t seed);

// count query points drawn uniformly from the box [low, high] in every coordinate.
Dense randomQueries(int32_t dim, int32_t count, double low, double high, uint32_t seed);
// The same points in the order of a serpentine sweep over unit cells, so that
// consecutive queries lie close together (as in a sampled field).
Dense sweepOrder(const Dense& queries);

// A double in [0, 1) from the generator, the same on every platform.
double unitDouble(std::mt19937& rng);

}  // namespace halbrin_test

#endif
