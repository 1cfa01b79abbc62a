// search.cpp: the steps of search.h, each in a function of its own, and
// search() running them top to bottom.
#include "halbrin/search.h"

#include "halbrin/complete.h"
#include "halbrin/spatial_order.h"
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

// The module's call on the queries taken in `order` (empty: input order).
korvex::CallResult callModule(const korvex::Module& module, const MeshMatrices& mesh,
                              korvex::MatrixView queries, std::span<const int64_t> order,
                              const SearchOptions& options) {
    std::vector<double> sorted;
    if (!order.empty()) {
        sorted.resize(static_cast<size_t>(queries.rows) * static_cast<size_t>(queries.cols));
        complete::gatherColumns(queries.data, queries.rows, order, sorted.data());
        queries.data = sorted.data();
    }
    const double mode = static_cast<double>(options.mode);
    const korvex::MatrixView args[] = {mesh.points, mesh.simplices, queries, {1, 1, &mode}};
    return module.call(args, options.second ? 2 : 1);
}

// rows-by-count column-major values of the queries taken in `order`, in
// input order.
std::vector<double> inInputOrder(const double* values, int64_t rows, int64_t count,
                                 std::span<const int64_t> order) {
    std::vector<double> placed(static_cast<size_t>(rows) * static_cast<size_t>(count));
    if (order.empty()) std::copy_n(values, placed.size(), placed.begin());
    else complete::scatterColumns(values, rows, order, placed.data());
    return placed;
}

std::string shapeOf(const korvex::Matrix& m) {
    return std::to_string(m.rows()) + "-by-" + std::to_string(m.cols());
}

// Takes the module's answers for the queries in `order` into answers.index
// and answers.second, in input order. Returns what is wrong instead, when an
// output lacks the shape its mode gives it.
std::optional<std::string> takeAnswers(const korvex::CallResult& result, std::span<const int64_t> order,
                                       int32_t count, SearchMode mode, Answers& answers) {
    const std::string forQueries = " output for " + std::to_string(count) + " queries";
    const auto& index = result.outputs.at(0);
    if (!index) return "the module returned no first output";
    if (index->rows() == 0 && index->cols() == 0) return std::nullopt;  // no simplices: nothing found
    if (index->rows() != count || index->cols() != 1 || index->sparse())
        return "the module returned a " + shapeOf(*index) + " first" + forQueries;
    const korvex::Matrix* second = nullptr;
    if (answers.width > 0) {
        if (result.outputs.size() < 2 || !result.outputs[1]) return "the module returned no second output";
        second = &*result.outputs[1];
        const bool shaped = mode == SearchMode::locate
                                ? second->rows() == answers.width && second->cols() == count
                                : second->rows() == count && second->cols() == 1;
        if (!shaped || second->sparse()) return "the module returned a " + shapeOf(*second) + " second" + forQueries;
    }
    answers.index = inInputOrder(index->data(), 1, count, order);
    if (second) answers.second = inInputOrder(second->data(), answers.width, count, order);
    return std::nullopt;
}

// The exact searches of complete.h over the answers, in place. A module that
// accepted the call was given a table of dim+1 columns and queries of dim
// rows; the searches read nothing else.
std::optional<std::string> completeAnswers(const MeshMatrices& mesh, korvex::MatrixView queries,
                                           SearchMode mode, Answers& answers) {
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
        answers.completed = CompleteCounts{missed, complete::completeLocate(m, q, answers.index.data(), second)};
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
    // input position of the i-th; empty for input order.
    std::vector<int64_t> order;
    if (options.order == QueryOrder::spatial && queries.cols > 1)
        order = complete::spatialOrder(in.queryView.rows, in.queryView.data, in.queryView.cols);

    // 3. The module's call.
    korvex::CallResult result = callModule(module, in.mesh, in.queryView, order, options);
    Answers answers;
    if (!in.scale.fits) answers.warnings.push_back(rangeWarning(in.scale));
    answers.warnings.insert(answers.warnings.end(), std::make_move_iterator(result.warnings.begin()),
                            std::make_move_iterator(result.warnings.end()));
    answers.accounting = result.accounting;
    answers.error = std::move(result.error);
    answers.width = secondWidth(mesh, options);

    // 4. Its answers in input order; 5. the exact search over them; 6. the
    // squared distances at the input's scale.
    if (answers.ok()) answers.error = takeAnswers(result, order, queries.cols, options.mode, answers);
    if (answers.ok() && options.complete)
        answers.error = completeAnswers(in.mesh, in.queryView, options.mode, answers);
    if (answers.ok()) scaleBackDistances(in, options.mode, answers);
    return answers;
}

}  // namespace halbrin
