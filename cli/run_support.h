// run_support.h: what the commands' runs share: the one run of every command
// (runCommand), the failure that ends a run, the module loaded, the output
// files, the search as the command line asks for it, and what the run says on
// standard error.
//
//   runCommand(opts, views, {mode, second,
//       [&](Progress& p) { return searchInputsOf(readMeshInputs(opts, p)); },
//       [&](const SearchInputs& in, const Answers& a) { return viz::render(views, sceneOf(in, report, a)); },
//       [&](io::OutputSink& out, const Answers& a) { ...the table... }});
#ifndef HALBRIN_CLI_RUN_SUPPORT_H
#define HALBRIN_CLI_RUN_SUPPORT_H

#include <korvex/embed.h>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>
#include "face/search.h"

#include "command_line.h"
#include "io/atomic_file.h"
#include "io/matrix_reader.h"
#include "io/output_sink.h"
#include "mesh_check.h"
#include "progress.h"
#include "viz/view_files.h"

namespace halbrin::cli {

// A failure that ends the run with status 1; the text follows "halbrin: ".
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module of --module, or the installed one, loaded; RunError when it cannot be.
const korvex::Module& loadModule(const Options& opts);

// The files a run writes: the table (-o FILE, or standard output) and the
// views (--svg, --vtk). All are open from before the first read, so that a
// place that cannot be written fails at once, and an interrupt at any point
// leaves every earlier file as it was. finish() writes the views, then the
// table, and only once everything is written commits every file together
// (io::commitAll): an output that cannot be written (a full disk) fails the
// run with every earlier file as it was, and with nothing on standard output
// when it is a view.
class RunOutputs {
public:
    // io::OutputError naming a file that cannot be written.
    RunOutputs(const Options& opts, viz::ViewFiles views);

    const viz::ViewFiles& views() const noexcept { return views_; }

    // rendered: the views' contents (viz::render of views()); writeTable
    // writes the table into the sink it is given.
    void finish(const std::vector<viz::RenderedFile>& rendered, Progress& progress,
                const std::function<void(io::OutputSink&)>& writeTable);

private:
    std::string output_;  // -o as given; "" or "-" for standard output
    viz::ViewFiles views_;
    viz::OpenFiles viewFiles_;               // in the order of viz::render
    std::unique_ptr<io::AtomicFile> table_;  // -o, or none for standard output
};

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
    io::Table queries;  // numQueries rows of dim: as dim-by-numQueries

    MeshMatrices mesh() const;
    korvex::MatrixView queryView() const;
};
SearchInputs searchInputsOf(MeshInputs read);

// The mesh, the queries and the search's answers, for --svg and --vtk; the
// Scene points into in and answers.
viz::Scene sceneOf(const SearchInputs& in, viz::Report report, const Answers& answers);

// --tags: the mesh file's tags of what the mode's answers number (node tags
// for nearest, element tags else), a row each; io::InputError naming the
// file when it has none (a VTK file).
std::vector<int64_t> tagsOf(const MeshInputs& read, SearchMode mode, const std::string& meshFile);

// The answers' 1-based numbers as those tags; NaN stays NaN.
std::vector<double> tagged(std::span<const double> index, const std::vector<int64_t>& tags);

// The search of every command: the order, the exact search and the jobs of
// the command line, progress on `progress`;
// afterwards the module's warnings, then its error as RunError, and with an
// explicit --complete one line on what the exact search found.
Answers runSearch(const korvex::Module& module, const SearchInputs& in, SearchMode mode, bool second,
                  const Options& opts, Progress& progress);

// A command's part of its run: what it asks the search, how it reads its
// inputs, and what it makes of the answers. answer gives the views' contents
// (in the order of viz::render) and keeps what writeTable then writes.
struct CommandSteps {
    SearchMode mode = SearchMode::locate;
    bool second = true;  // the module's second output is asked for
    std::function<SearchInputs(Progress&)> read;
    std::function<std::vector<viz::RenderedFile>(const SearchInputs&, const Answers&)> answer;
    std::function<void(io::OutputSink&, const Answers&)> writeTable;
};

// The run of every command, in this order: the module loaded and every
// output open (before the first read, so that a place that cannot be written
// fails at once), the inputs read and checked, the search, then the outputs
// written and committed together (RunOutputs::finish). Throws what main
// reports (io::InputError, io::OutputError, RunError, ...).
void runCommand(const Options& opts, viz::ViewFiles views, const CommandSteps& steps);

}  // namespace halbrin::cli

#endif
