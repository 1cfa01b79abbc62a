// main.cpp: the `halbrin` command.
//
// Reads the mesh and the queries, checks them first (mesh_check.h), so that a
// mistake is named in the user's terms, searches them (by default the exact
// search of the mesh prepared for the run; with --walk-only the module's own
// call through the host's embedding API, as the host itself would make it) and
// prints one line per query. Anything the module or the host refuses gets
// their own message.
//
//   $ cd examples/square && halbrin locate points.csv simplices.csv queries.csv
//   1,0.5,0.25,0.25
//   ...
//
// Exit status: 0 done; 1 a file, the module or the host failed (the message
// on standard error); 2 bad usage (what is wrong, and where help is, on
// standard error).
#include <fcntl.h>
#include <korvex/embed.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include "face/search.h"

#include "command_line.h"
#include "interpolate_command.h"
#include "io/input_error.h"
#include "io/matrix_reader.h"
#include "io/mesh_reader.h"
#include "io/output_sink.h"
#include "io/source_text.h"
#include "mesh_check.h"
#include "module_file.h"
#include "progress.h"
#include "run_support.h"
#include "viz/view_files.h"

#ifndef HALBRIN_VERSION
#error "HALBRIN_VERSION: the tool's version"
#endif

namespace halbrin::cli {
namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

void printError(const std::string& message) { std::fprintf(stderr, "halbrin: %s\n", message.c_str()); }

// What each command asks of the module and how its answer is printed.
struct CommandPlan {
    SearchMode mode;
    viz::Report report;  // what the --svg and --vtk files show
    bool second;         // the module's second output is asked for
    const char* first;   // name of the first column
    const char* rest;    // stem of the following columns ("" for none)
    bool numbered;       // following columns are numbered b1, b2, ...
};

CommandPlan planOf(Command c) {
    switch (c) {
    case Command::locate:
        return {SearchMode::locate, viz::Report::locate, true, "simplex", "b", true};
    case Command::nearest:
        return {SearchMode::nearest, viz::Report::nearest, true, "vertex", "squared_distance", false};
    default:
        return {SearchMode::simplex, viz::Report::simplex, false, "simplex", "", false};
    }
}

// The three matrices of the mesh and the queries, laid out as the module takes them.
void writeHeader(io::OutputSink& out, const CommandPlan& plan, int32_t width) {
    std::string line = plan.first;
    for (int32_t k = 1; k <= width; ++k) {
        line += ',';
        line += plan.rest;
        if (plan.numbered) line += std::to_string(k);
    }
    line += '\n';
    out.text(line);
}

// Prints the answers: line i is index[i] (with --tags, the tag it names),
// then the width values of query i in second (a locate's coordinates, a
// nearest's distance). No simplices: no lines.
void writeResult(io::OutputSink& out, const Options& opts, CommandPlan plan, const Answers& answers,
                 const std::vector<int64_t>& tags) {
    if (opts.tags) plan.first = plan.mode == SearchMode::nearest ? "node_tag" : "element_tag";
    if (opts.header) writeHeader(out, plan, answers.width);
    const std::vector<double> numbered = opts.tags ? tagged(answers.index, tags) : std::vector<double>{};
    io::writeRows(out, opts.tags ? std::span<const double>(numbered) : std::span<const double>(answers.index),
                  answers.second, static_cast<size_t>(answers.width));
}

// A standard stream the caller closed (`2>&-`) keeps its number taken, or the
// first file the run opens would get it, and what is written to standard
// error would go into that file. /dev/null is opened there the other way
// round (standard input for writing, the outputs for reading), so that
// reading or writing the stream still fails as on a closed descriptor.
// False, with errno, when /dev/null cannot be opened.
bool holdClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, since those below it are open.
        if (::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) return false;
    }
    return true;
}

int showVersion(const Options& opts) {
    std::printf("halbrin %s\n", HALBRIN_VERSION);
    std::fflush(stdout);
    std::fputs(moduleVersionText(opts.module.empty() ? defaultModulePath() : opts.module).c_str(), stdout);
    return 0;
}

int run(const Options& opts) {
    const CommandPlan plan = planOf(opts.command);
    const viz::ViewFiles views = viz::viewFilesOf(opts.svg, opts.vtk);
    std::vector<int64_t> tags;
    runCommand(opts, views,
               {plan.mode, plan.second,
                [&](Progress& progress) {
                    MeshInputs read = readMeshInputs(opts, progress);
                    if (opts.tags) tags = tagsOf(read, plan.mode, io::shownName(opts.mesh));
                    SearchInputs in = searchInputsOf(std::move(read));
                    viz::checkDimension(views, in.points.cols);
                    return in;
                },
                [&](const SearchInputs& in, const Answers& answers) {
                    return viz::render(views, sceneOf(in, plan.report, answers));
                },
                [&](io::OutputSink& out, const Answers& answers) { writeResult(out, opts, plan, answers, tags); }});
    return 0;
}

}  // namespace
}  // namespace halbrin::cli

int main(int argc, char** argv) {
    using namespace halbrin;
    if (!cli::holdClosedStandardStreams()) {
        cli::printError(std::string("/dev/null: cannot open: ") + std::strerror(errno));
        return cli::kExitError;
    }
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
        case cli::Command::interpolate:
            return cli::runInterpolate(opts);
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
