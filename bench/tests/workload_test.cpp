// Tests of the benchmark programs' shared headers: the Hilbert order the timed
// spatial pass uses, and the binary matrix files all programs read.
#include "../spatial_order.h"
#include "../workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>

namespace {

// Every cell of a 2^bits grid once, consecutive cells sharing a face.
template <size_t D>
void expectFaceToFaceWalk(int bits) {
    const uint32_t side = 1u << bits;
    size_t cells = 1;
    for (size_t k = 0; k < D; ++k) cells *= side;
    std::vector<std::array<uint32_t, D>> byKey(cells);
    std::vector<bool> seen(cells, false);
    for (size_t c = 0; c < cells; ++c) {
        std::array<uint32_t, D> x{};
        size_t rest = c;
        for (size_t k = 0; k < D; ++k, rest /= side) x[k] = static_cast<uint32_t>(rest % side);
        const uint64_t key = bench::hilbertKey<D>(x, bits);
        ASSERT_LT(key, cells);
        ASSERT_FALSE(seen[key]) << "key " << key << " twice";
        seen[key] = true;
        byKey[key] = x;
    }
    for (size_t i = 1; i < cells; ++i) {
        uint32_t step = 0;
        for (size_t k = 0; k < D; ++k)
            step += byKey[i][k] > byKey[i - 1][k] ? byKey[i][k] - byKey[i - 1][k]
                                                  : byKey[i - 1][k] - byKey[i][k];
        ASSERT_EQ(step, 1u) << "keys " << i - 1 << " and " << i << " (D=" << D << ", bits=" << bits << ")";
    }
}

TEST(HilbertKey, WalksEveryCellFaceToFace) {
    expectFaceToFaceWalk<2>(1);
    expectFaceToFaceWalk<2>(5);
    expectFaceToFaceWalk<3>(1);
    expectFaceToFaceWalk<3>(3);
}

// The same keys as the comparison script's (benchlib/hilbert.py), which
// gives 0, 1, 2, 3 for (0,0), (0,1), (1,1), (1,0) on a 2-by-2 grid.
TEST(HilbertKey, MatchesTheScriptsOrientation) {
    EXPECT_EQ(bench::hilbertKey<2>({0, 0}, 1), 0u);
    EXPECT_EQ(bench::hilbertKey<2>({0, 1}, 1), 1u);
    EXPECT_EQ(bench::hilbertKey<2>({1, 1}, 1), 2u);
    EXPECT_EQ(bench::hilbertKey<2>({1, 0}, 1), 3u);
}

TEST(HilbertOrder, IsAPermutationThatShortensTheSteps) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int32_t count = 5000;
    std::vector<double> points(3 * count);
    for (double& v : points) v = unit(rng);
    const std::vector<int32_t> order = bench::hilbertOrder<3>(points.data(), count);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> identity(count);
    std::iota(identity.begin(), identity.end(), 0);
    ASSERT_EQ(sorted, identity);
    auto pathLength = [&](auto at) {
        double total = 0;
        for (int32_t i = 1; i < count; ++i) {
            double d2 = 0;
            for (size_t k = 0; k < 3; ++k) {
                const double d = points[3 * static_cast<size_t>(at(i)) + k] -
                                 points[3 * static_cast<size_t>(at(i - 1)) + k];
                d2 += d * d;
            }
            total += std::sqrt(d2);
        }
        return total;
    };
    const double curve = pathLength([&](int32_t i) { return order[static_cast<size_t>(i)]; });
    const double input = pathLength([](int32_t i) { return i; });
    EXPECT_LT(curve, input / 10);
}

TEST(HilbertOrder, SurvivesEqualAndNanPoints) {
    const double points[] = {0.5, 0.5, 0.5, 0.5, NAN, 0.1, 0.5, 0.5};
    const std::vector<int32_t> order = bench::hilbertOrder<2>(points, 4);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3}));
}

class MatrixFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) {
        return (std::filesystem::path(::testing::TempDir()) / ("bench_" + name)).string();
    }
    void writeRaw(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

TEST_F(MatrixFileTest, RoundTripKeepsShapeAndColumnMajorData) {
    const std::string file = path("round.bin");
    bench::writeMatrixFile(file, 2, 3, {1, 4, 2, 5, 3, 6});
    const bench::MatrixFile m = bench::readMatrixFile(file);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 3);
    EXPECT_EQ(m.at(1, 0), 4);
    EXPECT_EQ(m.at(0, 2), 3);
    std::remove(file.c_str());
}

TEST_F(MatrixFileTest, BadFilesAreRefusedNamingTheFile) {
    const std::string header = std::string("HBM1") + std::string("\x02\0\0\0\x02\0\0\0\0\0\0\0", 12);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"magic", std::string(16, 'x'), "not a binary matrix file"},
        {"short_header", "HBM1", "not a binary matrix file"},
        {"truncated", header + std::string(8, '\0'), "file ends before its 2x2 values"},
        {"trailing", header + std::string(40, '\0'), "data after the last value"},
    };
    for (const auto& c : cases) {
        const std::string file = path(c.name);
        writeRaw(file, c.bytes);
        try {
            bench::readMatrixFile(file);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
        std::remove(file.c_str());
    }
    EXPECT_THROW(bench::readMatrixFile(path("missing")), std::runtime_error);
}

}  // namespace
