// run_support.h: what the commands' runs share: the failure that ends a run,
// the module loaded, the search as the command line asks for it, and what
// the run says on standard error.
//
//   const korvex::Module module = loadModule(opts);          // RunError naming the file
//   const SearchInputs in = searchInputsOf(readMeshInputs(opts, progress));
//   const Answers answers = runSearch(module, in, mode, second, opts, progress);
#ifndef HALBRIN_CLI_RUN_SUPPORT_H
#define HALBRIN_CLI_RUN_SUPPORT_H

#include <halbrin/search.h>
#include <korvex/embed.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "io/matrix_reader.h"
#include "mesh_check.h"
#include "progress.h"

namespace halbrin::cli {

// A failure that ends the run with status 1; the text follows "halbrin: ".
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module of --module, or the installed one; RunError when it cannot be loaded.
korvex::Module loadModule(const Options& opts);

// One line per distinct warning, with how often the module gave it:
//   halbrin: warning: One or more points did not converge. (3 times)
void printWarnings(const std::vector<korvex::Warning>& warnings);

// The checked inputs of a run as the search takes them: the simplex table
// column-major, and a table without rows given the width the module expects
// (so that no queries, or no simplices, is a valid call).
struct SearchInputs {
    io::Table points;               // numPoints rows of dim: as dim-by-numPoints, column-major
    std::vector<double> simplices;  // numSimplices-by-(dim+1), column-major
    int64_t simplexRows = 0;
    int64_t simplexCols = 0;
    io::Table queries;              // numQueries rows of dim: as dim-by-numQueries

    MeshMatrices mesh() const;
    korvex::MatrixView queryView() const;
};
SearchInputs searchInputsOf(MeshInputs read);

// --tags: the mesh file's tags of what the mode's answers number (node tags
// for nearest, element tags else), a row each; io::InputError naming the
// file when it has none (a VTK file).
std::vector<int64_t> tagsOf(const MeshInputs& read, SearchMode mode, const std::string& meshFile);

// The answers' 1-based numbers as those tags; NaN stays NaN.
std::vector<double> tagged(const std::vector<double>& index, const std::vector<int64_t>& tags);

// The search of every command: the order, the exact search and the jobs of
// the command line, the worker beside the tool, progress on `progress`;
// afterwards the module's warnings, then its error as RunError, and with an
// explicit --complete one line on what the exact search supplied or changed.
Answers runSearch(const korvex::Module& module, const SearchInputs& in, SearchMode mode, bool second,
                  const Options& opts, Progress& progress);

}  // namespace halbrin::cli

#endif
