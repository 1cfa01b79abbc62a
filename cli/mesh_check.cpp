/*
 * Reads the mesh and the queries into tables, fits them together and looks for the first mistake
 * before a search runs. readMeshInputs drives it: it fills the tables from a mesh file or from
 * separate files, keeps in InputFiles how messages should name each source, then calls fitTables
 * and findProblem, and throws io::InputError with the problem's text. Fitting has to come before
 * checking, since it can change the column counts that the checks compare. Within findProblem the
 * order matters too: the coordinate check indexes points by vertex numbers that the check before
 * it has found whole and in range.
 */
#include "mesh_check.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "face/mesh_checks.h"
#include "io/input_error.h"
#include "io/numbers.h"
#include "io/source_text.h"

namespace halbrin::cli {
namespace {

using checks::plural;
using checks::simplexNoun;

std::string text(double v) {
    char buf[io::kMaxNumberChars];
    return std::string(buf, io::formatNumber(buf, v));
}

// The line of row r of a table, 0 when the table does not know it.
int64_t lineOf(const io::Table& t, int64_t r) {
    return r < static_cast<int64_t>(t.lines.size()) ? t.lines[static_cast<size_t>(r)] : 0;
}

// True when column c of every row of t is 0.
bool columnIsZero(const io::Table& t, int64_t c) {
    // Values are stored row by row, so entry (r, c) is at r * cols + c. A table without rows gives
    // true, which is why fitTables hands the row counts to the flatness checks as well.
    for (int64_t r = 0; r < t.rows; ++r)
        if (t.values[static_cast<size_t>(r * t.cols + c)] != 0.0) return false;
    return true;
}

// Compacts the values in place: out never passes i, so no value is overwritten before it is read.
// With 3 columns, indices 2, 5, 8 and so on are dropped and 0, 1, 3, 4 become 0 to 3. The column
// count is taken before it is lowered, and rows and line numbers stay as they were.
void dropLastColumn(io::Table& t) {
    const auto cols = static_cast<size_t>(t.cols);
    size_t out = 0;
    for (size_t i = 0; i < t.values.size(); ++i)
        if (i % cols != cols - 1) t.values[out++] = t.values[i];
    t.values.resize(out);
    --t.cols;
}

// How the user names the points: "p.csv" or "the mesh m.msh".
std::string pointsName(const InputFiles& f) { return f.meshFile ? "the mesh " + f.points : f.points; }

std::optional<MeshProblem> vertexNumberProblem(const io::Table& points, const io::Table& simplices,
                                               const InputFiles& files) {
    const int64_t n = points.rows;
    // With n = 5, 1 and 5 pass while 0, 2.5 and 6 fail. NaN fails too, as each comparison with it
    // is false, and an infinity falls outside the range.
    const auto good = [n](double v) { return v >= 1 && v <= static_cast<double>(n) && v == std::floor(v); };
    for (size_t i = 0; i < simplices.values.size(); ++i) {
        const double v = simplices.values[i];
        if (good(v)) continue;
        // The flat index gives both places: with 3 columns, i = 7 is row 2 (0-based) and column 2
        // (1-based). A table that has values has at least one column, so the division is sound
        // here.
        const auto row = static_cast<int64_t>(i) / simplices.cols;
        const int64_t column = static_cast<int64_t>(i) % simplices.cols + 1;
        MeshProblem p{files.simplices, lineOf(simplices, row), column, ""};
        if (p.line == 0) {  // no line to name: the simplex and its column
            p.column = 0;
            p.what = "simplex " + std::to_string(row + 1) + ", column " + std::to_string(column) + ": ";
        }
        const std::string numbering = pointsName(files) + " has " + plural(n, "point", "points") +
                                      (n == 1 ? ", numbered 1" : ", numbered 1 to " + std::to_string(n));
        // Tested first because NaN differs from its own floor and would be called "not a whole
        // number", while an infinity equals its floor and would pass for whole.
        if (std::isnan(v) || std::isinf(v)) {
            p.what += text(v) + " is not a vertex number: " + numbering;
        } else if (v != std::floor(v)) {
            p.what += text(v) + " is not a whole number: vertex numbers are the rows of " + pointsName(files) +
                      ", 1 to " + std::to_string(n);
        } else {
            p.what += text(v) + " is not a vertex number: " + numbering;
            // All numbers whole, from 0 to n-1: numbered from 0.
            double lo = v, hi = v;
            bool whole = true;
            // Scans the whole table, not just the entries up to the bad one, since the hint speaks
            // of the file's full range. A NaN anywhere clears whole, and an infinity pushes lo or
            // hi out of bounds.
            for (const double w : simplices.values) {
                whole = whole && w == std::floor(w);
                lo = w < lo ? w : lo;
                hi = w > hi ? w : hi;
            }
            // With 5 points, numbers running from 0 to 4 get the hint, because adding 1 brings
            // them to 1 to 5. Numbers from 0 to 5 do not, as the shift would leave a 6 with no
            // point.
            if (whole && lo == 0 && hi <= static_cast<double>(n - 1))
                p.what += "; the file looks 0-based (its numbers run from 0 to " + text(hi) + "): add 1 to each";
        }
        return p;
    }
    return std::nullopt;
}

// Precondition: vertexNumberProblem found nothing, since each simplex value is turned into an
// index into finite without another check. Points with a bad coordinate are marked first, and then
// the simplices are searched for one that names such a point, so a bad point that no simplex uses
// is accepted.
std::optional<MeshProblem> coordinateProblem(const io::Table& points, const io::Table& simplices,
                                             const InputFiles& files) {
    const auto dim = static_cast<size_t>(points.cols);
    std::vector<bool> finite(static_cast<size_t>(points.rows), true);
    bool any = false;
    for (size_t v = 0; v < finite.size(); ++v)
        for (size_t c = 0; c < dim; ++c)
            if (!std::isfinite(points.values[v * dim + c])) {
                finite[v] = false;
                any = true;
            }
    if (!any) return std::nullopt;
    for (size_t i = 0; i < simplices.values.size(); ++i) {
        const auto v = static_cast<size_t>(simplices.values[i]) - 1;
        if (finite[v]) continue;
        // The search needs no bound: finite[v] is false only when at least one coordinate of v is
        // not finite.
        size_t c = 0;
        while (std::isfinite(points.values[v * dim + c])) ++c;
        const auto s = static_cast<int64_t>(i) / simplices.cols;
        const int64_t sLine = lineOf(simplices, s);
        const std::string where = sLine > 0 ? " (" + files.simplices + ":" + std::to_string(sLine) + ")" : "";
        // The problem is placed at the point's own line, with the simplex that names it mentioned
        // in the text. The field number is given only together with a line, as it would mean
        // nothing alone.
        MeshProblem p{files.points, lineOf(points, static_cast<int64_t>(v)),
                      lineOf(points, static_cast<int64_t>(v)) > 0 ? static_cast<int64_t>(c) + 1 : 0, ""};
        p.what = "vertex " + std::to_string(v + 1) + " has the coordinate " + text(points.values[v * dim + c]) +
                 ", and " + simplexNoun(points.cols) + " " + std::to_string(s + 1) + where +
                 " names it: the vertices of a simplex need finite coordinates";
        return p;
    }
    return std::nullopt;
}

// Builds the bracketed reason findProblem gives when a mesh file has no simplices. Counts of 2 and
// 1 give a total of 3, followed by each count with its type's name, separated by commas.
std::string skippedText(const std::vector<io::ElementCount>& skipped) {
    if (skipped.empty()) return "the file has no elements";
    int64_t total = 0;
    std::string kinds;
    for (const auto& s : skipped) {
        total += s.count;
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(s.count) + " " + s.name;
    }
    return "skipped " + plural(total, "other element", "other elements") + ": " + kinds;
}

}  // namespace

// Line and field are left out when they are 0, so the text ranges from "p.csv:3: field 2: what"
// down to "p.csv: what".
std::string MeshProblem::message() const {
    std::string m = file;
    if (line > 0) {
        m += ':';
        m += std::to_string(line);
    }
    if (column > 0) {
        m += ": field ";
        m += std::to_string(column);
    }
    m += ": ";
    m += what;
    return m;
}

void fitTables(io::Table& points, const io::Table& simplices, io::Table& queries) {
    // The width test comes first, so column 2 is read only in tables that have it.
    const auto thirdIsZero = [](const io::Table& t) { return t.cols == 3 && columnIsZero(t, 2); };
    // Points go first because the decision on the queries uses points.cols as it stands after the
    // drop.
    if (checks::flatPoints(points.cols, simplices.cols, points.rows, thirdIsZero(points))) dropLastColumn(points);
    if (checks::flatQueries(queries.cols, points.cols, simplices.cols, queries.rows, thirdIsZero(queries)))
        dropLastColumn(queries);
}

std::optional<MeshProblem> findProblem(const io::Table& points, const io::Table& simplices, const io::Table& queries,
                                       const InputFiles& files) {
    const int64_t dim = points.cols;
    // Comes before the width check, so that an empty points table is reported as such and not as a
    // mismatch of dimensions.
    if (simplices.rows > 0 && points.rows == 0)
        return MeshProblem{files.points, 0, 0,
                           "no points, but " + files.simplices + " has " +
                               plural(simplices.rows, "simplex", "simplices") + " to name them"};
    // A mesh of dimension d needs d + 1 numbers per simplex: 3 for 2-D, 4 for 3-D. The first row's
    // line is named, as the width belongs to the whole table.
    if (simplices.rows > 0 && simplices.cols != dim + 1)
        return MeshProblem{files.simplices, lineOf(simplices, 0), 0,
                           "simplices of " + plural(simplices.cols, "vertex number", "vertex numbers") +
                               ", but the points of " + pointsName(files) + " are " + std::to_string(dim) +
                               "-D: each " + simplexNoun(dim) + " of a " + std::to_string(dim) + "-D mesh has " +
                               std::to_string(dim + 1) + " vertex numbers"};
    if (auto p = vertexNumberProblem(points, simplices, files)) return p;
    if (auto p = coordinateProblem(points, simplices, files)) return p;
    if (simplices.rows == 0 && queries.rows > 0) {
        const std::string lost = "so none of the " + plural(queries.rows, "query", "queries") + " can be found";
        if (files.meshFile)
            return MeshProblem{files.simplices, 0, 0,
                               "no triangles or tetrahedra (" + skippedText(files.skippedTypes) + "), " + lost};
        return MeshProblem{files.simplices, 0, 0, "no simplices, " + lost};
    }
    // Without queries their width is not looked at, so an empty queries table passes whatever its
    // column count.
    if (queries.rows > 0 && queries.cols != dim)
        return MeshProblem{files.queries, lineOf(queries, 0), 0,
                           "queries of " + plural(queries.cols, "coordinate", "coordinates") + ", but the points of " +
                               pointsName(files) + " have " + std::to_string(dim) +
                               ": each query needs one coordinate per dimension of the mesh"};
    return std::nullopt;
}

std::string meshNotes(const io::Mesh& mesh, const std::string& name, bool whole) {
    if (mesh.simplices.rows == 0) return "";
    std::string notes;
    if (mesh.skippedElements > 0)
        notes += "halbrin: " + name + ": using the " + std::to_string(mesh.simplices.rows) + " " + mesh.simplexKind +
                 ", skipped " + std::to_string(mesh.skippedElements) + " other elements\n";
    const bool usedWhole = whole && mesh.nodes.rows > 0;  // then every simplex is of the one order-2 type
    // Types 2 and 4 get no note. The other types get one unless their nodes are used whole, which
    // takes both the caller's request and a filled mesh.nodes.
    for (const auto& t : mesh.usedTypes)
        if (t.type != 2 && t.type != 4 && !usedWhole)
            notes += "halbrin: " + name + ": the " + std::to_string(t.count) + " " + t.name +
                     " are used through their " + std::to_string(mesh.simplices.cols) + " corner nodes\n";
    return notes;
}

MeshInputs readMeshInputs(const Options& opts, Progress& progress, MoreInputs more) {
    MeshInputs in;
    InputFiles files;
    if (!opts.mesh.empty()) {
        const std::string name = io::shownName(opts.mesh);
        progress.reading(name);
        io::Mesh mesh = io::readMesh(opts.mesh, more.fields);
        const bool whole = opts.command == Command::interpolate && opts.method != "linear" && opts.method != "nearest";
        // Must run before the moves below, because the notes are built from the mesh's own tables.
        progress.note(meshNotes(mesh, name, whole));
        const std::string_view path = opts.mesh;
        // Such a mesh is a pair of files, and either name leads to both: "m.1.ele" gives the stem
        // "m.1", hence "m.1.node" for points and "m.1.ele" for simplices in messages.
        if (path.ends_with(".node") || path.ends_with(".ele")) {
            const std::string stem = opts.mesh.substr(0, opts.mesh.rfind('.'));
            files = {stem + ".node", stem + ".ele", "", true, {}};
        } else {
            files = {name, name, "", true, std::move(mesh.skippedTypes)};
        }
        in.points = std::move(mesh.points);
        in.simplices = std::move(mesh.simplices);
        in.nodes = std::move(mesh.nodes);
        in.fields = std::move(mesh.fields);
        in.fieldNames = std::move(mesh.fieldNames);
        in.elementFieldNames = std::move(mesh.elementFieldNames);
        in.pointTags = std::move(mesh.pointTags);
        in.simplexTags = std::move(mesh.simplexTags);
    } else {
        files = {io::shownName(opts.files[0]), io::shownName(opts.files[1]), "", false, {}};
        progress.reading(files.points);
        in.points = io::readTable(io::readSource(opts.files[0]));
        progress.reading(files.simplices);
        in.simplices = io::readTable(io::readSource(opts.files[1]));
    }
    if (more.queries) {
        files.queries = more.queriesName;
        in.queries = std::move(*more.queries);
    } else {
        // With a mesh file the queries are the first plain argument; otherwise they follow the
        // points and the simplices.
        const std::string& path = opts.files[opts.mesh.empty() ? 2 : 0];
        files.queries = io::shownName(path);
        progress.reading(files.queries);
        in.queries = io::readTable(io::readSource(path));
    }
    // Without this step, triangles over points with a zero third column would fail the width
    // check, having 3 vertex numbers where 3-D asks for 4.
    fitTables(in.points, in.simplices, in.queries);
    if (const auto problem = findProblem(in.points, in.simplices, in.queries, files))
        throw io::InputError(problem->message());
    return in;
}

}  // namespace halbrin::cli
