// The tool's checks of a mesh and its queries on tables as the readers give
// them: with the line of each row (plain files) and without (binary MSH).
#include "mesh_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halbrin::cli {
namespace {

// Builds small point, simplex and query tables in memory and checks what findProblem and meshNotes
// report and how fitTables changes its arguments. table() takes values row after row and can give
// each row a line number, which the messages then include. problem() reduces the optional result
// of findProblem to a string, with "" for no mistake. fitTables edits points and queries in place,
// so its test checks the same variables after the call.
io::Table table(int64_t cols, std::vector<double> values, bool withLines = false) {
    io::Table t;
    // No values means 0 by 0, whatever cols says. Otherwise cols must divide the number of values,
    // since the division for rows drops a remainder.
    t.cols = values.empty() ? 0 : cols;
    t.rows = values.empty() ? 0 : static_cast<int64_t>(values.size()) / cols;
    // The move comes after both uses of values above, which need its size and emptiness.
    t.values = std::move(values);
    if (withLines)
        for (int64_t r = 0; r < t.rows; ++r) t.lines.push_back(r + 2);  // a header on line 1
    return t;
}

std::string problem(const io::Table& p, const io::Table& s, const io::Table& q, const InputFiles& f) {
    const auto found = findProblem(p, s, q, f);
    return found ? found->message() : "";
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FindProblem, NamesTheFileAndWhatItCanOfTheLine) {
    const InputFiles plain{"p.csv", "s.csv", "q.csv", false, {}};
    // One name stands for both points and simplices, since a mesh file holds both. The counts 20
    // and 4 add up to the 24 skipped elements in the last message.
    const InputFiles msh{"m.msh", "m.msh", "q.csv", true, {{1, 20, "2-node lines"}, {15, 4, "points"}}};
    const io::Table square = table(2, {0, 0, 1, 0, 1, 1, 0, 1});
    // Vertex numbers start at 1: the two triangles split the square along the diagonal from vertex
    // 1 to vertex 3.
    const io::Table two = table(3, {1, 2, 3, 1, 3, 4});
    const io::Table queries = table(2, {0.5, 0.5});
    const struct {
        const char* name;
        io::Table points, simplices;
        InputFiles files;
        // Where table() sets lines, row r from 0 is on line r + 2, so vertex 4 is at p.csv:5 and
        // triangle 2 at s.csv:3. Without lines the message gives the file and the simplex number
        // alone.
        std::string message;
    } cases[] = {
        {"no mistake", square, two, plain, ""},
        {"a NaN vertex of a binary MSH file has no line", table(2, {0, 0, 1, kNaN, 1, 1, 0, 1}), two, msh,
         "m.msh: vertex 2 has the coordinate NaN, and triangle 1 names it: the vertices of a simplex need finite "
         "coordinates"},
        {"a NaN point that no simplex names is fine", table(2, {0, 0, 1, 0, 1, 1, 0, 1, kNaN, kNaN}), two, plain, ""},
        {"rows of known lines", table(2, {0, 0, 1, 0, 1, 1, 0, -INFINITY}, true), table(3, {1, 2, 3, 1, 3, 4}, true),
         plain,
         "p.csv:5: field 2: vertex 4 has the coordinate -Inf, and triangle 2 (s.csv:3) names it: the vertices of a "
         "simplex need finite coordinates"},
        {"a vertex number without a line", square, table(3, {1, 2, 3, 1, 3, 5}), plain,
         "s.csv: simplex 2, column 3: 5 is not a vertex number: p.csv has 4 points, numbered 1 to 4"},
        {"1 point", table(2, {0, 0}), table(3, {1, 1, 2}), plain,
         "s.csv: simplex 1, column 3: 2 is not a vertex number: p.csv has 1 point, numbered 1"},
        {"no simplices in a mesh file", square, io::Table{}, msh,
         "m.msh: no triangles or tetrahedra (skipped 24 other elements: 20 2-node lines, 4 points), so none of the "
         "1 query can be found"},
    };
    for (const auto& c : cases) EXPECT_EQ(problem(c.points, c.simplices, queries, c.files), c.message) << c.name;
}

TEST(FitTables, DropsAThirdColumnOfZerosUnderTrianglesOnly) {
    const io::Table triangles = table(3, {1, 2, 3});
    const io::Table tetrahedra = table(4, {1, 2, 3, 4});
    // The last z is -0.0, which compares equal to 0 and so must not keep the column.
    io::Table points = table(3, {0, 0, 0, 1, 0, 0, 0, 1, -0.0});
    io::Table queries = table(3, {0.2, 0.2, 0});
    fitTables(points, triangles, queries);
    EXPECT_EQ(points.cols, 2);
    EXPECT_EQ(points.values, (std::vector<double>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(queries.cols, 2);
    EXPECT_EQ(queries.values, (std::vector<double>{0.2, 0.2}));

    // Not under tetrahedra, not when one z is not 0, and queries off the plane stay 3-D.
    io::Table solid = table(3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0});
    // These queries lie in the plane z = 0, yet keep three columns because the mesh they are
    // looked up in stays 3-D.
    io::Table q = table(3, {0.2, 0.2, 0});
    fitTables(solid, tetrahedra, q);
    EXPECT_EQ(solid.cols, 3);
    EXPECT_EQ(q.cols, 3);
    io::Table surface = table(3, {0, 0, 0, 1, 0, 0, 0, 1, 0.5});
    fitTables(surface, triangles, q);
    EXPECT_EQ(surface.cols, 3);
    io::Table flat = table(2, {0, 0, 1, 0, 0, 1});
    // One z of 1 keeps the column for both queries. Without it the first query would become (0.2,
    // 0.2), a point inside the triangle, although it lies above the plane.
    io::Table off = table(3, {0.2, 0.2, 1, 0.1, 0.1, 0});
    fitTables(flat, triangles, off);
    EXPECT_EQ(off.cols, 3);
}

TEST(MeshNotes, SayWhatWasSkippedAndWhatIsUsedThroughItsCorners) {
    io::Mesh m;
    m.simplices = table(3, {1, 2, 3});
    m.simplexKind = "triangles";
    EXPECT_EQ(meshNotes(m, "m.msh"), "");
    m.skippedElements = 3;
    m.usedTypes = {{9, 1, "6-node triangles"}};
    EXPECT_EQ(meshNotes(m, "m.msh"),
              "halbrin: m.msh: using the 1 triangles, skipped 3 other elements\n"
              "halbrin: m.msh: the 1 6-node triangles are used through their 3 corner nodes\n");
    // The skipped count and the used types are still set from above, so the empty result comes
    // from the missing simplices alone.
    m.simplices = io::Table{};
    EXPECT_EQ(meshNotes(m, "m.msh"), "") << "findProblem speaks for a mesh without simplices";
}

}  // namespace
}  // namespace halbrin::cli
