// mesh_check.h: the mesh and the queries read, fitted together and checked
// before the module sees them, so that a mistake is reported in the user's
// terms (file, line, column, 1-based vertex numbers) rather than in the
// module's or the host's.
//
//   $ halbrin simplex points.csv simplices0.csv queries.csv
//   halbrin: simplices0.csv:1: field 1: 0 is not a vertex number: points.csv has
//   5 points, numbered 1 to 5; the file looks 0-based (its numbers run from 0 to
//   4): add 1 to each
//
// Fitting: a points table whose third column is 0 everywhere, under triangles,
// is a 2-D mesh and loses that column; so do queries of three coordinates
// whose third is 0 everywhere, against a 2-D mesh of triangles.
//
// Checked, in this order: points for the simplices to name; the simplices'
// width against the points' dimension; every vertex number whole and from 1
// to the number of points; the coordinates of every vertex a simplex names
// finite; at least one simplex when there are queries; the queries' width
// against the points'. What is not checked here reaches the user as the
// module's or the host's own message.
#ifndef HALBRIN_CLI_MESH_CHECK_H
#define HALBRIN_CLI_MESH_CHECK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "io/matrix_reader.h"
#include "io/mesh_reader.h"
#include "progress.h"

namespace halbrin::cli {

// Where the tables came from, as messages name the files.
struct InputFiles {
    std::string points, simplices, queries;
    bool meshFile = false;                       // points and simplices from a mesh file
    std::vector<io::ElementCount> skippedTypes;  // a mesh file's elements that are not simplices
};

// A mistake in the inputs and where it is.
struct MeshProblem {
    std::string file;
    int64_t line = 0;    // 1-based; 0 when no line applies
    int64_t column = 0;  // 1-based field of the line; 0 when none applies
    std::string what;

    // "FILE:LINE: field N: what", as the readers word their faults.
    std::string message() const;
};

// Drops a third coordinate that is 0 everywhere from the points of a mesh of
// triangles, and then from queries of three coordinates against it.
void fitTables(io::Table& points, const io::Table& simplices, io::Table& queries);

// The first mistake in the tables, or none.
std::optional<MeshProblem> findProblem(const io::Table& points, const io::Table& simplices, const io::Table& queries,
                                       const InputFiles& files);

// What the tool says of a mesh file's elements on standard error, a line
// each, "halbrin: " in front: the elements skipped, and the higher-order
// ones used through their corners (with whole, interpolate's quadratic
// weights over all the nodes of mesh.nodes, those are not). Empty for a mesh
// without simplices, for which findProblem speaks.
std::string meshNotes(const io::Mesh& mesh, const std::string& name, bool whole = false);

struct MeshInputs {
    io::Table points, simplices, queries;
    io::Table nodes;                                         // a mesh file's quadratic elements whole (io::Mesh::nodes)
    std::vector<io::NodeField> fields;                       // the $NodeData asked for, of a mesh file
    std::vector<std::string> fieldNames, elementFieldNames;  // with a request: all the mesh file's fields
    std::vector<int64_t> pointTags, simplexTags;             // a mesh file's tags, if it has them
};

// What `halbrin interpolate` reads besides: the mesh file's $NodeData, and
// queries read already (the vertices of another mesh) in place of a file.
struct MoreInputs {
    io::NodeDataRequest fields;
    std::optional<io::Table> queries;
    std::string queriesName;  // how messages name them
};

// Reads the files opts names (with a mesh file, QUERIES as files[0], else
// POINTS SIMPLICES QUERIES), says a mesh file's notes on standard error
// through progress, fits the tables together and checks them:
// io::InputError with the problem's message.
MeshInputs readMeshInputs(const Options& opts, Progress& progress, MoreInputs more = {});

}  // namespace halbrin::cli

#endif
