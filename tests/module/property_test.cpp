// property_test.cpp: thousands of queries on structured meshes, all modes.
//
// Grids of unit squares (two triangles each) and unit cubes (six tetrahedra
// each around one main diagonal), plain and with every vertex jittered, queried
// at seeded random points in and around the mesh, in random order and in a
// sweep where consecutive queries lie close together. Checked per query:
//   mode 0: a reported simplex holds the query by an independent solver; its
//           coordinates sum to 1, rebuild the query to 1e-12 and none is below
//           baryTol; a miss has NaN in every coordinate;
//   mode 2: the same simplex numbers as mode 0;
//   mode 1: the distance is the squared distance to the reported vertex, and
//           no neighbour of that vertex is strictly closer.
// On the plain grids every query inside the mesh is found, and mode 1 finds a
// vertex at the smallest squared distance of all.
#include "support/halbrin_call.h"
#include "support/meshes.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace halbrin_test {
namespace {

struct MeshCase {
    std::string name;
    Mesh mesh;
    bool plain;      // unjittered: the guarantees of the plain grids apply
    double extent;   // the mesh covers [0, extent] in every coordinate when plain
    int32_t numQueries;
};

std::vector<MeshCase> meshCases() {
    return {
        {"squares 12x12", squareGrid(12, 12, 0.0, 0), true, 12, 4000},
        {"squares 12x12 jittered", squareGrid(12, 12, 0.2, 101), false, 12, 4000},
        {"cubes 5x5x5", cubeGrid(5, 0.0, 0), true, 5, 3000},
        {"cubes 5x5x5 jittered", cubeGrid(5, 0.12, 202), false, 5, 3000},
    };
}

bool strictlyInside(const Dense& queries, int32_t q, double extent) {
    const double margin = 1e-9;
    for (int32_t k = 0; k < queries.rows; ++k) {
        const double x = queries.at(k, q);
        if (!(x > margin && x < extent - margin)) return false;
    }
    return true;
}

void checkAllModes(const MeshCase& c, const Dense& queries) {
    const Mesh& m = c.mesh;
    const int32_t dim = m.dim;
    const size_t n = sz(dim) + 1;
    const double tol = baryTolFor(dim);

    const korvex::CallResult located = locate(m, queries, 0, 2);
    const korvex::CallResult indexOnly = locate(m, queries, 2, 1);
    const korvex::CallResult nearest = locate(m, queries, 1, 2);
    for (const korvex::CallResult* r : {&located, &indexOnly, &nearest}) {
        ASSERT_TRUE(r->ok()) << *r->error;
        EXPECT_TRUE(r->warnings.empty());
    }
    const std::vector<double> index = outputValues(located, 0);
    const std::vector<double> coords = outputValues(located, 1);
    EXPECT_TRUE(sameDoubles(outputValues(indexOnly, 0), index)) << "modes 0 and 2 disagree";
    const std::vector<double> vertex = outputValues(nearest, 0);
    const std::vector<double> distance = outputValues(nearest, 1);
    ASSERT_EQ(coords.size(), n * sz(queries.cols));

    const std::vector<std::vector<int32_t>> around = neighbours(m);
    int32_t found = 0;
    for (int32_t q = 0; q < queries.cols; ++q) {
        SCOPED_TRACE("query " + std::to_string(q));
        const double* l = coords.data() + sz(q) * n;
        const double s = index[sz(q)];
        if (std::isnan(s)) {
            for (size_t j = 0; j < n; ++j) EXPECT_TRUE(std::isnan(l[j]));
            if (c.plain) {
                EXPECT_FALSE(strictlyInside(queries, q, c.extent)) << "missed inside";
            }
        } else {
            ++found;
            ASSERT_EQ(s, std::floor(s));
            ASSERT_GE(s, 1);
            ASSERT_LE(s, m.numSimplices());
            const int32_t simplex = static_cast<int32_t>(s) - 1;
            double sum = 0.0;
            for (size_t j = 0; j < n; ++j) {
                EXPECT_GE(l[j], tol);
                sum += l[j];
            }
            EXPECT_NEAR(sum, 1.0, 1e-12);
            EXPECT_LE(reconstructionError(m, queries, q, simplex, l), 1e-12);
            for (double x : barycentric(m, queries, q, simplex)) EXPECT_GE(x, -1e-9);
        }

        const double v = vertex[sz(q)];
        ASSERT_EQ(v, std::floor(v));
        ASSERT_GE(v, 1);
        ASSERT_LE(v, m.numPoints());
        const int32_t w = static_cast<int32_t>(v) - 1;
        const double d = distance[sz(q)];
        EXPECT_EQ(d, squaredDistance(m, queries, q, w));
        for (int32_t u : around[sz(w)]) {
            EXPECT_GE(squaredDistance(m, queries, q, u), d) << "neighbour " << u + 1 << " is closer";
        }
        if (c.plain) {
            EXPECT_EQ(d, nearestSquaredDistance(m, queries, q));
        }
    }
    // Most queries lie in the mesh; a search that finds nothing fails here.
    EXPECT_GT(found, queries.cols / 2);
}

TEST(Properties, StructuredMeshesInAllModes) {
    uint32_t seed = 1000;
    for (const MeshCase& c : meshCases()) {
        SCOPED_TRACE(c.name);
        // Up to half a cell around the mesh, so that some queries miss it.
        const Dense random = randomQueries(c.mesh.dim, c.numQueries, -0.5, c.extent + 0.5, ++seed);
        {
            SCOPED_TRACE("random order");
            checkAllModes(c, random);
        }
        {
            SCOPED_TRACE("sweep order");
            checkAllModes(c, sweepOrder(random));
        }
    }
}

}  // namespace
}  // namespace halbrin_test
