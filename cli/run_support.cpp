#include "run_support.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "io/input_error.h"
#include "module_file.h"

namespace halbrin::cli {

korvex::Module loadModule(const Options& opts) {
    try {
        return korvex::Module::load(opts.module.empty() ? defaultModulePath() : opts.module);
    } catch (const korvex::LoadError& e) {
        throw RunError(e.what());
    }
}

void printWarnings(const std::vector<korvex::Warning>& warnings) {
    for (const auto& w : warnings) {
        if (w.count > 1)
            std::fprintf(stderr, "halbrin: warning: %s (%lld times)\n", w.text.c_str(), static_cast<long long>(w.count));
        else
            std::fprintf(stderr, "halbrin: warning: %s\n", w.text.c_str());
    }
}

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
    if (read.simplices.rows == 0) read.simplices.cols = in.points.cols + 1;
    if (in.queries.rows == 0) in.queries.cols = in.points.cols;
    in.simplices = io::columnMajor(read.simplices);
    in.simplexRows = read.simplices.rows;
    in.simplexCols = read.simplices.cols;
    return in;
}

std::vector<int64_t> tagsOf(const MeshInputs& read, SearchMode mode, const std::string& meshFile) {
    const bool nodes = mode == SearchMode::nearest;
    const std::vector<int64_t>& tags = nodes ? read.pointTags : read.simplexTags;
    const int64_t rows = nodes ? read.points.rows : read.simplices.rows;
    if (static_cast<int64_t>(tags.size()) != rows)
        throw io::InputError(meshFile + ": --tags: the file has no " + (nodes ? "node" : "element") +
                             " tags (a VTK file numbers its points and cells by position, as the output does "
                             "without --tags, from 1)");
    return tags;
}

std::vector<double> tagged(const std::vector<double>& index, const std::vector<int64_t>& tags) {
    std::vector<double> out(index.size());
    for (size_t i = 0; i < index.size(); ++i)
        out[i] = std::isnan(index[i]) ? index[i] : static_cast<double>(tags[static_cast<size_t>(index[i]) - 1]);
    return out;
}

namespace {

// With --complete given (the exact search runs by default, quietly: a line on
// every run would be noise), one line on standard error says how many answers
// the exact search supplied or changed:
//   halbrin: complete search: found a simplex for 2 of the 2 queries the walk left at NaN
//   halbrin: complete search: a nearer vertex for 3 of the 1000 queries
// Nothing is said when the mesh has no simplices.
void reportCompleted(SearchMode mode, const Answers& answers) {
    if (!answers.completed || answers.index.empty()) return;
    const auto changed = static_cast<long long>(answers.completed->changed);
    const auto searched = static_cast<long long>(answers.completed->searched);
    if (mode == SearchMode::nearest)
        std::fprintf(stderr, "halbrin: complete search: a nearer vertex for %lld of the %lld queries\n", changed,
                     searched);
    else
        std::fprintf(stderr,
                     "halbrin: complete search: found a simplex for %lld of the %lld queries the walk left at NaN\n",
                     changed, searched);
}

}  // namespace

Answers runSearch(const korvex::Module& module, const SearchInputs& in, SearchMode mode, bool second,
                  const Options& opts, Progress& progress) {
    SearchOptions options{mode, second, opts.spatialOrder ? QueryOrder::spatial : QueryOrder::input, opts.complete};
    options.jobs = opts.jobs;
    options.worker = defaultWorkerPath();
    options.progress = [&progress](int64_t done, int64_t total) { progress.searching(done, total); };
    progress.searching(0, 0);
    Answers answers = search(module, in.mesh(), in.queryView(), options);
    progress.clear();
    printWarnings(answers.warnings);
    if (!answers.ok()) throw RunError(*answers.error);
    if (opts.reportComplete) reportCompleted(mode, answers);
    return answers;
}

}  // namespace halbrin::cli
