// search.cpp: the steps of search.h, each in a function of its own, and
// search() running them top to bottom.
#include "halbrin/search.h"

#include "halbrin/complete.h"
#include "halbrin/spatial_order.h"
#include "module_calls.h"
#include "parallel.h"
#include "scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>

namespace halbrin {
namespace {

std::span<const double> valuesOf(korvex::MatrixView m) {
    return {m.data, static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols)};
}

// The points and queries the later steps take: the borrowed ones, or copies
// scaled by 2^exponent (scaling.h).
struct ScaledInputs {
    complete::CoordinateScale scale;
    std::vector<double> points, queries;  // the copies, empty when nothing is scaled
    MeshMatrices mesh;
    korvex::MatrixView queryView;
};

ScaledInputs scaledInputs(const MeshMatrices& mesh, korvex::MatrixView queries) {
    ScaledInputs in{complete::coordinateScale(std::max(mesh.points.rows, queries.rows), valuesOf(mesh.points),
                                              valuesOf(queries)),
                    {}, {}, mesh, queries};
    if (in.scale.exponent != 0) {
        in.points = complete::scaledCopy(valuesOf(mesh.points), in.scale.exponent);
        in.queries = complete::scaledCopy(valuesOf(queries), in.scale.exponent);
        in.mesh.points.data = in.points.data();
        in.queryView.data = in.queries.data();
    }
    return in;
}

korvex::Warning rangeWarning(const complete::CoordinateScale& scale) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "Coordinates from %.3g to %.3g in magnitude are too far apart for any one scale: some squared "
                  "distances overflow or underflow, and simplices or nearest vertices may be missed.",
                  scale.smallest, scale.largest);
    return {text, 1};
}

// The values per query of the second output asked for: the table's width,
// dim+1 once the module accepted it (locate); one distance (nearest).
int32_t secondWidth(const MeshMatrices& mesh, const SearchOptions& options) {
    if (!options.second) return 0;
    switch (options.mode) {
    case SearchMode::locate:
        return mesh.simplices.cols;
    case SearchMode::nearest:
        return 1;
    case SearchMode::simplex:
        break;
    }
    return 0;
}

// rows-by-count column-major values of the queries taken in `order`, in
// input order.
std::vector<double> inInputOrder(const double* values, int64_t rows, int64_t count,
                                 std::span<const int64_t> order, int threads) {
    std::vector<double> placed(static_cast<size_t>(rows) * static_cast<size_t>(count));
    if (order.empty()) std::copy_n(values, placed.size(), placed.begin());
    else complete::scatterColumns(values, rows, order, placed.data(), threads);
    return placed;
}

// The exact searches of complete.h over the answers, in place. A module that
// accepted the call was given a table of dim+1 columns and queries of dim
// rows; the searches read nothing else.
std::optional<std::string> completeAnswers(const MeshMatrices& mesh, korvex::MatrixView queries,
                                           SearchMode mode, int threads, Answers& answers) {
    if (answers.index.empty()) {  // no simplices (or no queries): nothing to search
        answers.completed = CompleteCounts{};
        return std::nullopt;
    }
    const int32_t dim = mesh.points.rows;
    if (int64_t{mesh.simplices.cols} != int64_t{dim} + 1 || queries.rows != dim)
        return "the complete search needs a simplex table of dim+1 columns and queries of dim rows";
    const complete::MeshView m{dim, mesh.points.cols, mesh.points.data, mesh.simplices.rows, mesh.simplices.data};
    const complete::QueryView q{queries.cols, queries.data};
    double* second = answers.second.empty() ? nullptr : answers.second.data();
    if (mode == SearchMode::nearest) {
        answers.completed = CompleteCounts{q.count, complete::completeNearest(m, q, answers.index.data(), second)};
    } else {
        const auto missed = std::count_if(answers.index.begin(), answers.index.end(),
                                          [](double v) { return std::isnan(v); });
        answers.completed = CompleteCounts{missed, complete::completeLocate(m, q, answers.index.data(), second, threads)};
    }
    return std::nullopt;
}

// The squared distances of nearest back at the coordinates' own scale, and a
// warning for those that cannot be represented there.
void scaleBackDistances(const ScaledInputs& in, SearchMode mode, Answers& answers) {
    if (mode != SearchMode::nearest || in.scale.exponent == 0) return;
    const int64_t lost = complete::scaleBack(answers.second, in.scale.exponent);
    if (lost > 0)
        answers.warnings.push_back({"A squared distance lies beyond the range of doubles at the coordinates' own "
                                    "scale: it is given as Inf, 0 or a rounded subnormal.",
                                    lost});
}

}  // namespace

Answers search(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
               const SearchOptions& options) {
    // 1. The scale of points and queries: what the later steps work on.
    const ScaledInputs in = scaledInputs(mesh, queries);

    // 2. The order in which the module takes the queries: order[i] is the
    // input position of the i-th; empty for input order. It and the copies
    // in and out of that order run on the threads the jobs allow.
    const int threads = parallel::threadsForJobs(options.jobs);
    std::vector<int64_t> order;
    if (options.order == QueryOrder::spatial && queries.cols > 1)
        order = complete::spatialOrder(in.queryView.rows, in.queryView.data, in.queryView.cols, threads);

    // 3. The module's calls (module_calls.h): one, or one per chunk.
    Answers answers;
    answers.width = secondWidth(mesh, options);
    chunks::ModuleAnswers called = chunks::callModule(module, in.mesh, in.queryView, order, options, answers.width, threads);
    if (!in.scale.fits) answers.warnings.push_back(rangeWarning(in.scale));
    answers.warnings.insert(answers.warnings.end(), std::make_move_iterator(called.outcome.warnings.begin()),
                            std::make_move_iterator(called.outcome.warnings.end()));
    answers.accounting = called.outcome.accounting;
    answers.error = std::move(called.outcome.error);
    answers.chunks = called.chunks;
    answers.workers = called.workers;

    // 4. Their answers in input order; 5. the exact search over them; 6. the
    // squared distances at the input's scale.
    if (answers.ok() && !called.outcome.empty) {
        answers.index = inInputOrder(called.index, 1, queries.cols, order, threads);
        if (called.second) answers.second = inInputOrder(called.second, answers.width, queries.cols, order, threads);
    }
    if (answers.ok() && options.complete)
        answers.error = completeAnswers(in.mesh, in.queryView, options.mode, threads, answers);
    if (answers.ok()) scaleBackDistances(in, options.mode, answers);
    return answers;
}

}  // namespace halbrin
