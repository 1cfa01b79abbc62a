#include "interpolate_command.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "face/interpolate.h"
#include "face/search.h"

#include "io/input_error.h"
#include "io/matrix_reader.h"
#include "io/mesh_reader.h"
#include "io/numbers.h"
#include "io/output_sink.h"
#include "io/source_text.h"
#include "mesh_check.h"
#include "progress.h"
#include "run_support.h"
#include "viz/view_files.h"

namespace halbrin::cli {
namespace {

// The values at the vertices: numPoints rows of width numbers, row-major,
// made of fields of one or more columns each.
struct Values {
    struct Field {
        std::string name;
        int64_t components = 1;
    };
    std::vector<double> table;
    int64_t width = 0;
    std::vector<Field> fields;
    bool named = false;  // the names are the user's (a header line, --field), not v1, v2, ...
};

// The plain table at path, checked to hold a row per point.
Values valuesOfTable(const std::string& path, int64_t numPoints, const std::string& pointsFile, Progress& progress) {
    progress.reading(io::shownName(path));
    io::Table t = io::readTable(io::readSource(path));
    if (t.rows != numPoints) {
        const std::string rows = t.rows == 0 ? "no rows" : t.rows == 1 ? "1 row" : std::to_string(t.rows) + " rows";
        throw io::InputError(io::shownName(path) + " has " + rows + " of values, but " + pointsFile + " has " +
                             std::to_string(numPoints) + (numPoints == 1 ? " point" : " points") +
                             ": give one row of values per point, in the order of the points");
    }
    Values v;
    v.width = t.cols;
    v.named = !t.names.empty() && static_cast<int64_t>(t.names.size()) == t.cols;
    for (int64_t k = 0; k < t.cols; ++k) {
        std::string name = "v";  // v1, v2, ... (built in steps: GCC 12 warns of "v" + text)
        name += std::to_string(k + 1);
        v.fields.push_back({v.named ? t.names[static_cast<size_t>(k)] : name, 1});
    }
    v.table = std::move(t.values);
    return v;
}

// The $NodeData fields read from the mesh file, side by side; a note on
// standard error for a field that leaves nodes without values.
Values valuesOfFields(std::vector<io::NodeField>& fields, int64_t numPoints, const std::string& meshFile) {
    Values v;
    v.named = true;
    for (const auto& f : fields) {
        v.fields.push_back({f.name, f.components});
        v.width += f.components;
        if (f.nodesGiven < numPoints)
            std::fprintf(stderr,
                         "halbrin: %s: $NodeData %s of time step %lld gives no values at %lld of the %lld "
                         "nodes: they count as NaN\n",
                         meshFile.c_str(), io::quoted(f.name).c_str(), static_cast<long long>(f.step),
                         static_cast<long long>(numPoints - f.nodesGiven), static_cast<long long>(numPoints));
    }
    if (fields.size() == 1) {  // already the table: no second copy of what may be the largest block
        v.table = std::move(fields[0].values);
        return v;
    }
    v.table.reserve(static_cast<size_t>(numPoints * v.width));
    for (int64_t p = 0; p < numPoints; ++p)
        for (const auto& f : fields) {
            const auto* row = f.values.data() + p * f.components;
            v.table.insert(v.table.end(), row, row + f.components);
        }
    return v;
}

std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + io::quoted(n);
    return list;
}

// Why a mesh file read for its one field gave none: it has none at its
// nodes, or several.
std::string noOnlyField(const MeshInputs& read, const std::string& meshFile) {
    if (read.fieldNames.size() > 1)
        return meshFile + " has several fields at its nodes (" + listed(read.fieldNames) +
               "): name those to interpolate with --field NAME";
    std::string why = meshFile + " has no field at its nodes to interpolate";
    if (!read.elementFieldNames.empty())
        why += " (its element fields, " + listed(read.elementFieldNames) + ", have values per element)";
    return why + ": give a VALUES file, one row of values per point";
}

// "T", or "u_1,u_2,u_3" for a field of three components, joined by commas;
// a name that would not read back as one ("a,b", "Temperature (K)") in
// double quotes.
std::string headerOf(const Values& v) {
    std::string line;
    for (const auto& f : v.fields)
        for (int64_t c = 1; c <= f.components; ++c) {
            if (!line.empty()) line += ',';
            line += io::headerName(f.components == 1 ? f.name : f.name + "_" + std::to_string(c));
        }
    return line + "\n";
}

// The onto mesh: its vertices are the queries; its own table and simplices
// go to the --vtk file.
struct Target {
    io::Mesh mesh;
    std::vector<double> simplices;  // column-major, as the scene reads them
};

Target readTarget(const std::string& path, Progress& progress) {
    progress.reading(io::shownName(path));
    Target t{io::readMesh(path), {}};
    progress.note(meshNotes(t.mesh, io::shownName(path)));
    t.simplices = io::columnMajor(t.mesh.simplices);
    return t;
}

// One array per field, its components together, from the rows of out.
struct QueryFields {
    std::vector<std::vector<double>> columns;
    std::vector<viz::PointField> fields;  // pointing into columns
};

QueryFields queryFieldsOf(const Values& values, const TableSpan& out) {
    QueryFields q;
    int64_t first = 0;
    for (const auto& f : values.fields) {
        std::vector<double>& c = q.columns.emplace_back();
        c.reserve(static_cast<size_t>(out.rows * f.components));
        for (int64_t i = 0; i < out.rows; ++i)
            for (int64_t k = 0; k < f.components; ++k) c.push_back(out.at(i, first + k));
        first += f.components;
    }
    for (size_t k = 0; k < q.columns.size(); ++k)
        q.fields.push_back({values.fields[k].name, static_cast<int>(values.fields[k].components), q.columns[k]});
    return q;
}

double numberOr(const std::string& text, double otherwise) {
    double v = otherwise;
    if (!text.empty()) io::parseNumber(text, v);  // checked with the command line
    return v;
}

}  // namespace

