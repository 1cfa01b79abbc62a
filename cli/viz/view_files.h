// view_files.h: the files --svg and --vtk ask for, from their names to the
// files in place.
//
//   halbrin locate --mesh plate.msh queries.csv --svg plate.svg --vtk plate.vtu
//     plate.svg           the picture (svg_picture.h; 2-D meshes only)
//     plate.vtu           the mesh (vtu_files.h)
//     plate-queries.vtu   the queries and what was found for each
//
// interpolate names one VTK file: the queries with their values (ViewFiles
// with vtkQueries alone), or with --onto the other mesh with them (vtkMesh).
//
// The names are checked with the rest of the command line, and each file is
// opened before any work, as -o is (io::AtomicFile: a temporary beside it, or
// the destination itself when it is a device, a FIFO or the like). After the
// module's answer every file is rendered in memory, so that a run that fails
// writes none of them; only then is each written, and once they and -o are
// all written, all are committed together (io::commitAll).
#ifndef HALBRIN_CLI_VIZ_VIEW_FILES_H
#define HALBRIN_CLI_VIZ_VIEW_FILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/atomic_file.h"

#include "viz/scene.h"

namespace halbrin::viz {

struct ViewFiles {
    std::string svg;         // the picture, or empty
    std::string vtkMesh;     // the mesh, named by --vtk, or empty
    std::string vtkQueries;  // the queries, named after vtkMesh (interpolate: by --vtk), or empty
};

// "a.vtu" -> "a-queries.vtu".
std::string queriesFileOf(const std::string& vtkMesh);

// What is wrong with the names of -o (output, "" or "-" for standard output),
// --svg and --vtk ("" when not given) as a usage message, or "" when nothing
// is: --vtk must name a .vtu file, --svg a file, and no two outputs one file
// (io::sameDestination: by what the names lead to, not by their text), the
// queries' file beside the --vtk one included unless queriesBeside is false
// (interpolate).
std::string namingProblem(const std::string& output, const std::string& svg, const std::string& vtk,
                          bool queriesBeside = true);

ViewFiles viewFilesOf(const std::string& svg, const std::string& vtk);

// The files of files, open for writing, in the order render() makes them.
using OpenFiles = std::vector<std::unique_ptr<io::AtomicFile>>;

// Opens each file; io::OutputError naming the one that cannot be written.
OpenFiles openFiles(const ViewFiles& files);

// io::OutputError naming the file when the picture is asked of a mesh that is
// not 2-D, or VTK files of one that VTK cannot hold (above 3-D).
void checkDimension(const ViewFiles& files, int64_t dim);

struct RenderedFile {
    std::string path;
    std::string text;
};

// The files' contents; io::OutputError naming the file if one cannot be made.
std::vector<RenderedFile> render(const ViewFiles& files, const Scene& scene);

// Writes each file in turn into its open file of openFiles(), to be committed
// by the caller; io::OutputError on failure.
void writeFiles(OpenFiles& open, const std::vector<RenderedFile>& rendered);

}  // namespace halbrin::viz

#endif
