// End-to-end tests of the tool on coordinates far above and below 1: the
// README's square scaled by a power of two gives the square's own answers,
// its squared distances scaled back, and a range too wide for one scale is
// searched with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "tool_process.h"

namespace halbrin::test {
namespace {

// The README's square: four triangles around the centre, and queries inside,
// on the edges and one outside.
const double kPoints[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
const double kQueries[][2] = {{0.5, 0.25}, {0.75, 0.5}, {0.25, 0.75}, {1, 0.5}, {0.5, 0.5}, {1.5, 0.5}};
const char* const kSimplices = "1,2,5\n2,3,5\n3,4,5\n4,1,5\n";

// rows multiplied by 2^k, one "x,y" line each, every digit of the double.
template <size_t N>
std::string scaledRows(const double (&rows)[N][2], int k) {
    std::string text;
    char line[80];
    for (const auto& r : rows) {
        std::snprintf(line, sizeof line, "%.17g,%.17g\n", std::ldexp(r[0], k), std::ldexp(r[1], k));
        text += line;
    }
    return text;
}

struct Runs {
    ToolRun plain, scaled;
};

// The command on the square, and on the square scaled by 2^k.
Runs runBoth(const TempDir& dir, const std::string& command, int k) {
    const std::string simplices = dir.write("simplices.csv", kSimplices);
    auto run = [&](const std::string& name, int by) {
        const std::string points = dir.write(name + "-points.csv", scaledRows(kPoints, by));
        const std::string queries = dir.write(name + "-queries.csv", scaledRows(kQueries, by));
        return runTool({command, points, simplices, queries}, ToolOptions().in(dir.path().string()));
    };
    return {run("plain", 0), run("scaled", k)};
}

const std::string kLost =
    "halbrin: warning: A squared distance lies beyond the range of doubles at the coordinates' own scale: it is "
    "given as Inf, 0 or a rounded subnormal.";

// At 2^520 (about 1e156) and 2^-570 (about 1e-171) the walk once found
// almost nothing, and nearest named wrong vertices at Inf or 0.
TEST(Scaling, TheSquareFarAboveAndBelowOneGivesTheSquaresOwnAnswers) {
    TempDir dir;
    for (const int k : {520, -570, -520}) {
        for (const std::string command : {"locate", "simplex"}) {
            const Runs r = runBoth(dir, command, k);
            ASSERT_EQ(r.plain.status, 0) << r.plain.err;
            EXPECT_EQ(r.scaled.status, 0) << command << " 2^" << k << ": " << r.scaled.err;
            EXPECT_EQ(r.scaled.out, r.plain.out) << command << " 2^" << k;
            EXPECT_EQ(r.scaled.err, r.plain.err) << command << " 2^" << k;
        }
        const Runs r = runBoth(dir, "nearest", k);
        ASSERT_EQ(r.plain.status, 0) << r.plain.err;
        EXPECT_EQ(r.scaled.status, 0) << "nearest 2^" << k << ": " << r.scaled.err;
        const auto plain = linesOf(r.plain.out), scaled = linesOf(r.scaled.out);
        ASSERT_EQ(scaled.size(), plain.size()) << k;
        int lost = 0;
        for (size_t q = 0; q < plain.size(); ++q) {
            const size_t comma = plain[q].find(','), scaledComma = scaled[q].find(',');
            ASSERT_NE(comma, std::string::npos);
            ASSERT_NE(scaledComma, std::string::npos);
            EXPECT_EQ(scaled[q].substr(0, scaledComma), plain[q].substr(0, comma)) << k << ", query " << q;
            const double d = std::strtod(plain[q].c_str() + comma + 1, nullptr);
            const double want = std::ldexp(d, 2 * k);
            lost += std::ldexp(want, -2 * k) != d;
            EXPECT_EQ(std::strtod(scaled[q].c_str() + scaledComma + 1, nullptr), want) << k << ", query " << q;
        }
        const std::string warning = lost == 0   ? ""
                                    : lost == 1 ? kLost + "\n"
                                                : kLost + " (" + std::to_string(lost) + " times)\n";
        EXPECT_EQ(r.scaled.err, warning + r.plain.err) << k;
        EXPECT_EQ(lost, k == -520 ? 0 : 5) << k;
    }
}

TEST(Scaling, ARangeTooWideForOneScaleIsSearchedWithAWarning) {
    TempDir dir;
    const std::string points = dir.write("points.csv", scaledRows(kPoints, 0));
    const std::string simplices = dir.write("simplices.csv", kSimplices);
    const std::string queries = dir.write("queries.csv", "0.5,0.25\n1e200,0.5\n0.5,1e-200\n");
    for (const std::string command : {"locate", "nearest", "simplex"}) {
        const ToolRun r = runTool({command, points, simplices, queries}, ToolOptions().in(dir.path().string()));
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_EQ(r.err.rfind("halbrin: warning: Coordinates from 1e-200 to 1e+200 in magnitude are too far apart for "
                              "any one scale: some squared distances overflow or underflow, and simplices or nearest "
                              "vertices may be missed.\n",
                              0),
                  0u)
            << command << ": " << r.err;
        const auto lines = linesOf(r.out);
        ASSERT_EQ(lines.size(), 3u) << command;
        // (0.5, 0.25): in triangle 1, nearest to the centre, vertex 5.
        EXPECT_EQ(lines[0].substr(0, lines[0].find(',')), command == "nearest" ? "5" : "1") << command;
    }
}

}  // namespace
}  // namespace halbrin::test
