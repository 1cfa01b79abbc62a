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
// On the plain grids every query that a brute-force search over all simplices
// places inside one is found, and mode 1 finds a vertex at the smallest squared
// distance of all.
#include "support/halbrin_call.h"
#include "support/meshes.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace halbrin_test {
namespace {

struct MeshCase {
    const char* name;
    Mesh (*make)();
    bool plain;     // unjittered: the guarantees of the plain grids apply
    double extent;  // the plain mesh covers [0, extent] in every coordinate
    int32_t numQueries;
    uint32_t seed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

const MeshCase kMeshCases[] = {
    {"Squares", [] { return squareGrid(12, 12, 0.0, 0); }, true, 12, 4000, 1001},
    {"JitteredSquares", [] { return squareGrid(12, 12, 0.2, 101); }, false, 12, 4000, 1002},
    {"Cubes", [] { return cubeGrid(5, 0.0, 0); }, true, 5, 3000, 1003},
    {"JitteredCubes", [] { return cubeGrid(5, 0.12, 202); }, false, 5, 3000, 1004},
};

// The results of query q in the three modes (see the top of the file).
struct ModeResults {
    std::vector<double> index, coords, vertex, distance;
};

void checkQuery(const MeshCase& c, const Mesh& m, const Dense& queries, const ModeResults& r,
                const std::vector<std::vector<int32_t>>& around, int32_t q) {
    const size_t n = sz(m.dim) + 1;
    const double* l = r.coords.data() + sz(q) * n;
    const double s = r.index[sz(q)];
    if (std::isnan(s)) {
        for (size_t j = 0; j < n; ++j) EXPECT_TRUE(std::isnan(l[j]));
        if (c.plain) {
            // Brute force over every simplex: none holds it with a margin.
            EXPECT_TRUE(simplicesHolding(m, queries, q, -1e-9).empty()) << "missed inside";
        }
    } else {
        ASSERT_EQ(s, std::floor(s));
        ASSERT_GE(s, 1);
        ASSERT_LE(s, m.numSimplices());
        const int32_t simplex = static_cast<int32_t>(s) - 1;
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j) {
            EXPECT_GE(l[j], baryTolFor(m.dim));
            sum += l[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_LE(reconstructionError(m, queries, q, simplex, l), 1e-12);
        for (double x : barycentric(m, queries, q, simplex)) EXPECT_GE(x, -1e-9);
    }

    const double v = r.vertex[sz(q)];
    ASSERT_EQ(v, std::floor(v));
    ASSERT_GE(v, 1);
    ASSERT_LE(v, m.numPoints());
    const int32_t w = static_cast<int32_t>(v) - 1;
    const double d = r.distance[sz(q)];
    EXPECT_EQ(d, squaredDistance(m, queries, q, w));
    for (int32_t u : around[sz(w)]) {
        EXPECT_GE(squaredDistance(m, queries, q, u), d) << "neighbour " << u + 1 << " is closer";
    }
    if (c.plain) {
        EXPECT_EQ(d, nearestSquaredDistance(m, queries, q));
    }
}

void checkAllModes(const MeshCase& c, const Mesh& m, const Dense& queries) {
    const korvex::CallResult located = locate(m, queries, 0, 2);
    const korvex::CallResult indexOnly = locate(m, queries, 2, 1);
    const korvex::CallResult nearest = locate(m, queries, 1, 2);
    for (const korvex::CallResult* r : {&located, &indexOnly, &nearest}) {
        ASSERT_TRUE(r->ok()) << *r->error;
        EXPECT_TRUE(r->warnings.empty());
    }
    const ModeResults results{outputValues(located, 0), outputValues(located, 1), outputValues(nearest, 0),
                              outputValues(nearest, 1)};
    EXPECT_TRUE(sameDoubles(outputValues(indexOnly, 0), results.index)) << "modes 0 and 2 disagree";
    ASSERT_EQ(results.coords.size(), (sz(m.dim) + 1) * sz(queries.cols));

    const std::vector<std::vector<int32_t>> around = neighbours(m);
    for (int32_t q = 0; q < queries.cols; ++q) {
        const bool failedBefore = ::testing::Test::HasFailure();
        checkQuery(c, m, queries, results, around, q);
        if (!failedBefore && ::testing::Test::HasFailure()) {
            ADD_FAILURE() << "the failures above are of query " << q << "; later ones not checked";
            return;
        }
    }
    // Most queries lie in the mesh; a search that finds nothing fails here.
    const auto misses =
        std::count_if(results.index.begin(), results.index.end(), [](double x) { return std::isnan(x); });
    EXPECT_LT(misses, queries.cols / 2);
}

class StructuredMesh : public ::testing::TestWithParam<MeshCase> {};

TEST_P(StructuredMesh, AllModesAgreeWithTheOracle) {
    const MeshCase& c = GetParam();
    const Mesh m = c.make();
    // Up to half a cell around the mesh, so that some queries miss it.
    const Dense random = randomQueries(m.dim, c.numQueries, -0.5, c.extent + 0.5, c.seed);
    {
        SCOPED_TRACE("random order");
        checkAllModes(c, m, random);
    }
    {
        SCOPED_TRACE("sweep order");
        checkAllModes(c, m, sweepOrder(random));
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, StructuredMesh, ::testing::ValuesIn(kMeshCases),
                         [](const ::testing::TestParamInfo<MeshCase>& meshCase) {
                             return std::string(meshCase.param.name);
                         });

}  // namespace
}  // namespace halbrin_test
