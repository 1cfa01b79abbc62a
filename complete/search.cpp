// search.cpp: the steps of search.h, each in a function of its own, and
// search() running them top to bottom.
#include "halbrin/search.h"

#include "halbrin/complete.h"
#include "halbrin/spatial_order.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace halbrin {
namespace {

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

}  // namespace

Answers search(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
               const SearchOptions& options) {
    // 1. The order in which the module takes the queries: order[i] is the
    // input position of the i-th; empty for input order.
    std::vector<int64_t> order;
    if (options.order == QueryOrder::spatial && queries.cols > 1)
        order = complete::spatialOrder(queries.rows, queries.data, queries.cols);

    // 2. The module's call.
    korvex::CallResult result = callModule(module, mesh, queries, order, options);
    Answers answers;
    answers.warnings = std::move(result.warnings);
    answers.accounting = result.accounting;
    answers.error = std::move(result.error);
    answers.width = secondWidth(mesh, options);

    // 3. Its answers in input order; 4. the exact search over them.
    if (answers.ok()) answers.error = takeAnswers(result, order, queries.cols, options.mode, answers);
    if (answers.ok() && options.complete) answers.error = completeAnswers(mesh, queries, options.mode, answers);
    return answers;
}

}  // namespace halbrin
