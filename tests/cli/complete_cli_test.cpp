// End-to-end tests of --complete and --order spatial: what the options add to
// the module's answers, and that they take nothing away from them.
//
// The meshes are written by the tests: the two far-apart triangles that every
// walk misses, and a grid of squares with a wall cut out of it, which stops
// walks between queries on either side. Queries come in random order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "tool_process.h"

#if !defined(HALBRIN_SOURCE_DIR)
#error "the build passes the path of the source tree"
#endif

namespace halbrin::test {
namespace {

using Outcome = ToolRun;

// Runs the tool with args in dir.
Outcome halbrin(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(args, ToolOptions().in(dir.path().string()));
}

// The output's rows, each split at its commas into numbers.
std::vector<std::vector<double>> rowsOf(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');) row.push_back(std::strtod(f.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

// A 2-D mesh and queries, written as plain files into dir.
struct Files {
    std::string points, simplices, queries;
};

Files disconnected(const TempDir& dir) {
    return {dir.write("points.csv", "0,0\n1,0\n0,1\n-100,-100\n100,-100\n0,100\n"),
            dir.write("simplices.csv", "1,2,3\n4,5,6\n"), dir.write("queries.csv", "0.6,0.6\n50,-50\n")};
}

// n by n unit squares, two triangles each, with a wall across most of the
// grid where the squares are left out (unless wall is false); count random
// queries over a box a little larger than the grid.
Files walledGrid(const TempDir& dir, int n, int count, uint32_t seed, bool wall = true) {
    std::ostringstream points, simplices, queries;
    points.precision(17);
    queries.precision(17);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2), place(-0.5, n + 0.5);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) points << i + jitter(rng) << ',' << j + jitter(rng) << '\n';
    auto vertex = [&](int i, int j) { return j * (n + 1) + i + 1; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (wall && i == n / 2 && j < n - 2) continue;
            simplices << vertex(i, j) << ',' << vertex(i + 1, j) << ',' << vertex(i + 1, j + 1) << '\n';
            simplices << vertex(i, j) << ',' << vertex(i + 1, j + 1) << ',' << vertex(i, j + 1) << '\n';
        }
    for (int q = 0; q < count; ++q) queries << place(rng) << ',' << place(rng) << '\n';
    return {dir.write("points.csv", points.str()), dir.write("simplices.csv", simplices.str()),
            dir.write("queries.csv", queries.str())};
}

const char* const kLocating[] = {"locate", "simplex"};

TEST(Complete, FindsBothQueriesOfTheDisconnectedTrianglesInTheSecond) {
    TempDir dir;
    const Files f = disconnected(dir);
    for (const std::string c : kLocating) {
        const Outcome plain = halbrin(dir, {c, "--walk-only", f.points, f.simplices, f.queries});
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err, "");
        for (const auto& row : rowsOf(plain.out)) EXPECT_TRUE(std::isnan(row[0])) << c;

        const Outcome done = halbrin(dir, {c, "--complete", f.points, f.simplices, f.queries});
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.err, "halbrin: exact search: found a simplex for 2 of the 2 queries\n");
        const auto rows = rowsOf(done.out);
        ASSERT_EQ(rows.size(), 2u) << c;
        const double vertices[3][2] = {{-100, -100}, {100, -100}, {0, 100}};
        const double queries[2][2] = {{0.6, 0.6}, {50, -50}};
        for (size_t q = 0; q < 2; ++q) {
            EXPECT_EQ(rows[q][0], 2) << c << ", query " << q;
            if (c != "locate") continue;
            ASSERT_EQ(rows[q].size(), 4u);
            for (int k = 0; k < 2; ++k) {
                double x = 0;
                for (size_t v = 0; v < 3; ++v) x += rows[q][v + 1] * vertices[v][k];
                EXPECT_NEAR(x, queries[q][k], 1e-12) << "query " << q;
            }
        }
    }
}

TEST(Complete, WhenTheWalkFindsEverythingTheOutputIsThePlainOne) {
    TempDir dir;
    const Files f = disconnected(dir);
    const std::string inside = dir.write("inside.csv", "0.2,0.2\n0.5,0.25\n");
    for (const std::string c : kLocating) {
        const Outcome plain = halbrin(dir, {c, "--walk-only", f.points, f.simplices, inside});
        const Outcome done = halbrin(dir, {c, "--complete", f.points, f.simplices, inside});
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.out, plain.out) << c;
        EXPECT_EQ(done.err, "halbrin: exact search: found a simplex for 2 of the 2 queries\n");
    }
}