int runInterpolate(const Options& opts) {
    const bool nearest = opts.method == "nearest";
    const double fill = numberOr(opts.fill, std::nan(""));

    // --vtk names the queries' file, or with --onto the mesh's: one file.
    const viz::ViewFiles views =
        opts.onto.empty() ? viz::ViewFiles{opts.svg, "", opts.vtk} : viz::ViewFiles{opts.svg, opts.vtk, ""};
    const viz::ViewFiles ofSearch{views.svg, "", views.vtkQueries};
    const viz::ViewFiles ofTarget{"", views.vtkMesh, ""};

    std::optional<Target> target;
    Values values;
    bool quadratic = false;
    std::vector<double> nodes;
    const auto readInputs = [&](Progress& progress) {
        // The files in the order the command line gives them; with a mesh
        // file and neither --field nor VALUES, its one field.
        size_t next = opts.mesh.empty() ? 2 : 0;
        const bool onlyField =
            opts.fields.empty() && !opts.mesh.empty() && opts.files.size() == (opts.onto.empty() ? 1u : 0u);
        const bool fromTable = opts.fields.empty() && !onlyField;
        const std::string valuesFile = fromTable ? opts.files.at(next++) : "";
        Options meshOpts = opts;
        meshOpts.files =
            opts.mesh.empty() ? std::vector<std::string>{opts.files[0], opts.files[1]} : std::vector<std::string>{};
        MoreInputs more;
        more.fields.names = opts.fields;
        more.fields.onlyField = onlyField;
        if (!opts.step.empty()) {
            int64_t step = 0;
            io::parseInteger(opts.step, step);  // checked with the command line
            more.fields.step = step;
        }
        if (!opts.onto.empty()) {
            target = readTarget(opts.onto, progress);
            if (!opts.vtk.empty() && target->mesh.simplices.rows == 0)
                throw io::InputError(io::shownName(opts.onto) +
                                     ": no simplices, so --vtk has no mesh to write the fields on: "
                                     "give --onto a mesh of triangles or tetrahedra, or leave out --vtk");
            more.queries = target->mesh.points;
            more.queriesName = io::shownName(opts.onto);
            viz::checkDimension(ofTarget, target->mesh.points.cols);
        } else {
            meshOpts.files.push_back(opts.files.at(next));
        }
        MeshInputs read = readMeshInputs(meshOpts, progress, std::move(more));
        const std::string pointsFile = io::shownName(opts.mesh.empty() ? opts.files[0] : opts.mesh);
        if (onlyField && read.fields.empty()) throw io::InputError(noOnlyField(read, pointsFile));
        values = fromTable ? valuesOfTable(valuesFile, read.points.rows, pointsFile, progress)
                           : valuesOfFields(read.fields, read.points.rows, pointsFile);

        // Quadratic elements are weighed whole unless --linear (or --method
        // nearest) says otherwise.
        if (opts.method == "quadratic" && read.nodes.rows == 0)
            throw io::InputError(pointsFile +
                                 ": --method quadratic weighs the nodes of 6-node triangles or 10-node "
                                 "tetrahedra, and this mesh has none: leave out --method quadratic");
        quadratic = !nearest && opts.method != "linear" && read.nodes.rows > 0;
        if (quadratic) nodes = io::columnMajor(read.nodes);
        SearchInputs in = searchInputsOf(std::move(read));
        viz::checkDimension(ofSearch, in.points.cols);
        return in;
    };

    // After the search, as the other commands run it: the weighted sums or
    // the nearest vertex's row, fill where there is no answer.
    std::vector<double> result;
    int64_t count = 0;
    const auto answer = [&](const SearchInputs& in, const Answers& answers) {
        count = in.queries.rows;
        result.resize(static_cast<size_t>(count * values.width));
        const TableSpan out = TableSpan::rowMajor(result.data(), count, values.width);
        const engine::MeshView view{static_cast<int32_t>(in.points.cols), static_cast<int32_t>(in.points.rows),
                                    in.points.values.data(), static_cast<int32_t>(in.simplexRows), in.simplices.data()};
        interpolateAnswers(view, {count, in.queries.values.data()}, answers.index, answers.second, nearest,
                           TableView::rowMajor(values.table.data(), in.points.rows, values.width), out, fill,
                           quadratic ? nodes.data() : nullptr);

        // The picture and the queries' file show the search's mesh and the
        // values at the queries; the --onto file is the target mesh with them
        // at its vertices. In the order of the open files: picture, mesh, queries.
        const bool drawn = !views.svg.empty() || !views.vtkMesh.empty() || !views.vtkQueries.empty();
        const QueryFields at = drawn ? queryFieldsOf(values, out) : QueryFields{};
        viz::Scene scene = sceneOf(in, viz::Report::interpolate, answers);
        scene.queryFields = at.fields;
        std::vector<viz::RenderedFile> rendered = viz::render(ofSearch, scene);
        if (target) {
            viz::Scene onto;
            const io::Mesh& m = target->mesh;
            onto.dim = static_cast<int>(m.points.cols);
            onto.points = m.points.values;
            onto.numSimplices = m.simplices.rows;
            onto.simplices = target->simplices;
            onto.fields = at.fields;
            for (viz::RenderedFile& r : viz::render(ofTarget, onto)) rendered.push_back(std::move(r));
        }
        return rendered;
    };

    runCommand(opts, views,
               {nearest ? SearchMode::nearest : SearchMode::locate, true, readInputs, answer,
                [&](io::OutputSink& sink, const Answers&) {
                    if (opts.header || values.named) sink.text(headerOf(values));
                    for (int64_t i = 0; i < count; ++i) {
                        const double* row = result.data() + i * values.width;
                        sink.row(row[0], row + 1, static_cast<size_t>(values.width - 1));
                    }
                }});
    return 0;
}

}  // namespace halbrin::cli
