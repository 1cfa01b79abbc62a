// main.cpp: the `halbrin` command.
//
// Reads the mesh and the queries, hands them to the module through the host's
// embedding API as the host itself would (points and queries one per column,
// the simplex table one simplex per row), and prints what the module returns,
// one line per query. The files and the mesh are checked first (mesh_check.h),
// so that a mistake is named in the user's terms; anything else the module or
// the host refuses gets their own message.
//
//   $ cd examples/square && halbrin locate points.csv simplices.csv queries.csv
//   1,0.5,0.25,0.25
//   ...
//
// Exit status: 0 done; 1 a file, the module or the host failed (the message
// on standard error); 2 bad usage (what is wrong, and where help is, on
// standard error).
#include <cstdio>
#include <korvex/embed.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "command_line.h"
#include "io/atomic_file.h"
#include "io/input_error.h"
#include "io/matrix_reader.h"
#include "io/mesh_reader.h"
#include "io/output_sink.h"
#include "mesh_check.h"
#include "module_file.h"
#include "search_passes.h"
#include "viz/view_files.h"

#ifndef HALBRIN_VERSION
#error "HALBRIN_VERSION: the tool's version"
#endif

namespace halbrin::cli {
namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// A failure that ends the run with status 1; the text follows "halbrin: ".
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void printError(const std::string& message) { std::fprintf(stderr, "halbrin: %s\n", message.c_str()); }

// What each command asks of the module and how its answer is printed.
struct CommandPlan {
    double mode;          // the module's fourth argument
    int32_t numOutputs;   // outputs requested
    const char* first;    // name of the first column
    const char* second;   // stem of the following columns ("" for none)
    bool numbered;        // second columns are numbered b1, b2, ...
};

CommandPlan planOf(Command c) {
    switch (c) {
    case Command::locate:
        return {0, 2, "simplex", "b", true};
    case Command::nearest:
        return {1, 2, "vertex", "squared_distance", false};
    default:
        return {2, 1, "simplex", "", false};
    }
}

// The three matrices of the mesh and the queries, laid out as the module takes them.
struct Inputs {
    io::Table points;             // numPoints rows of dim: as dim-by-numPoints, column-major
    std::vector<double> simplex;  // numSimplices-by-(dim+1), column-major
    int64_t simplexRows = 0;
    int64_t simplexCols = 0;
    io::Table queries;            // numQueries rows of dim: as dim-by-numQueries
};

Inputs readInputs(const Options& opts) {
    Inputs in;
    MeshInputs read = readMeshInputs(opts);
    in.points = std::move(read.points);
    io::Table simplices = std::move(read.simplices);
    in.queries = std::move(read.queries);
    // A file without rows says nothing of its width: give it the one the
    // module expects, so that no queries, or no simplices, is a valid call.
    if (simplices.rows == 0) simplices.cols = in.points.cols + 1;
    if (in.queries.rows == 0) in.queries.cols = in.points.cols;
    in.simplex = io::columnMajor(simplices);
    in.simplexRows = simplices.rows;
    in.simplexCols = simplices.cols;
    return in;
}

std::string shape(const korvex::Matrix& m) {
    return std::to_string(m.rows()) + "-by-" + std::to_string(m.cols());
}

void writeHeader(io::OutputSink& out, const CommandPlan& plan, int32_t width) {
    std::string line = plan.first;
    for (int32_t k = 1; k <= width; ++k) {
        line += ',';
        line += plan.second;
        if (plan.numbered) line += std::to_string(k);
    }
    line += '\n';
    out.text(line);
}

// The answer as printed: element i of index, then the width values from
// i*width of rest (a locate's coordinates, a nearest's distance), belong to
// query i. No simplices: the module answers with an empty matrix, and index
// is empty.
struct Answer {
    std::span<const double> index, rest;
    int32_t width = 0;
};

// The module's answer, its shape checked.
Answer answerOf(const Options& opts, const korvex::CallResult& result, int64_t numQueries, int64_t dim) {
    const auto& index = result.outputs.at(0);
    if (!index) throw RunError("the module returned no first output");
    int32_t width = opts.command == Command::locate ? static_cast<int32_t>(dim + 1)
                    : opts.command == Command::nearest ? 1 : 0;
    if (index->rows() == 0 && index->cols() == 0) return {{}, {}, width};
    if (index->rows() != numQueries || index->cols() != 1 || index->sparse())
        throw RunError("the module returned a " + shape(*index) + " first output for " +
                       std::to_string(numQueries) + " queries");
    std::span<const double> rest;
    if (width > 0) {
        if (result.outputs.size() < 2 || !result.outputs[1]) throw RunError("the module returned no second output");
        const auto& second = result.outputs[1];
        const bool ok = opts.command == Command::locate
                            ? second->rows() == width && second->cols() == numQueries
                            : second->rows() == numQueries && second->cols() == 1;
        if (!ok || second->sparse())
            throw RunError("the module returned a " + shape(*second) + " second output for " +
                           std::to_string(numQueries) + " queries");
        rest = std::span<const double>(second->data(), static_cast<size_t>(numQueries) * static_cast<size_t>(width));
    }
    return {{index->data(), static_cast<size_t>(numQueries)}, rest, width};
}

// Prints the answer: line i is the first output's element i, then column i of
// a locate's coordinates or element i of a nearest's distances.
void writeResult(io::OutputSink& out, const Options& opts, const CommandPlan& plan, const Answer& answer) {
    if (opts.header) writeHeader(out, plan, answer.width);
    io::writeRows(out, answer.index, answer.rest, static_cast<size_t>(answer.width));
}

// The mesh, the queries and the answer, for --svg and --vtk.
viz::Scene sceneOf(const Options& opts, const Inputs& in, const Answer& answer) {
    viz::Scene s;
    s.dim = static_cast<int>(in.points.cols);
    s.points = in.points.values;
    s.numSimplices = in.simplexRows;
    s.simplices = in.simplex;
    s.queries = in.queries.values;
    s.report = opts.command == Command::locate    ? viz::Report::locate
               : opts.command == Command::nearest ? viz::Report::nearest
                                                  : viz::Report::simplex;
    if (answer.index.empty()) return s;  // no simplices: nothing found
    s.index = answer.index;
    s.second = answer.rest;
    return s;
}

int showVersion(const Options& opts) {
    std::printf("halbrin %s\n", HALBRIN_VERSION);
    std::fflush(stdout);
    std::fputs(moduleVersionText(opts.module.empty() ? defaultModulePath() : opts.module).c_str(), stdout);
    return 0;
}

int run(const Options& opts) {
    const CommandPlan plan = planOf(opts.command);
    const korvex::Module module = [&] {
        try {
            return korvex::Module::load(opts.module.empty() ? defaultModulePath() : opts.module);
        } catch (const korvex::LoadError& e) {
            throw RunError(e.what());
        }
    }();

    // Every output file is open (most as a temporary) from before the first
    // read, so that an unwritable place fails at once and an interrupt at any
    // point leaves the earlier files as they were. The --svg and --vtk files
    // are written last.
    const viz::ViewFiles views = viz::viewFilesOf(opts.svg, opts.vtk);
    viz::OpenFiles viewFiles = viz::openFiles(views);
    std::unique_ptr<io::AtomicFile> file;
    if (!opts.output.empty() && opts.output != "-") file = std::make_unique<io::AtomicFile>(opts.output);

    const Inputs in = readInputs(opts);
    const int64_t dim = in.points.cols;
    viz::checkDimension(views, dim);
    SearchPasses passes(opts,
                        {static_cast<int32_t>(dim), static_cast<int32_t>(in.points.rows), in.points.values.data(),
                         static_cast<int32_t>(in.simplexRows), in.simplex.data()},
                        static_cast<int32_t>(in.queries.cols), {in.queries.rows, in.queries.values.data()});
    const korvex::MatrixView args[] = {
        {static_cast<int32_t>(in.points.cols), static_cast<int32_t>(in.points.rows), in.points.values.data()},
        {static_cast<int32_t>(in.simplexRows), static_cast<int32_t>(in.simplexCols), in.simplex.data()},
        {static_cast<int32_t>(in.queries.cols), static_cast<int32_t>(in.queries.rows), passes.moduleQueries()},
        {1, 1, &plan.mode},
    };
    const korvex::CallResult result = module.call(args, plan.numOutputs);
    for (const auto& w : result.warnings) {
        if (w.count > 1)
            std::fprintf(stderr, "halbrin: warning: %s (%lld times)\n", w.text.c_str(), static_cast<long long>(w.count));
        else
            std::fprintf(stderr, "halbrin: warning: %s\n", w.text.c_str());
    }
    if (!result.ok()) throw RunError(*result.error);

    io::OutputSink out(file ? file->fd() : STDOUT_FILENO, file ? opts.output : "standard output");
    Answer answer = answerOf(opts, result, in.queries.rows, dim);
    if (passes.active() && !answer.index.empty()) {
        passes.finish(answer.index, answer.rest, static_cast<size_t>(answer.width));
        answer.index = passes.index();
        answer.rest = passes.rest();
    }
    writeResult(out, opts, plan, answer);
    out.flush();
    const auto rendered = viz::render(views, sceneOf(opts, in, answer));
    if (file) file->commit();
    viz::writeFiles(viewFiles, rendered);
    return 0;
}

}  // namespace
}  // namespace halbrin::cli

int main(int argc, char** argv) {
    using namespace halbrin;
    cli::Options opts;
    try {
        opts = cli::parseCommandLine(argc, argv);
    } catch (const cli::UsageError& e) {
        cli::printError(e.what());
        std::fputs(cli::kTryHelp, stderr);
        return cli::kExitUsage;
    }
    try {
        switch (opts.command) {
        case cli::Command::help:
            std::fputs(cli::kUsage, stdout);
            return 0;
        case cli::Command::version:
            return cli::showVersion(opts);
        default:
            return cli::run(opts);
        }
    } catch (const io::InputError& e) {
        cli::printError(e.what());
    } catch (const io::OutputError& e) {
        cli::printError(e.what());
    } catch (const cli::ModuleFileError& e) {
        cli::printError(e.what());
    } catch (const cli::RunError& e) {
        cli::printError(e.what());
    } catch (const std::bad_alloc&) {
        cli::printError("out of memory");
    }
    return cli::kExitError;
}
