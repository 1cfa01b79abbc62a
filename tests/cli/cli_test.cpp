// End-to-end tests of the built `halbrin` tool: what it prints, the status it
// exits with and the files it leaves, run as a user runs it.
//
// Expected outputs of the small meshes are golden files: the README's square
// (examples/square/expected/) and a cube of six tetrahedra
// (tests/cli/golden/). HALBRIN_UPDATE_GOLDEN=1 rewrites them from the tool's
// output instead of comparing; review the diff before committing it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "io/matrix_reader.h"
#include "io/mesh_reader.h"
#include "support.h"
#include "tool_process.h"

#if !defined(HALBRIN_MODULE) || !defined(HALBRIN_ODD_MODULE) || !defined(HALBRIN_SOURCE_DIR)
#error "the build passes the paths of the modules and the source tree"
#endif

namespace halbrin::test {
namespace {

// Runs the built tool in a child process and compares its exit status, standard output, standard
// error and the files it leaves with expected values. Most tests go through run(), which starts
// the tool in a chosen directory and returns a ToolRun; the tests that close streams or send
// signals set up ToolOptions or ToolProcess themselves. Expected output comes from golden files,
// from a second run of the tool that serves as reference, or from text spelled out in a table of
// cases. Such a table holds one broken or unusual input per entry, and one loop below it does the
// checking. The tests share no state but the path constants and kCommands; files they write go
// into a TempDir of their own, except golden files being rewritten.
const std::string kSource = HALBRIN_SOURCE_DIR;
// Built from kSource, so it has to stay below it: constants in one source file are initialised in
// the order they are defined. The directory constants end in a slash and kSource does not, so a
// file name is appended directly here but needs a leading slash after kSource.
const std::string kSquare = kSource + "/examples/square/";
const std::string kData = kSource + "/tests/cli/data/";

// Runs the tool to its end in cwd (empty: this directory) with stdinText on
// standard input.
ToolRun run(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& stdinText = "") {
    // The tool resolves relative file names against cwd and repeats them in its messages as they
    // were given. A test that passes short names with a cwd therefore expects short names on
    // standard error, and one that passes full paths expects full paths.
    return runTool(args, ToolOptions().in(cwd).stdinHolding(stdinText));
}

// Compares text with the golden file at relPath, or rewrites the file when
// HALBRIN_UPDATE_GOLDEN=1.
void expectGolden(const std::string& relPath, const std::string& text) {
    const std::string path = kSource + "/" + relPath;
    // Only the exact value 1 switches to rewriting; an unset variable, 0 or yes still compares.
    const char* update = std::getenv("HALBRIN_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        // Binary mode keeps the bytes as the tool printed them, with no newline translation. The
        // stream creates a missing file but not a missing directory, so the directory of a new
        // golden file has to exist first.
        std::ofstream(path, std::ios::binary) << text;
        // Returns before the comparison, so a run that rewrites the goldens says nothing about
        // whether the output was right.
        return;
    }
    // EXPECT rather than ASSERT, so that one differing file does not hide the results of the other
    // commands in the caller's loop.
    EXPECT_EQ(readFile(path), text) << "differs from " << relPath;
}

// The golden tests build file names from these words, so a new entry needs a golden file for the
// square and one for the cube. The format and empty-input tests loop over the same list, and they
// too expect a new command to take the usual points, simplices and queries.
const char* const kCommands[] = {"locate", "nearest", "simplex"};

TEST(Commands, SquareFromPlainFilesMatchesTheGoldenOutputs) {
    // The loop variable is a std::string, not a const char*, because the golden path below is
    // joined with +, which does not work on two C strings.
    for (const std::string c : kCommands) {
        const ToolRun r = run({c, "points.csv", "simplices.csv", "queries.csv"}, kSquare);
        EXPECT_EQ(r.status, 0) << c << ": " << r.err;
        // Plain files hold nothing but points, simplices and queries, so no elements are skipped
        // and the tool has no notice to print. With --mesh and an MSH file the same run would
        // write one here.
        EXPECT_EQ(r.err, "") << c;
        expectGolden("examples/square/expected/" + c + ".csv", r.out);
    }
}

TEST(Commands, CubeOfTetrahedraFromPlainFilesMatchesTheGoldenOutputs) {
    for (const std::string c : kCommands) {
        const ToolRun r = run({c, "cube-points.txt", "cube-simplices.txt", "cube-queries.txt"}, kData);
        EXPECT_EQ(r.status, 0) << c << ": " << r.err;
        expectGolden("tests/cli/golden/cube-" + c + ".csv", r.out);
    }
}

// The goldens above were checked by hand; these rows pin the layout: the
// simplex number first, then its dim+1 coordinates, which rebuild the query.
TEST(Commands, LocateRowsHoldTheSimplexAndItsBarycentricCoordinates) {
    const ToolRun r = run({"locate", "points.csv", "simplices.csv", "queries.csv"}, kSquare);
    ASSERT_EQ(r.status, 0) << r.err;
    // Four fields for a 2-D mesh: the simplex number and dim+1 = 3 coordinates, which sum to 0.25
    // + 0.25 + 0.5 = 1. These values are exact in binary, so the text can be compared without a
    // tolerance.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1,0.25,0.25,0.5");  // (0.5,0.25) in triangle 1 2 5
    // The newlines on both sides make the pattern match a whole line. A miss keeps the full width
    // of four fields, so the rows stay aligned with the queries and the table stays rectangular.
    EXPECT_NE(r.out.find("\nNaN,NaN,NaN,NaN\n"), std::string::npos);  // (1.5,0.5) is outside
}

TEST(Commands, HeaderNamesTheColumns) {
    // The locate header depends on the dimension, hence its two entries: the square's triangles
    // have three coordinates and the cube's tetrahedra four. The other two commands print the same
    // columns whatever the dimension, so one mesh is enough for them.
    const struct {
        const char* command;
        const char* dir;
        std::vector<std::string> files;
        const char* header;
    } cases[] = {
        {"locate", "square", {"points.csv", "simplices.csv", "queries.csv"}, "simplex,b1,b2,b3\n"},
        {"locate", "cube", {"cube-points.txt", "cube-simplices.txt", "cube-queries.txt"}, "simplex,b1,b2,b3,b4\n"},
        {"nearest", "square", {"points.csv", "simplices.csv", "queries.csv"}, "vertex,squared_distance\n"},
        {"simplex", "square", {"points.csv", "simplices.csv", "queries.csv"}, "simplex\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.command, "--header"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const ToolRun withHeader = run(args, std::string(c.dir) == "square" ? kSquare : kData);
        // Drops --header, which sits right after the command, and leaves the rest of the arguments
        // as they were. The two runs then differ in that option alone.
        args.erase(args.begin() + 1);
        const ToolRun plain = run(args, std::string(c.dir) == "square" ? kSquare : kData);
        // The header must come before the rows and change nothing else. Two runs that both print
        // nothing still fail here, because the expected header is never empty.
        EXPECT_EQ(withHeader.out, c.header + plain.out) << c.command << " " << c.dir;
    }
}

TEST(Formats, EveryMeshFormatGivesTheSameOutputAsThePlainFiles) {
    const struct {
        const char* plainDir;
        std::vector<std::string> plain;  // POINTS SIMPLICES
        std::string queries;
        // A .node file and an .ele file are two halves of one mesh. Naming either one makes the
        // tool read the other beside it, so both spellings appear and have to give the same
        // answers.
        std::vector<std::string> meshes;
        const char* note;  // what the tool says of skipped elements, per mesh ("" for none)
    } cases[] = {
        {"square",
         {kSquare + "points.csv", kSquare + "simplices.csv"},
         kSquare + "queries.csv",
         {kSquare + "square.msh", kData + "square41.msh", kData + "square.node", kData + "square.ele"},
         "triangles"},
        {"cube",
         {kData + "cube-points.txt", kData + "cube-simplices.txt"},
         kData + "cube-queries.txt",
         {kData + "cube.msh", kData + "cube41.msh", kData + "cube.node", kData + "cube.ele"},
         "tetrahedra"},
        {"plate",
         {kSource + "/examples/plate/points.csv", kSource + "/examples/plate/simplices.csv"},
         kSource + "/examples/plate/queries.csv",
         {kSource + "/examples/plate/plate.msh"},
         "triangles"},
    };
    for (const auto& c : cases) {
        for (const std::string command : kCommands) {
            // The reference for all the mesh files of this case, made once per command. If it
            // fails there is nothing to compare with, so the test stops instead of reporting each
            // mesh as different.
            const ToolRun plain = run({command, c.plain[0], c.plain[1], c.queries});
            ASSERT_EQ(plain.status, 0) << plain.err;
            for (const auto& mesh : c.meshes) {
                const ToolRun m = run({command, "--mesh", mesh, c.queries});
                EXPECT_EQ(m.status, 0) << mesh << ": " << m.err;
                EXPECT_EQ(m.out, plain.out) << command << " --mesh " << mesh;
                // An MSH file can also hold points, lines and other elements, so the tool says
                // which ones it uses. The .node and .ele pairs are read without a notice, and
                // there standard error must stay empty.
                if (mesh.ends_with(".msh"))
                    EXPECT_NE(m.err.find(std::string("halbrin: ") + mesh + ": using the "), std::string::npos) << m.err;
                else
                    EXPECT_EQ(m.err, "") << mesh;
            }
        }
    }
}

// The frame of data/twins in every MSH form: binary and ASCII files of the
// same coordinates give the same lines; a second-order mesh gives what its
// first-order twin gives (its vertices are numbered otherwise, so nearest is
// compared by distance), and says that it uses the corners.
TEST(Formats, BinaryAndSecondOrderTwinsGiveTheSameAnswers) {
    const std::string twins = kData + "twins/";
    const std::string queries = twins + "queries.csv";
    // The ASCII files of gmsh hold 16 digits, its binary ones every bit: two
    // groups, each with files of both kinds.
    const std::vector<std::vector<std::string>> groups = {
        {"frame22.msh", "frame41.msh", "frame-meshio22-bin.msh", "frame-meshio41-bin.msh", "frame41-order2.msh"},
        {"frame22-bin.msh", "frame41-bin.msh", "frame-meshio22.msh", "frame22-order2-bin.msh"},
    };
    // Reduces the output of nearest to its second column, so that meshes with different vertex
    // numbers can be compared. "3,0.5\n7,2\n" becomes "0.5\n2\n": the first comma is at 1 and the
    // newline at 5, so substr(2, 4) takes "0.5" with its newline. Each line needs a comma and a
    // closing newline, since the loop moves on from the newline it found.
    const auto distances = [](const std::string& out) {
        std::string d;
        for (size_t at = 0; at < out.size();) {
            const size_t comma = out.find(',', at), end = out.find('\n', at);
            d += out.substr(comma + 1, end - comma);
            at = end + 1;
        }
        return d;
    };
    // Carries the output of simplex from one group to the next, so it is declared outside both
    // loops. It is empty in the first group, which has nothing to compare with.
    std::string simplexOut;  // of the first group
    for (const auto& group : groups)
        for (const std::string command : kCommands) {
            // The first file of a group is the reference for the others. It must be first-order,
            // because its output is compared whole with that of the first-order files and by
            // distance with the second-order ones.
            const ToolRun first = run({command, "--mesh", twins + group[0], queries});
            ASSERT_EQ(first.status, 0) << first.err;
            // Rounding in the 17th digit moves no query to another triangle here.
            if (command == "simplex") {
                // The two groups differ in the last digits of their coordinates, so only the
                // answers of simplex, which are whole numbers, are compared across them. Locate
                // and nearest print values computed from those digits and are compared within a
                // group only.
                if (!simplexOut.empty()) {
                    EXPECT_EQ(first.out, simplexOut) << group[0];
                }
                simplexOut = first.out;
            }
            // Includes the reference file itself. Its output then matches trivially, but its
            // messages on standard error are checked here and nowhere else.
            for (const auto& file : group) {
                const ToolRun r = run({command, "--mesh", twins + file, queries});
                EXPECT_EQ(r.status, 0) << file << ": " << r.err;
                // The file name decides what is expected, so a second-order mesh added to a group
                // has to carry "order2" in its name.
                const bool order2 = file.find("order2") != std::string::npos;
                // The whole of standard error, so a further or missing line fails. The counts
                // belong to the frame itself: each file of both groups must hold 52 triangles and
                // 20 other elements.
                std::string note = "halbrin: " + twins + file + ": using the 52 triangles, skipped 20 other elements\n";
                if (order2)
                    note += "halbrin: " + twins + file +
                            ": the 52 6-node triangles are used through their 3 corner nodes\n";
                EXPECT_EQ(r.err, note) << file;
                if (order2 && command == "nearest") {
                    // Only nearest prints vertex numbers. Locate and simplex print simplex numbers
                    // and coordinates, which the numbering of the vertices does not touch, so
                    // second-order files must match those outputs exactly.
                    EXPECT_EQ(distances(r.out), distances(first.out)) << file;
                } else {
                    EXPECT_EQ(r.out, first.out) << command << " " << file << " against " << group[0];
                }
            }
        }
}

TEST(Formats, AThirdColumnOfZerosMakesA2DMesh) {
    // The square's points with z = 0, and queries with z = 0 too, as a
    // mesh tool's export writes them.
    TempDir dir;
    std::string points, queries;
    const io::Table p = io::readTable(io::readSource(kSquare + "points.csv"));
    // The table is stored row by row with two columns, so row r starts at 2*r: row 1 is values[2]
    // and values[3]. The rows keep their order, since the vertex numbers in simplices.csv are the
    // rows of the points file. std::to_string writes six decimals (0.25 becomes 0.250000), so the
    // square's coordinates have to fit in those for the outputs to agree.
    for (int64_t r = 0; r < p.rows; ++r)
        points += std::to_string(p.values[static_cast<size_t>(2 * r)]) + " " +
                  std::to_string(p.values[static_cast<size_t>(2 * r + 1)]) + " 0\n";
    const io::Table q = io::readTable(io::readSource(kSquare + "queries.csv"));
    for (int64_t r = 0; r < q.rows; ++r)
        queries += std::to_string(q.values[static_cast<size_t>(2 * r)]) + " " +
                   std::to_string(q.values[static_cast<size_t>(2 * r + 1)]) + " 0\n";
    dir.write("p3.csv", points);
    dir.write("q3.csv", queries);
    for (const std::string c : kCommands) {
        const ToolRun plain = run({c, kSquare + "points.csv", kSquare + "simplices.csv", kSquare + "queries.csv"});
        // Both files padded, then the points alone, then the queries alone: the zero column is
        // dropped from each file on its own, and the two need not agree on having it. A third
        // query coordinate of 1 over the same 2-D points is refused, as the error cases below
        // check.
        for (const auto& [pts, qs] : {std::pair{dir / "p3.csv", dir / "q3.csv"},
                                      {dir / "p3.csv", kSquare + "queries.csv"},
                                      {kSquare + "points.csv", dir / "q3.csv"}}) {
            const ToolRun r = run({c, pts, kSquare + "simplices.csv", qs});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, plain.out) << c << " " << pts << " " << qs;
        }
    }
}

TEST(Formats, TheToolSaysHowManyElementsItSkipped) {
    const ToolRun r = run({"simplex", "--mesh", "cube.msh", "cube-queries.txt"}, kData);
    EXPECT_EQ(r.status, 0);
    // The file is named as it was given, relative to the directory of the run, and the count
    // covers the skipped elements of whatever kind.
    EXPECT_EQ(r.err, "halbrin: cube.msh: using the 6 tetrahedra, skipped 3 other elements\n");
}

// On the bundled examples, every located query is rebuilt by the vertices of
// the simplex named and the coordinates printed, and the misses are exactly
// the queries in the holes and beyond the mesh.
TEST(Examples, LocatedQueriesAreRebuiltFromTheNamedSimplex) {
    const std::string examples = kSource + "/examples/";
    const struct {
        std::vector<std::string> mesh;  // the arguments that name the mesh
        std::string queries;
        // Numbered from 1 in the order of the rows in the queries file, as q runs below. A query
        // added to or removed from an example file shifts the later numbers.
        std::vector<int> misses;  // 1-based queries outside the mesh
    } cases[] = {
        {{"plate/points.csv", "plate/simplices.csv"}, "plate/queries.csv", {9, 10, 11, 12}},
        {{"--mesh", "plate/plate.msh"}, "plate/queries.csv", {9, 10, 11, 12}},
        {{"--mesh", "block/block.msh"}, "block/queries.csv", {8, 9}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"locate"};
        args.insert(args.end(), c.mesh.begin(), c.mesh.end());
        args.push_back(c.queries);
        // The tool runs inside the examples directory and gets the short names, whereas this
        // process reads the same files itself and has to put the directory in front of them.
        const ToolRun r = run(args, examples);
        ASSERT_EQ(r.status, 0) << r.err;

        // Loaded independently of the run, so that the printed numbers can be tested against the
        // geometry instead of against stored output. Both ways of naming a mesh end in the same
        // two tables, points and simplices, with vertex numbers counted from 1.
        io::Mesh mesh;
        if (c.mesh[0] == "--mesh") {
            mesh = io::readMesh(examples + c.mesh[1]);
        } else {
            mesh.points = io::readTable(io::readSource(examples + c.mesh[0]));
            mesh.simplices = io::readTable(io::readSource(examples + c.mesh[1]));
        }
        const io::Table queries = io::readTable(io::readSource(examples + c.queries));
        // The printed text goes through the table reader as if it were a file. Rows of unequal
        // length would be refused there, and a miss arrives as a row of NaN.
        const io::Table out = io::readTable(io::SourceText{"output", r.out});
        const auto dim = static_cast<size_t>(queries.cols);
        // These three checks stop the test instead of letting it go on, because the pointer
        // arithmetic below trusts them: rows of dim+2 values, points of dim values, and as many
        // output rows as queries.
        ASSERT_EQ(static_cast<size_t>(mesh.points.cols), dim);
        ASSERT_EQ(out.rows, queries.rows);
        ASSERT_EQ(static_cast<size_t>(out.cols), dim + 2);
        for (int q = 1; q <= out.rows; ++q) {
            // Query numbers start at 1 and storage at 0. In 2-D, where a row has four values,
            // query 2 starts at (2-1)*4 = 4 in the output and at (2-1)*2 = 2 in the queries.
            const double* row = &out.values[static_cast<size_t>(q - 1) * (dim + 2)];
            const double* query = &queries.values[static_cast<size_t>(q - 1) * dim];
            const bool miss = std::find(c.misses.begin(), c.misses.end(), q) != c.misses.end();
            // Checks both directions: a listed miss that is located fails, and so does an unlisted
            // query that is not.
            EXPECT_EQ(std::isnan(row[0]), miss) << c.queries << " query " << q;
            // A miss has no simplex to look up, and converting NaN to an integer index is
            // undefined.
            if (std::isnan(row[0])) continue;
            // The number is used as an index in the next step, so a value outside 1 to the number
            // of simplices has to end the test here.
            ASSERT_TRUE(row[0] >= 1 && row[0] <= static_cast<double>(mesh.simplices.rows)) << row[0];
            const auto s = static_cast<size_t>(row[0]) - 1;
            double sum = 0;
            std::vector<double> rebuilt(dim, 0.0);
            // Adds up the vertices of the simplex, each weighted with its printed coordinate.
            // Coordinate k belongs to the k-th vertex in the order of the simplices file, so a
            // right set of values in the wrong order would rebuild another point. For triangle 1 2
            // 5 with 0.25, 0.25, 0.5, the last weight goes to vertex 5.
            for (size_t k = 0; k <= dim; ++k) {
                const double b = row[1 + k];
                sum += b;
                // A simplex takes dim+1 entries, so in 2-D simplex 3 (s = 2) has its vertices at
                // values 6 to 8. The vertex number found there starts at 1 and is lowered to a row
                // index as well.
                const auto v = static_cast<size_t>(mesh.simplices.values[s * (dim + 1) + k]) - 1;
                for (size_t x = 0; x < dim; ++x) rebuilt[x] += b * mesh.points.values[v * dim + x];
            }
            // The sum is checked apart from the position, because weights that do not add up to 1
            // can still happen to give the right point. The tolerance leaves room for rounding in
            // the products and sums.
            EXPECT_NEAR(sum, 1.0, 1e-12) << c.queries << " query " << q;
            for (size_t x = 0; x < dim; ++x) EXPECT_NEAR(rebuilt[x], query[x], 1e-12) << c.queries << " query " << q;
        }
    }
}

TEST(Stdin, AnyOneFileCanComeFromStandardInput) {
    // The run that reads the same data from named files; each case replaces one of these files, or
    // the whole mesh, with standard input.
    const ToolRun files = run({"locate", "points.csv", "simplices.csv", "queries.csv"}, kSquare);
    const struct {
        std::vector<std::string> args;
        std::string stdinFile;
    } cases[] = {
        {{"locate", "points.csv", "simplices.csv", "-"}, "queries.csv"},
        {{"locate", "-", "simplices.csv", "queries.csv"}, "points.csv"},
        {{"locate", "points.csv", "-", "queries.csv"}, "simplices.csv"},
        {{"locate", "--mesh", "-", "queries.csv"}, "square.msh"},
    };
    for (const auto& c : cases) {
        const std::string in = readFile(c.stdinFile.starts_with('/') ? c.stdinFile : kSquare + c.stdinFile);
        // With --mesh and "-" the tool gets no file name whose ending could tell the format, yet
        // the MSH text must give the same rows as the plain files.
        const ToolRun r = run(c.args, kSquare, in);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, files.out) << c.stdinFile;
    }
}

// A standard stream the caller closed (`<&- 2>&-`) stays the tool's own: no
// file the run opens takes its number, so that what is meant for standard
// error never lands in -o, and reading or writing the closed stream fails as
// it would have.
TEST(Stdin, AClosedStandardStreamLendsItsNumberToNoFile) {
    const std::string plate = kSource + "/examples/plate/";
    const std::vector<std::string> locate = {"locate", "--mesh", plate + "plate.msh"};
    const ToolRun reference = run({"locate", "--mesh", plate + "plate.msh", plate + "queries.csv"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // Holds only the notice on the elements used, since the run succeeded. The cases below expect
    // it on standard error unless that stream is closed.
    const std::string note = reference.err;  // what the plate's elements get said of them
    // With an empty notice, the cases that close standard error would have nothing that could
    // stray into c.csv, and would pass without testing anything.
    ASSERT_NE(note, "");
    const struct {
        // The descriptors the tool starts without. A newly opened file gets the lowest free
        // number, so with 2 closed an output file could become descriptor 2 and receive the
        // notices. Closing several at once, and asking for a second file with --svg, gives the
        // tool more chances to hand such a number out.
        std::vector<int> closed;
        std::vector<std::string> args;  // after the mesh
        int status;
        std::string out, err;  // what the tool printed; c.csv holds reference.out if named
    } cases[] = {
        {{0, 2}, {plate + "queries.csv", "-o", "c.csv"}, 0, "", ""},
        {{0, 1, 2}, {plate + "queries.csv", "-o", "c.csv", "--svg", "c.svg"}, 0, "", ""},
        {{1}, {plate + "queries.csv", "-o", "c.csv"}, 0, "", note},
        {{1}, {plate + "queries.csv"}, 1, "", note + "halbrin: standard output: cannot write: Bad file descriptor\n"},
        {{0}, {"-", "-o", "c.csv"}, 1, "", note + "halbrin: standard input: cannot read: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so that a c.csv left by an earlier one cannot satisfy
        // or spoil the check at the end.
        TempDir dir;
        std::vector<std::string> args = locate;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = runTool(args, ToolOptions().in(dir.path().string()).closing(c.closed));
        const std::string what = "closed " + std::to_string(c.closed.size()) + ", " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        // In the last two cases the notice comes before the error: the mesh has been read by the
        // time the closed stream is used. Where descriptor 2 is closed, nothing can arrive and the
        // text is empty.
        EXPECT_EQ(r.err, c.err) << what;
        // A file is expected only if the run succeeded and was told to write one. The last case
        // names c.csv but exits with 1, so the file must not exist; the case before it names no
        // output file at all.
        const bool written = c.status == 0 && std::find(c.args.begin(), c.args.end(), "c.csv") != c.args.end();
        // Equality with the whole reference shows that no notice was mixed into the rows.
        if (written)
            EXPECT_EQ(readFile(dir / "c.csv"), reference.out) << what;
        else
            EXPECT_FALSE(dir.entries().contains("c.csv")) << what;
    }
}

TEST(EmptyInputs, NoQueriesGiveNoLines) {
    TempDir dir;
    // A file with nothing but a comment line counts as an empty table, not as a malformed one.
    dir.write("empty.csv", "# nothing here\n");
    const std::string p = kSquare + "points.csv", s = kSquare + "simplices.csv";
    for (const std::string c : kCommands) {
        const ToolRun noQueries = run({c, p, s, dir / "empty.csv"});
        EXPECT_EQ(noQueries.status, 0) << noQueries.err;
        EXPECT_EQ(noQueries.out, "");
        // Nor does a mesh without simplices, when nothing is asked of it.
        const ToolRun neither = run({c, "--header", p, dir / "empty.csv", dir / "empty.csv"});
        EXPECT_EQ(neither.status, 0) << neither.err;
        EXPECT_EQ(neither.out.find('\n'), neither.out.size() - 1) << "only the header: " << neither.out;
    }
}

// Each broken input, run in a directory holding the files named, and the one
// line the user gets on standard error; nothing goes to standard output.
TEST(Errors, MalformedFilesAndRefusedMeshesGetOneClearMessage) {
    // The sound files of the square, from which the cases build theirs. Each case replaces what it
    // needs to break, so the message can be traced to one cause.
    const std::string sqP = readFile(kSquare + "points.csv");
    const std::string sqS = readFile(kSquare + "simplices.csv");
    const std::string sqQ = readFile(kSquare + "queries.csv");
    const std::string h = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        // Compared in full, including file, line and field. Lines are counted as they stand in the
        // file, with comments and column names: the simplices after "# tetrahedra" are reported at
        // s.csv:2. Fields count from 1, so the 9 in "7 2 2 0 1 1 2 9" is field 8.
        std::string message;  // the whole of standard error
    } cases[] = {
        {"ragged row",
         {{"p.csv", "0,0\n1\n"}, {"s.csv", sqS}, {"q.csv", sqQ}},
         {"locate", "p.csv", "s.csv", "q.csv"},
         "halbrin: p.csv:2: field 2: missing (the row has 1 number, line 1 has 2)\n"},
        {"word in the simplices",
         {{"p.csv", sqP}, {"s.csv", "1,2,x\n"}, {"q.csv", sqQ}},
         {"simplex", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:1: field 3: 'x' is not a number\n"},
        {"word in the queries",
         {{"p.csv", sqP}, {"s.csv", sqS}, {"q.csv", "x,y\n0.5,0.5\n0.2,O.1\n"}},
         {"simplex", "p.csv", "s.csv", "q.csv"},
         "halbrin: q.csv:3: field 2: 'O.1' is not a number\n"},
        {"missing $EndNodes",
         {{"m.msh", h + "$Nodes\n1\n1 0 0 0\n$Elements\n0\n$EndElements\n"}, {"q.csv", sqQ}},
         {"locate", "--mesh", "m.msh", "q.csv"},
         "halbrin: m.msh:7: missing $EndNodes (found '$Elements')\n"},
        {"vertex tag with no node",
         {{"m.msh",
           h + "$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n$EndNodes\n$Elements\n1\n7 2 2 0 1 1 2 9\n$EndElements\n"},
          {"q.csv", sqQ}},
         {"locate", "--mesh", "m.msh", "q.csv"},
         "halbrin: m.msh:12: field 8: node tag 9 names no node\n"},
        {".ele naming no node",
         {{"m.node", "3 2 0 0\n1 0 0\n2 1 0\n3 0 1\n"}, {"m.ele", "1 3 0\n1 1 2 4\n"}, {"q.csv", sqQ}},
         {"locate", "--mesh", "m.node", "q.csv"},
         "halbrin: m.ele:2: field 4: node 4 names no node (the nodes are 1 to 3)\n"},
        {"missing file",
         {{"p.csv", sqP}, {"s.csv", sqS}},
         {"locate", "p.csv", "s.csv", "nope.csv"},
         "halbrin: nope.csv: cannot open: No such file or directory\n"},
        {"missing .ele",
         {{"m.node", "3 2 0 0\n1 0 0\n2 1 0\n3 0 1\n"}, {"q.csv", sqQ}},
         {"locate", "--mesh", "m.node", "q.csv"},
         "halbrin: m.ele: cannot open: No such file or directory\n"},
        {"queries of another dimension",
         {{"p.csv", sqP}, {"s.csv", sqS}, {"q.csv", "0.5 0.5 1\n"}},
         {"locate", "p.csv", "s.csv", "q.csv"},
         "halbrin: q.csv:1: queries of 3 coordinates, but the points of p.csv have 2: each query needs one "
         "coordinate per dimension of the mesh\n"},
        {"an id column in the queries",
         {{"q.csv", "id,x,y\n7,0.5,0.5\n"}},
         {"simplex", "--mesh", kSquare + "square.msh", "q.csv"},
         "halbrin: " + kSquare +
             "square.msh: using the 4 triangles, skipped 4 other elements\n"
             "halbrin: q.csv:2: queries of 3 coordinates, but the points of the mesh " +
             kSquare + "square.msh have 2: each query needs one coordinate per dimension of the mesh\n"},
        {"tetrahedra over 2-D points",
         {{"p.csv", sqP}, {"s.csv", "# tetrahedra\n1 2 3 4\n"}, {"q.csv", sqQ}},
         {"nearest", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:2: simplices of 4 vertex numbers, but the points of p.csv are 2-D: each triangle of a "
         "2-D mesh has 3 vertex numbers\n"},
        {"triangles over 3-D points",
         {{"p.csv", "0 0 0\n1 0 0\n0 1 0\n0 0 1\n"}, {"s.csv", "1 2 3\n"}, {"q.csv", "0 0 0\n"}},
         {"locate", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:1: simplices of 3 vertex numbers, but the points of p.csv are 3-D: each tetrahedron of a "
         "3-D mesh has 4 vertex numbers\n"},
        {"0-based simplices",
         {{"p.csv", sqP}, {"s.csv", "0,1,4\n1,2,4\n2,3,4\n3,0,4\n"}, {"q.csv", sqQ}},
         {"simplex", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:1: field 1: 0 is not a vertex number: p.csv has 5 points, numbered 1 to 5; the file looks "
         "0-based (its numbers run from 0 to 4): add 1 to each\n"},
        {"vertex past the end",
         {{"p.csv", sqP}, {"s.csv", "1,2,5\n2,3,9\n"}, {"q.csv", sqQ}},
         {"simplex", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:2: field 3: 9 is not a vertex number: p.csv has 5 points, numbered 1 to 5\n"},
        {"negative vertex",
         {{"p.csv", sqP}, {"s.csv", "1,-2,5\n"}, {"q.csv", sqQ}},
         {"locate", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:1: field 2: -2 is not a vertex number: p.csv has 5 points, numbered 1 to 5\n"},
        {"vertex not whole",
         {{"p.csv", sqP}, {"s.csv", "1,2,5\n2,3.5,5\n"}, {"q.csv", sqQ}},
         {"nearest", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:2: field 2: 3.5 is not a whole number: vertex numbers are the rows of p.csv, 1 to 5\n"},
        {"NaN vertex number",
         {{"p.csv", sqP}, {"s.csv", "1,2,NaN\n"}, {"q.csv", sqQ}},
         {"nearest", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv:1: field 3: NaN is not a vertex number: p.csv has 5 points, numbered 1 to 5\n"},
        {"NaN coordinate of a vertex in use",
         {{"p.csv", "x,y\n0,0\n1,0\n1,1\n0,1\n0.5,nan\n"}, {"s.csv", sqS}, {"q.csv", sqQ}},
         {"locate", "p.csv", "s.csv", "q.csv"},
         "halbrin: p.csv:6: field 2: vertex 5 has the coordinate NaN, and triangle 1 (s.csv:2) names it: the "
         "vertices of a simplex need finite coordinates\n"},
        {"infinite coordinate in a .node file",
         {{"m.node", "3 2 0 0\n1 0 0\n2 inf 0\n3 0 1\n"}, {"m.ele", "1 3 0\n1 1 2 3\n"}, {"q.csv", sqQ}},
         {"nearest", "--mesh", "m.ele", "q.csv"},
         "halbrin: m.node:3: field 1: vertex 2 has the coordinate Inf, and triangle 1 (m.ele:2) names it: the "
         "vertices of a simplex need finite coordinates\n"},
        {"no simplices",
         {{"p.csv", sqP}, {"s.csv", "# none yet\n"}, {"q.csv", sqQ}},
         {"simplex", "p.csv", "s.csv", "q.csv"},
         "halbrin: s.csv: no simplices, so none of the 6 queries can be found\n"},
        {"no points",
         {{"p.csv", ""}, {"s.csv", sqS}, {"q.csv", sqQ}},
         {"simplex", "p.csv", "s.csv", "q.csv"},
         "halbrin: p.csv: no points, but s.csv has 4 simplices to name them\n"},
        {"a mesh of quadrangles",
         {{"m.msh", h + "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 1 1 0\n4 0 1 0\n$EndNodes\n"
                        "$Elements\n3\n1 3 0 1 2 3 4\n2 1 0 1 2\n3 1 0 2 3\n$EndElements\n"},
          {"q.csv", sqQ}},
         {"locate", "--mesh", "m.msh", "q.csv"},
         "halbrin: m.msh: no triangles or tetrahedra (skipped 3 other elements: 1 4-node quadrangles, 2 2-node "
         "lines), so none of the 6 queries can be found\n"},
        {"an MSH file without elements",
         {{"m.msh", h + "$Nodes\n1\n1 0 0 0\n$EndNodes\n$Elements\n0\n$EndElements\n"}, {"q.csv", sqQ}},
         {"locate", "--mesh", "m.msh", "q.csv"},
         "halbrin: m.msh: no triangles or tetrahedra (the file has no elements), so none of the 6 queries can be "
         "found\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Only the files of the case are written. One that is left out, such as nope.csv or m.ele,
        // is how the cases on missing files come about.
        for (const auto& [name, text] : c.files) dir.write(name, text);
        // Running in the directory of the files lets the expected messages use short names, free
        // of the changing path of the temporary directory.
        const ToolRun r = run(c.args, dir.path().string());
        EXPECT_EQ(r.status, 1) << c.name;
        // Standard output must be empty even when the fault lies in the last file read, so that no
        // partial result reaches a program reading it.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
    }
}

// What the tool does not check reaches the user in the module's own words.
TEST(Errors, TheModulesOwnMessageReachesTheUserAsItIs) {
    TempDir dir;
    dir.write("q.csv", "# no queries\n");
    // The tool itself accepts a file without queries, as the empty-input test shows, so the run
    // gets as far as the module. This one refuses it, and its message must come out with nothing
    // added but the tool's name in front.
    const ToolRun r = run({"simplex", "--walk-only", "--module", HALBRIN_ODD_MODULE, kSquare + "points.csv",
                           kSquare + "simplices.csv", dir / "q.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "halbrin: odd_module: no queries.\n");
    EXPECT_EQ(r.out, "");
}

TEST(Errors, AModuleThatCannotBeLoadedIsNamed) {
    TempDir dir;
    const std::string text = dir.write("not-a-module.so", "hello\n");
    // A path with no file behind it, and a file that exists but holds plain text. Both have to end
    // as an ordinary error with status 1.
    for (const std::string& path : {dir / "missing.so", text}) {
        const ToolRun r = run(
            {"simplex", "--module", path, kSquare + "points.csv", kSquare + "simplices.csv", kSquare + "queries.csv"});
        EXPECT_EQ(r.status, 1) << path;
        // Only the prefix and the path are pinned, and the rest of the message is left open.
        EXPECT_TRUE(r.err.starts_with("halbrin: ")) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Errors, AnswersOfTheWrongShapeAreRefusedNotPrinted) {
    const std::vector<std::string> files = {kSquare + "points.csv", kSquare + "simplices.csv", kSquare + "queries.csv"};
    // simplex is missing here because this module answers it in the right shape; the warning test
    // below relies on that. Its other answers do not fit: locate needs a second output for the
    // coordinates, and nearest needs one value per query, where 1-by-1 does not cover 6.
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"locate", "halbrin: the module returned no second output\n"},
        {"nearest", "halbrin: the module returned a 1-by-1 first output for 6 queries\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.command, "--walk-only", "--module", HALBRIN_ODD_MODULE};
        args.insert(args.end(), files.begin(), files.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, c.message) << c.command;
        // The shape has to be checked before the first row is written; otherwise part of a bad
        // answer would already be on standard output.
        EXPECT_EQ(r.out, "") << c.command;
    }
}

TEST(Warnings, EachDistinctWarningIsPrintedOnceWithItsCount) {
    // The odd module numbers the queries in the order it takes them: with
    // --walk-only that is the input order.
    const ToolRun r = run({"simplex", "--walk-only", "--module", HALBRIN_ODD_MODULE, kSquare + "points.csv",
                           kSquare + "simplices.csv", kSquare + "queries.csv"});
    // Warnings go to standard error but leave the run successful, with its answers printed in
    // full.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n2\n3\n4\n5\n6\n");
    // Equal warnings are merged into one line that ends in their count, and a warning given once
    // carries no count. The one that repeats is listed first.
    EXPECT_EQ(r.err, "halbrin: warning: Repeated warning. (3 times)\nhalbrin: warning: Single warning.\n");
}

TEST(Usage, BadUsagePrintsWhatIsWrongAndWhereHelpIsWithStatus2) {
    const struct {
        // The named files do not exist in the directory of the run. Getting status 2 and a usage
        // message, not status 1 and "cannot open", shows that the arguments are judged before any
        // file is opened.
        std::vector<std::string> args;
        // Without the opening "halbrin: " and the closing help line, which the loop adds. A null
        // pointer means that the wording is not pinned and only the form of the message is
        // checked.
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate", "a", "b", "c"}, "unknown command 'frobnicate'"},
        {{"locate", "a", "b"}, "expected 3 files, POINTS SIMPLICES QUERIES, got 2"},
        {{"locate", "a", "b", "c", "d"}, "expected 3 files, POINTS SIMPLICES QUERIES, got 4"},
        {{"locate", "--mesh", "m.msh", "a", "b"}, "with --mesh, expected 1 file, QUERIES, got 2"},
        {{"locate", "-", "-", "q"}, "standard input ('-') can be read for one file only"},
        {{"nearest", "--mesh", "-", "-"}, "standard input ('-') can be read for one file only"},
        {{"locate", "--bogus", "a", "b", "c"}, "unknown option '--bogus'"},
        {{"locate", "a", "b", "c", "-o"}, "-o needs a value"},
        {{"locate", "--mesh=", "q"}, "--mesh needs a value"},
        {{"locate", "-o", "x", "--output=y", "a", "b", "c"}, "--output is given twice"},
        {{"--version", "locate"}, "--version takes no command or files (only --module)"},
        {{"locate", "--order", "random", "a", "b", "c"}, "--order must be input or spatial, not 'random'"},
        {{"locate", "--vtk", "out.txt", "a", "b", "c"}, nullptr},  // a naming rule of --vtk: its own words
    };
    for (const auto& c : cases) {
        const ToolRun r = run(c.args);
        // An entry without a message is labelled by its third argument, here out.txt, so such an
        // entry needs at least three arguments.
        const std::string what = c.message ? c.message : c.args[2];
        // Status 2 is kept for a wrong command line; failures on files, meshes and modules in the
        // tests above give 1, so a script can tell the two apart.
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        if (c.message) {
            EXPECT_EQ(r.err, "halbrin: " + what + "\nTry 'halbrin --help'.\n");
        }
        // One line of what is wrong, then where help is; never the whole usage.
        EXPECT_TRUE(r.err.starts_with("halbrin: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nTry 'halbrin --help'.\n")) << r.err;
        // The message and the pointer to the help, each one line. This also holds for the entry
        // whose wording is left open.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
}

TEST(Usage, HelpGoesToStandardOutputWithStatus0) {
    // The first element spells out its type because the element type of the list is deduced from
    // it; the bare braces after it could not supply one. The last entry asks for help with no
    // files given, and help must win over the complaint about their number.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"locate", "--help"}}) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("usage: halbrin COMMAND")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Version, ShowsTheToolsVersionAndTheModulesStamp) {
    // The module's path is printed back as it was given, so the expected text can be put together
    // exactly.
    const ToolRun named = run({"--version", "--module", HALBRIN_MODULE});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, std::string("halbrin 1.0.0\nmodule: ") + HALBRIN_MODULE +
                             "\nmodule version: KORVEX R11 native (not inlined)\n");

    // Without --module: the module beside the tool in the build tree.
    const ToolRun found = run({"--version"});
    EXPECT_EQ(found.status, 0) << found.err;
    // Only the end of the output is compared, because the directory in front of /module/ depends
    // on where the tree was built.
    EXPECT_TRUE(found.out.ends_with("/module/halbrin.so\nmodule version: KORVEX R11 native (not inlined)\n"))
        << found.out;

    TempDir dir;
    const std::string text = dir.write("text.so", "not a library\n");
    // Three ways of having no stamp to show. The odd module answers queries in other tests, so it
    // does load, but it carries no version stamp; the text file is no library at all; the last
    // path leads nowhere.
    const struct {
        std::string path;
        std::string message;
    } bad[] = {
        {HALBRIN_ODD_MODULE,
         std::string("halbrin: ") + HALBRIN_ODD_MODULE + ": no version stamp (section .zel_rt_string)\n"},
        {text, "halbrin: " + text + ": not an ELF shared library\n"},
        {dir / "missing.so", "halbrin: " + (dir / "missing.so") + ": cannot open: No such file or directory\n"},
    };
    for (const auto& b : bad) {
        const ToolRun r = run({"--version", "--module", b.path});
        EXPECT_EQ(r.status, 1) << b.path;
        // The tool's own version is printed although the module fails, so the user still learns
        // it; the exit status and standard error carry the failure.
        EXPECT_EQ(r.out, "halbrin 1.0.0\n") << b.path;
        EXPECT_EQ(r.err, b.message) << b.path;
    }
}

// {==================================================================
// -o FILE: replaced whole on success, untouched otherwise
// ===================================================================

TEST(OutputFile, ASuccessfulRunReplacesTheFileWithTheWholeOutput) {
    TempDir dir;
    // Puts a file in place beforehand, so that the test covers replacing an existing result and
    // not just creating one.
    dir.write("out.csv", "earlier result\n");
    // The output is named by its full path because the run takes place in the square's directory,
    // where the input names are relative.
    const ToolRun r = run({"locate", "-o", dir / "out.csv", "points.csv", "simplices.csv", "queries.csv"}, kSquare);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir / "out.csv"), readFile(kSquare + "expected/locate.csv"));
    // The full listing of the directory, so a temporary file left behind under whatever name fails
    // the test.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"out.csv"}));
    // "-o -" is standard output.
    EXPECT_EQ(run({"locate", "-o", "-", "points.csv", "simplices.csv", "queries.csv"}, kSquare).out,
              readFile(kSquare + "expected/locate.csv"));
}

TEST(OutputFile, AFailedRunLeavesTheEarlierFileAndNoTemporary) {
    const struct {
        const char* name;
        // Two stages of failure: queries that cannot be read as a table, and queries that read
        // well but do not fit the dimension of the mesh. The output file has to survive both.
        std::string queries;  // contents of q.csv
        std::string message;
    } cases[] = {
        {"queries of another dimension", "0.5 0.5 1\n",
         "halbrin: q.csv:1: queries of 3 coordinates, but the points of " + kSquare +
             "points.csv have 2: each query needs one coordinate per dimension of the mesh\n"},
        {"malformed queries", "0.5,0.5\n0.1\n",
         "halbrin: q.csv:2: field 2: missing (the row has 1 number, line 1 has 2)\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("out.csv", "earlier result\n");
        dir.write("q.csv", c.queries);
        const ToolRun r = run({"locate", "-o", "out.csv", kSquare + "points.csv", kSquare + "simplices.csv", "q.csv"},
                              dir.path().string());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        EXPECT_EQ(readFile(dir / "out.csv"), "earlier result\n") << c.name;
        // q.csv is the test's own input; beyond it only the earlier output may remain, with no
        // temporary file beside it.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"out.csv", "q.csv"})) << c.name;
    }
}

TEST(OutputFile, AnOutputDirectoryThatIsNotThereFailsBeforeAnyWork) {
    TempDir dir;
    // The queries file does not exist either. The message names the output and not the queries,
    // which shows that the output is prepared first and a long run cannot end in finding that its
    // result has no place to go.
    const ToolRun r = run(
        {"locate", "-o", "no/such/out.csv", kSquare + "points.csv", kSquare + "simplices.csv", "missing-queries.csv"},
        dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "halbrin: no/such/out.csv: cannot create a temporary file beside it: No such file or directory\n");
}

// The tool is held as it starts to read its queries from standard input, a
// FIFO that would keep it waiting: its output is open by then, and the
// signal must leave nothing of it.
TEST(OutputFile, AnInterruptedRunLeavesTheEarlierFileAndNoTemporary) {
    // Both signals get the whole test afresh, with new directories and a new process, since the
    // first run is over once it has been interrupted.
    for (const int sig : {SIGINT, SIGTERM}) {
        // The FIFO has a directory of its own, so that the listing and the count of open files in
        // dir below cover the output alone.
        TempDir dir, fifoDir;
        dir.write("out.csv", "earlier result\n");
        const std::string fifo = fifoDir / "queries";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening for reading and writing also keeps a writer on the FIFO for as long as the test
        // holds it, so the tool's read waits instead of seeing the end of the input. Close-on-exec
        // keeps this descriptor itself from passing to the child, which gets the FIFO as its
        // standard input.
        const int queries = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // neither end waits for the other
        ASSERT_GE(queries, 0);
        ToolProcess tool({"locate", "-o", "out.csv", kSquare + "points.csv", kSquare + "simplices.csv", "-"},
                         ToolOptions().in(dir.path().string()).stdinFrom(queries).traced());
        // Returns once the tool is about to read from the FIFO, which gives the signal a fixed
        // point in the run without any sleeping. The wait in the failure message is evaluated only
        // if the check fails, so it does not end the process early.
        ASSERT_TRUE(tool.runUntilReadIn(fifoDir.path())) << tool.wait().err;
        // Guards the meaning of the test: if the output were not open yet, the signal would have
        // nothing to clean up and the checks below would pass for the wrong reason.
        EXPECT_EQ(tool.openFilesIn(dir.path()).size(), 1u) << "the output is not open";
        tool.signal(sig);
        // The shell's convention for a process ended by a signal: 128 + 2 = 130 for SIGINT and 128
        // + 15 = 143 for SIGTERM. Waiting here also makes sure the tool has finished its cleanup
        // before the directory is examined.
        EXPECT_EQ(tool.wait().status, 128 + sig);
        ::close(queries);
        EXPECT_EQ(readFile(dir / "out.csv"), "earlier result\n");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"out.csv"}));
    }
}

// }==================================================================

}  // namespace
}  // namespace halbrin::test