// Where the walk found a simplex the exact search finds the same one (the
// grid's simplices overlap nowhere: it is the only one that holds the query
// away from its faces) or a lower-numbered one that shares the face, with
// coordinates that rebuild the query; a NaN row either stays or gets a
// simplex; nearest changes a row only to a smaller distance, or to a
// lower-numbered vertex as near. The count on standard error is the number
// of rows found.
TEST(Complete, KeepsOrLowersWhatTheWalkFoundAndCountsWhatItFound) {
    TempDir dir;
    const Files f = walledGrid(dir, 16, 3000, 5);
    for (const std::string c : {"locate", "simplex", "nearest"}) {
        const Outcome plain = halbrin(dir, {c, f.points, f.simplices, f.queries, "--walk-only"});
        const Outcome done = halbrin(dir, {c, f.points, f.simplices, f.queries, "--order", "input", "--complete"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(done.status, 0) << done.err;
        const auto before = linesOf(plain.out), after = linesOf(done.out);
        ASSERT_EQ(before.size(), 3000u);
        ASSERT_EQ(after.size(), before.size());
        long changed = 0, found = 0;
        for (size_t q = 0; q < before.size(); ++q) {
            const std::vector<double> b = rowsOf(before[q])[0], a = rowsOf(after[q])[0];
            found += !std::isnan(a[0]);
            if (before[q] == after[q]) continue;
            ++changed;
            if (c == "nearest") {
                EXPECT_TRUE(a[1] < b[1] || (a[1] == b[1] && a[0] < b[0])) << c << ", query " << q;
            } else {
                EXPECT_TRUE(std::isnan(b[0]) || a[0] < b[0])
                    << c << ", query " << q << ": " << before[q] << " became " << after[q];
            }
        }
        EXPECT_GT(changed, 0) << c << ": the wall stopped no walk";
        const std::string expected = std::string("halbrin: exact search: found a ") +
                                     (c == "nearest" ? "vertex" : "simplex") + " for " + std::to_string(found) +
                                     " of the 3000 queries\n";
        EXPECT_EQ(done.err, expected) << c;
    }
}

// The defaults are the curve order and the exact search, quietly; --walk-only
// is --order input --no-complete, the module's walk alone, and says nothing
// either. Behind the wall the defaults place queries the walk leaves at NaN.
TEST(Defaults, FindEverythingQuietlyAndWalkOnlyIsTheWalkAlone) {
    TempDir dir;
    const Files f = walledGrid(dir, 16, 3000, 7);
    for (const std::string c : {"locate", "simplex", "nearest"}) {
        const std::vector<std::string> files{f.points, f.simplices, f.queries};
        auto with = [&](std::vector<std::string> options) {
            options.insert(options.begin(), c);
            options.insert(options.end(), files.begin(), files.end());
            const Outcome o = halbrin(dir, options);
            EXPECT_EQ(o.status, 0) << c << ": " << o.err;
            return o;
        };
        const Outcome byDefault = with({}), asked = with({"--order", "spatial", "--complete"}),
                      walk = with({"--walk-only"}), spelled = with({"--order", "input", "--no-complete"}),
                      walkInput = with({"--walk-only", "--order=input", "--no-complete"});
        EXPECT_EQ(byDefault.err, "") << c;
        EXPECT_EQ(byDefault.out, asked.out) << c;
        EXPECT_EQ(asked.err.rfind("halbrin: exact search: ", 0), 0u) << c << ": " << asked.err;
        EXPECT_EQ(walk.err, "") << c;
        EXPECT_EQ(walk.out, spelled.out) << c;
        EXPECT_EQ(walk.out, walkInput.out) << c;
        const auto found = rowsOf(byDefault.out), walked = rowsOf(walk.out);
        ASSERT_EQ(found.size(), walked.size());
        size_t placed = 0, nearer = 0;
        for (size_t q = 0; q < found.size(); ++q) {
            if (c == "nearest") {
                EXPECT_LE(found[q][1], walked[q][1]) << c << ", query " << q;
                nearer += found[q][1] < walked[q][1];
            } else {
                EXPECT_TRUE(std::isnan(walked[q][0]) || !std::isnan(found[q][0])) << c << ", query " << q;
                placed += std::isnan(walked[q][0]) && !std::isnan(found[q][0]);
            }
        }
        EXPECT_GT(c == "nearest" ? nearer : placed, 0u) << c << ": the wall stopped no walk";
    }
}

// In curve order the queries inside one simplex get the same answers, in the
// same rows, where both runs find them: always on a grid without a wall, and
// with --complete also behind it; with --complete, nearest gives the same
// distances whatever the order (equally near vertices may differ).
TEST(OrderSpatial, AnswersStayInInputOrderAndAgreeWithThePlainRun) {
    for (const bool wall : {false, true}) {
        TempDir dir;
        const Files f = walledGrid(dir, 16, 3000, 9, wall);
        // Strictly inside one simplex: found, every coordinate clear of zero.
        std::vector<bool> inside;
        for (const auto& row : rowsOf(halbrin(dir, {"locate", "--walk-only", f.points, f.simplices, f.queries}).out)) {
            bool clear = !std::isnan(row[0]);
            for (size_t k = 1; k < row.size(); ++k) clear = clear && row[k] > 1e-9;
            inside.push_back(clear);
        }
        ASSERT_EQ(inside.size(), 3000u);
        for (const std::string c : {"locate", "simplex", "nearest"}) {
            for (const bool complete : {false, true}) {
                std::vector<std::string> args{c, f.points, f.simplices, f.queries,
                                              complete ? "--complete" : "--no-complete"};
                args.insert(args.end(), {"--order", "input"});
                const Outcome plain = halbrin(dir, args);
                args.back() = "spatial";
                const Outcome sorted = halbrin(dir, args);
                ASSERT_EQ(plain.status, 0) << plain.err;
                ASSERT_EQ(sorted.status, 0) << sorted.err;
                const auto a = rowsOf(plain.out), b = rowsOf(sorted.out);
                const auto textA = linesOf(plain.out), textB = linesOf(sorted.out);
                ASSERT_EQ(a.size(), inside.size());
                ASSERT_EQ(b.size(), inside.size());
                size_t same = 0;
                for (size_t q = 0; q < a.size(); ++q) {
                    const std::string where =
                        c + (complete ? " --complete" : "") + (wall ? ", wall" : "") + ", query " + std::to_string(q);
                    same += textA[q] == textB[q];
                    // Behind the wall either walk may miss what the other finds.
                    const bool bothFound = !std::isnan(a[q][0]) && !std::isnan(b[q][0]);
                    if (c != "nearest" && inside[q] && (bothFound || !wall || complete)) {
                        EXPECT_EQ(textA[q], textB[q]) << where;
                    } else if (c == "nearest" && complete) {
                        EXPECT_EQ(a[q][1], b[q][1]) << where;
                    }
                }
                // Most rows agree, except where the wall makes the walk miss in one order.
                if (!wall || complete) {
                    EXPECT_GT(same, 2500u) << c << (complete ? " --complete" : "");
                }
            }
        }
    }
}

// Queries of any width end in the tool's message on their width, never in a
// crash: the spatial order once ran before any check of the dimension and
// overflowed a fixed array of 64 axes (SIGSEGV from 70 columns).
TEST(OrderSpatial, QueriesOfAnyWidthGetAnErrorNotACrash) {
    TempDir dir;
    const std::string square = std::string(HALBRIN_SOURCE_DIR) + "/examples/square/";
    for (const int width : {1, 3, 64, 65, 70, 300}) {
        std::string row = "0.5";
        for (int k = 1; k < width; ++k) row += ",0.5";
        const std::string queries = dir.write("wide.csv", row + "\n" + row + "\n");
        for (const std::string c : {"locate", "nearest", "simplex"}) {
            for (const bool complete : {false, true}) {
                std::vector<std::string> args{
                    c, "--order", "spatial", square + "points.csv", square + "simplices.csv", queries};
                if (complete) args.push_back("--complete");
                const Outcome o = halbrin(dir, args);
                const std::string where =
                    c + ", " + std::to_string(width) + " columns" + (complete ? ", --complete" : "");
                EXPECT_EQ(o.status, 1) << where;
                EXPECT_EQ(
                    o.err.rfind("halbrin: " + queries + ":1: queries of " + std::to_string(width) + " coordinate", 0),
                    0u)
                    << where << ": " << o.err;
                EXPECT_EQ(o.out, "") << where;
            }
        }
    }
}

TEST(OrderSpatial, OptionValuesAndUsage) {
    TempDir dir;
    const Files f = disconnected(dir);
    const Outcome plain = halbrin(dir, {"locate", f.points, f.simplices, f.queries});
    for (const std::string order : {"--order=input", "--order=spatial"}) {
        const Outcome o = halbrin(dir, {"locate", order, f.points, f.simplices, f.queries});
        EXPECT_EQ(o.status, 0) << order << ": " << o.err;
        EXPECT_EQ(o.out, plain.out) << order;
    }
    struct Bad {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
    };
    const Bad bad[] = {
        {{"locate", "--order", "hilbert", f.points, f.simplices, f.queries},
         "halbrin: --order must be input or spatial, not 'hilbert'"},
        {{"locate", f.points, f.simplices, f.queries, "--order"}, "halbrin: --order needs a value"},
        {{"locate", "--order", "input", "--order", "spatial", f.points, f.simplices, f.queries},
         "halbrin: --order is given twice"},
        {{"--version", "--complete"}, "halbrin: --version takes no command or files (only --module)"},
        {{"--version", "--walk-only"}, "halbrin: --version takes no command or files (only --module)"},
        {{"locate", "--walk-only", "--complete", f.points, f.simplices, f.queries},
         "halbrin: --walk-only and --complete contradict each other"},
        {{"locate", "--order", "spatial", "--walk-only", f.points, f.simplices, f.queries},
         "halbrin: --walk-only and --order spatial contradict each other"},
        {{"nearest", "--no-complete", "--complete", f.points, f.simplices, f.queries},
         "halbrin: --complete and --no-complete contradict each other"},
        {{"simplex", "--walk-only", f.points, f.simplices, f.queries, "--walk-only"},
         "halbrin: --walk-only is given twice"},
    };
    for (const Bad& b : bad) {
        const Outcome o = halbrin(dir, b.args);
        EXPECT_EQ(o.status, 2) << b.message;
        EXPECT_EQ(linesOf(o.err).at(0), b.message);
        EXPECT_EQ(o.out, "");
    }
}

}  // namespace
}  // namespace halbrin::test
