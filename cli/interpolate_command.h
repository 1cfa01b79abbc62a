// interpolate_command.h: `halbrin interpolate`, the values of fields given at
// a mesh's vertices, at query points or at the vertices of another mesh.
//
//   $ halbrin interpolate --mesh plate.msh --field temperature queries.csv
//   temperature
//   21.5
//   NaN
//   $ halbrin interpolate points.csv simplices.csv values.csv queries.csv
//   $ halbrin interpolate --mesh coarse.msh --field u --onto fine.msh --vtk fine-u.vtu
//   $ halbrin interpolate --mesh plate.msh --field T queries.csv --svg T.svg --vtk T.vtu
//
// The values come from a plain table (one row per point, in the order of the
// points, one column per field; a header line names the columns) or, with
// --field, from the mesh file's $NodeData. The search is the other commands'
// (locate, or nearest with --method nearest, with their --order and
// --complete); each query then gets, per column, the sum of its simplex's
// vertex values weighted by its barycentric coordinates (face/interpolate.h),
// or the nearest vertex's values; --fill (NaN by default) where no simplex
// holds it. One output line per query, one column per value; a header line
// when the values have names, or with --header. --svg draws the mesh with
// each query in the colour of its value (2-D), --vtk writes the queries with
// their values (with --onto: the other mesh with them at its vertices).
#ifndef HALBRIN_CLI_INTERPOLATE_COMMAND_H
#define HALBRIN_CLI_INTERPOLATE_COMMAND_H

#include "command_line.h"

namespace halbrin::cli {

// Runs the command; the exit status. Throws what the other commands' runs
// throw (io::InputError, io::OutputError, RunError, ...) for main to report.
int runInterpolate(const Options& opts);

}  // namespace halbrin::cli

#endif
