/*
 * Carries a command from its options to committed output files. runCommand drives the sequence,
 * and the command supplies its reading, answering and table writing as callbacks. Inputs are first
 * reshaped into the layouts the search takes, then lent to it as views without copying, so the
 * SearchInputs must outlive the search and the Scene built on it. Failures travel as exceptions,
 * which unwind the progress line and the open outputs.
 */
#include "run_support.h"

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <utility>

#include "io/input_error.h"
#include "module_file.h"
#include "modules/module_choice.h"

namespace halbrin::cli {

const korvex::Module& loadModule(const Options& opts) {
    try {
        return modules::loadedModule({opts.module.empty() ? defaultModulePath() : opts.module});
    } catch (const korvex::LoadError& e) {
        throw RunError(e.what());
    }
}

// views is moved into views_ first, so openFiles must read the member and not the emptied
// parameter; this relies on views_ being declared before viewFiles_.
RunOutputs::RunOutputs(const Options& opts, viz::ViewFiles views)
    : output_(opts.output), views_(std::move(views)), viewFiles_(viz::openFiles(views_)) {
    if (!output_.empty() && output_ != "-") table_ = std::make_unique<io::AtomicFile>(output_);
}

void RunOutputs::finish(const std::vector<viz::RenderedFile>& rendered, Progress& progress,
                        const std::function<void(io::OutputSink&)>& writeTable) {
    // When the table itself goes to a terminal no phase is announced, since the progress thread
    // could redraw its line in the middle of the rows.
    if (table_ || ::isatty(STDOUT_FILENO) != 1) progress.writing();
    viz::writeFiles(viewFiles_, rendered);
    io::OutputSink out(table_ ? table_->fd() : STDOUT_FILENO, table_ ? output_ : "standard output");
    writeTable(out);
    // Flushed before the commit, so that a failing last write throws while no file has been
    // committed.
    out.flush();
    std::vector<io::AtomicFile*> files;
    if (table_) files.push_back(table_.get());
    for (const auto& f : viewFiles_) files.push_back(f.get());
    io::commitAll(files);
}

// The text is passed as an argument to %s, so a percent sign in a warning prints as it is.
void printWarnings(const std::vector<korvex::Warning>& warnings) {
    for (const auto& w : warnings) {
        if (w.count > 1)
            std::fprintf(stderr, "halbrin: warning: %s (%lld times)\n", w.text.c_str(),
                         static_cast<long long>(w.count));
        else
            std::fprintf(stderr, "halbrin: warning: %s\n", w.text.c_str());
    }
}

// Points stored row by row are, read column-major, the transposed matrix, hence cols before rows:
// 5 points in 2-D become a 2-by-5 view of the same array. The simplices were really transposed, so
// their rows and columns keep their order.
MeshMatrices SearchInputs::mesh() const {
    return {{static_cast<int32_t>(points.cols), static_cast<int32_t>(points.rows), points.values.data()},
            {static_cast<int32_t>(simplexRows), static_cast<int32_t>(simplexCols), simplices.data()}};
}

korvex::MatrixView SearchInputs::queryView() const {
    return {static_cast<int32_t>(queries.cols), static_cast<int32_t>(queries.rows), queries.values.data()};
}

SearchInputs searchInputsOf(MeshInputs read) {
    SearchInputs in;
    in.points = std::move(read.points);
    in.queries = std::move(read.queries);
    // Must precede the copies of the sizes below: with 2-D points an empty simplex table becomes
    // 0-by-3.
    if (read.simplices.rows == 0) read.simplices.cols = in.points.cols + 1;
    if (in.queries.rows == 0) in.queries.cols = in.points.cols;
    // Triangles (1 2 3) and (2 4 3) become 1 2 2 4 3 3.
    in.simplices = io::columnMajor(read.simplices);
    in.simplexRows = read.simplices.rows;
    in.simplexCols = read.simplices.cols;
    return in;
}

viz::Scene sceneOf(const SearchInputs& in, viz::Report report, const Answers& answers) {
    viz::Scene s;
    s.dim = static_cast<int>(in.points.cols);
    s.points = in.points.values;
    s.numSimplices = in.simplexRows;
    s.simplices = in.simplices;
    s.queries = in.queries.values;
    s.report = report;
    if (answers.index.empty()) return s;  // no simplices: nothing found
    s.index = answers.index;
    s.second = answers.second;
    return s;
}

std::vector<int64_t> tagsOf(const MeshInputs& read, SearchMode mode, const std::string& meshFile) {
    const bool nodes = mode == SearchMode::nearest;
    const std::vector<int64_t>& tags = nodes ? read.pointTags : read.simplexTags;
    const int64_t rows = nodes ? read.points.rows : read.simplices.rows;
    // A mesh with no rows and no tags passes, giving an empty list.
    if (static_cast<int64_t>(tags.size()) != rows)
        throw io::InputError(meshFile + ": --tags: the file has no " + (nodes ? "node" : "element") +
                             " tags (a VTK file numbers its points and cells by position, as the output does "
                             "without --tags, from 1)");
    return tags;
}

// Tags 10, 20, 30 turn the number 3 into 30. Numbers other than NaN must lie between 1 and the
// count of tags; no check is made here.
std::vector<double> tagged(std::span<const double> index, const std::vector<int64_t>& tags) {
    std::vector<double> out(index.size());
    // NaN is tested first because converting it to size_t is undefined.
    for (size_t i = 0; i < index.size(); ++i)
        out[i] = std::isnan(index[i]) ? index[i] : static_cast<double>(tags[static_cast<size_t>(index[i]) - 1]);
    return out;
}

namespace {

// With --complete given (the exact search runs by default, quietly: a line on
// every run would be noise), one line on standard error says what it found:
//   halbrin: exact search: found a simplex for 998 of the 1000 queries
//   halbrin: exact search: found a vertex for 1000 of the 1000 queries
// Nothing is said when the mesh has no simplices.
void reportExact(SearchMode mode, const Answers& answers) {
    if (!answers.exact || answers.index.empty()) return;
    std::fprintf(stderr, "halbrin: exact search: found a %s for %lld of the %lld queries\n",
                 mode == SearchMode::nearest ? "vertex" : "simplex", static_cast<long long>(answers.exact->found),
                 static_cast<long long>(answers.exact->searched));
}

}  // namespace

Answers runSearch(const korvex::Module& module, const SearchInputs& in, SearchMode mode, bool second,
                  const Options& opts, Progress& progress) {
    SearchOptions options{mode, second, opts.spatialOrder ? QueryOrder::spatial : QueryOrder::input, opts.complete};
    options.jobs = opts.jobs;
    progress.searching(in.queries.rows);
    Answers answers = search(module, in.mesh(), in.queryView(), options);
    // Warnings bypass Progress, so its line has to be gone before they print.
    progress.clear();
    printWarnings(answers.warnings);
    // Thrown after the warnings, so a failed search still shows them.
    if (!answers.ok()) throw RunError(*answers.error);
    if (opts.reportComplete) reportExact(mode, answers);
    return answers;
}

void runCommand(const Options& opts, viz::ViewFiles views, const CommandSteps& steps) {
    const korvex::Module& module = loadModule(opts);
    RunOutputs outputs(opts, std::move(views));
    // Declared after outputs and so destroyed first: on an exception the thread is joined and the
    // line erased before the caller's handler reports it.
    Progress progress;
    const SearchInputs in = steps.read(progress);
    const Answers answers = runSearch(module, in, steps.mode, steps.second, opts, progress);
    // answer runs to its end before finish is entered, so a failure there leaves nothing written,
    // and what it keeps is ready for writeTable.
    outputs.finish(steps.answer(in, answers), progress, [&](io::OutputSink& out) { steps.writeTable(out, answers); });
}

}  // namespace halbrin::cli
