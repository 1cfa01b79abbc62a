// search.cpp: the steps of search.h, each in a function of its own, and the
// two searches running them top to bottom.
#include "face/search.h"

#include "engine/engine.h"
#include "face/module_call.h"
#include "order/scaling.h"
#include "order/spatial_order.h"
#include "parallel/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>

namespace halbrin {

class PreparedMesh {
public:
    PreparedMesh(order::CoordinateScale s, const engine::MeshView& mesh, int threads)
        : scale(s), engine(mesh, {}, threads) {}

    order::CoordinateScale scale;
    engine::Engine engine;
};

namespace {

std::span<const double> valuesOf(korvex::MatrixView m) {
    return {m.data, static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols)};
}

engine::MeshView meshView(const MeshMatrices& mesh) {
    return {mesh.points.rows, mesh.points.cols, mesh.points.data, mesh.simplices.rows, mesh.simplices.data};
}

// Step 1: the copies of values scaled by 2^exponent, or nothing to copy.
struct Scaled {
    std::vector<double> copy;
    korvex::MatrixView view;
};

Scaled scaled(korvex::MatrixView m, int32_t exponent) {
    Scaled out{{}, m};
    if (exponent != 0) {
        out.copy = order::scaledCopy(valuesOf(m), exponent);
        out.view.data = out.copy.data();
    }
    return out;
}

korvex::Warning rangeWarning(const order::CoordinateScale& scale) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "Coordinates from %.3g to %.3g in magnitude are too far apart for any one scale: some squared "
                  "distances overflow or underflow, and simplices or nearest vertices may be missed.",
                  scale.smallest, scale.largest);
    return {text, 1};
}

// The values per query of the second output asked for: the table's width,
// dim+1 once the module accepted it (locate); one distance (nearest).
int32_t secondWidth(int32_t tableWidth, const SearchOptions& options) {
    if (!options.second) return 0;
    switch (options.mode) {
    case SearchMode::locate:
        return tableWidth;
    case SearchMode::nearest:
        return 1;
    case SearchMode::simplex:
        break;
    }
    return 0;
}

// From this many queries on, the exact search takes queries that come in no
// spatial order along a Hilbert curve: neighbours then share cells, boxes and
// vertices in the cache (a million random queries on 2e5 triangles: 840 ns a
// query in input order, about 150 sorted). Each answer is the query's own,
// so the order changes no answer, only the time.
constexpr int64_t kSortFrom = 16384;

// Whether the queries come scattered: consecutive ones, sampled through the
// batch, lie on average farther apart than a few times the spacing of a
// lattice of as many points over their box.
bool scattered(korvex::MatrixView queries) {
    const int32_t dim = queries.rows;
    const int64_t n = queries.cols;
    if (dim < 1 || n < kSortFrom) return false;
    std::vector<double> low(static_cast<size_t>(dim), std::numeric_limits<double>::infinity());
    std::vector<double> high(static_cast<size_t>(dim), -std::numeric_limits<double>::infinity());
    const int64_t stride = std::max<int64_t>(1, n / 4096);
    double steps = 0.0;
    int64_t pairs = 0;
    for (int64_t q = stride; q < n; q += stride) {
        const double* a = queries.data + (q - 1) * dim;
        const double* b = queries.data + q * dim;
        double step = 0.0;
        for (int32_t k = 0; k < dim; ++k) {
            step = std::max(step, std::fabs(b[k] - a[k]));
            low[static_cast<size_t>(k)] = std::min(low[static_cast<size_t>(k)], b[k]);
            high[static_cast<size_t>(k)] = std::max(high[static_cast<size_t>(k)], b[k]);
        }
        if (!std::isfinite(step)) continue;
        steps += step;
        ++pairs;
    }
    double extent = 0.0;
    for (int32_t k = 0; k < dim; ++k)
        extent = std::max(extent, high[static_cast<size_t>(k)] - low[static_cast<size_t>(k)]);
    if (pairs == 0 || !(extent > 0.0) || !std::isfinite(extent)) return false;
    const double spacing = extent / std::pow(static_cast<double>(n), 1.0 / dim);
    return steps / static_cast<double>(pairs) > 8.0 * spacing;
}

// The engine's answers for queries in the order given, each started from
// its hint when there are hints.
bool engineAnswers(const engine::Engine& engine, korvex::MatrixView queries, const SearchOptions& options,
                   const SimplexIndex* hint, int threads, int64_t* found, double* second) {
    const engine::QueryView q{queries.cols, queries.data};
    return options.mode == SearchMode::nearest ? engine.nearest(q, found, second, threads, options.cancel)
                                               : engine.locate(q, hint, found, second, threads, options.cancel);
}

// Step 2: the engine's answers as the module gives them, 1-based numbers as
// doubles and NaN for none.
void exactAnswers(const engine::Engine& engine, korvex::MatrixView queries, const SearchOptions& options,
                  Answers& answers) {
    const int threads = parallel::threadsForJobs(options.jobs);
    const auto count = static_cast<size_t>(queries.cols);
    answers.width = secondWidth(engine.dim() + 1, options);
    answers.exact = ExactCounts{queries.cols, 0};
    if (engine.numSimplices() == 0) return;  // as the module: nothing is found
    pages::PageVector<int64_t> found(count);
    answers.second.resize(count * static_cast<size_t>(answers.width));
    double* second = answers.second.empty() ? nullptr : answers.second.data();
    const bool hinted = !options.hint.empty() && options.mode != SearchMode::nearest;
    bool whole = false;
    if (scattered(queries)) {
        const pages::PageVector<int64_t> order = order::spatialOrder(queries.rows, queries.data, queries.cols, threads);
        pages::PageVector<double> sorted(count * static_cast<size_t>(queries.rows));
        order::gatherColumns(queries.data, queries.rows, order, sorted.data(), threads);
        pages::PageVector<SimplexIndex> sortedHint(hinted ? count : 0);
        if (hinted)
            parallel::forRanges(queries.cols, threads, [&](int64_t begin, int64_t end, int) {
                for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i)
                    sortedHint[i] = options.hint[static_cast<size_t>(order[i])];
            });
        pages::PageVector<int64_t> sortedFound(count);
        pages::PageVector<double> sortedSecond(answers.second.size());
        whole = engineAnswers(engine, {queries.rows, queries.cols, sorted.data()}, options,
                              hinted ? sortedHint.data() : nullptr, threads, sortedFound.data(),
                              second ? sortedSecond.data() : nullptr);
        parallel::forRanges(queries.cols, threads, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end; ++i)
                found[static_cast<size_t>(order[static_cast<size_t>(i)])] = sortedFound[static_cast<size_t>(i)];
        });
        if (second) order::scatterColumns(sortedSecond.data(), answers.width, order, second, threads);
    } else {
        whole = engineAnswers(engine, queries, options, hinted ? options.hint.data() : nullptr, threads, found.data(),
                              second);
    }
    if (!whole) {
        answers.second.clear();
        answers.exact.reset();
        answers.error = "the search was interrupted";
        return;
    }
    if (options.hostNumbers) answers.index.resize(count);
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    std::vector<int64_t> placed(static_cast<size_t>(parallel::threadsFor(queries.cols, threads)), 0);
    parallel::forRanges(queries.cols, threads, [&](int64_t begin, int64_t end, int t) {
        for (auto i = static_cast<size_t>(begin); i < static_cast<size_t>(end); ++i) {
            if (options.hostNumbers) answers.index[i] = found[i] >= 0 ? static_cast<double>(found[i] + 1) : kNone;
            placed[static_cast<size_t>(t)] += found[i] >= 0;
        }
    });
    answers.exact->found = 0;
    for (const int64_t p : placed) answers.exact->found += p;
    if (!options.hostNumbers) answers.found = std::move(found);
}

// Step 3: the module's call, on the queries in input or Hilbert order.
void moduleAnswers(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                   const SearchOptions& options, Answers& answers) {
    const int threads = parallel::threadsForJobs(options.jobs);
    pages::PageVector<int64_t> order;
    pages::PageVector<double> sorted;
    korvex::MatrixView taken = queries;
    if (options.order == QueryOrder::spatial && queries.cols > 1) {
        order = order::spatialOrder(queries.rows, queries.data, queries.cols, threads, valuesOf(mesh.points));
        sorted.resize(valuesOf(queries).size());
        order::gatherColumns(queries.data, queries.rows, order, sorted.data(), threads);
        taken.data = sorted.data();
    }
    answers.width = secondWidth(mesh.simplices.cols, options);
    const auto count = static_cast<size_t>(queries.cols);
    pages::PageVector<double> index(count), second(count * static_cast<size_t>(answers.width));
    modulecall::Outcome called =
        modulecall::callModule(module, mesh, taken, options, answers.width, index.data(), second.data());
    answers.warnings.insert(answers.warnings.end(), std::make_move_iterator(called.warnings.begin()),
                            std::make_move_iterator(called.warnings.end()));
    answers.accounting = called.accounting;
    answers.error = std::move(called.error);
    if (!answers.ok() || called.empty) return;
    auto inInputOrder = [&](pages::PageVector<double>& values, int64_t rows) {
        if (order.empty() || values.empty()) return std::move(values);
        pages::PageVector<double> placed(values.size());
        order::scatterColumns(values.data(), rows, order, placed.data(), threads);
        return placed;
    };
    answers.index = inInputOrder(index, 1);
    answers.second = inInputOrder(second, answers.width);
}

// Step 4: the squared distances of nearest back at the coordinates' own
// scale, and a warning for those that cannot be represented there.
void scaleBackDistances(int32_t exponent, SearchMode mode, Answers& answers) {
    if (mode != SearchMode::nearest || exponent == 0) return;
    const int64_t lost = order::scaleBack(answers.second, exponent);
    if (lost > 0)
        answers.warnings.push_back(
            {"A squared distance lies beyond the range of doubles at the coordinates' own "
             "scale: it is given as Inf, 0 or a rounded subnormal.",
             lost});
}

bool exactTakes(const MeshMatrices& mesh, korvex::MatrixView queries) {
    return mesh.points.rows >= 1 && int64_t{mesh.simplices.cols} == int64_t{mesh.points.rows} + 1 &&
           queries.rows == mesh.points.rows;
}

}  // namespace

Answers search(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
               const SearchOptions& options) {
    const bool exact = options.exact && exactTakes(mesh, queries);
    const order::CoordinateScale scale =
        order::coordinateScale(std::max(mesh.points.rows, queries.rows), valuesOf(mesh.points), valuesOf(queries));
    const Scaled points = scaled(mesh.points, scale.exponent);
    const Scaled query = scaled(queries, scale.exponent);
    const MeshMatrices scaledMesh{points.view, mesh.simplices};

    Answers answers;
    if (!scale.fits) answers.warnings.push_back(rangeWarning(scale));
    if (exact) {
        // One search needs the cells (locate, simplex) or the vertex tree (nearest), not both.
        const bool nearest = options.mode == SearchMode::nearest;
        const engine::Engine engine(meshView(scaledMesh), {!nearest, nearest, false},
                                    parallel::threadsForJobs(options.jobs));
        exactAnswers(engine, query.view, options, answers);
    } else {
        moduleAnswers(module, scaledMesh, query.view, options, answers);
    }
    if (answers.ok()) scaleBackDistances(scale.exponent, options.mode, answers);
    return answers;
}

std::shared_ptr<const PreparedMesh> prepare(const MeshMatrices& mesh, int32_t jobs) {
    if (!exactTakes(mesh, {mesh.points.rows, 0, nullptr})) return nullptr;
    const order::CoordinateScale scale =
        order::coordinateScale(mesh.points.rows, valuesOf(mesh.points), std::span<const double>{});
    const Scaled points = scaled(mesh.points, scale.exponent);
    return std::make_shared<const PreparedMesh>(scale, meshView({points.view, mesh.simplices}),
                                                parallel::threadsForJobs(jobs));
}

Answers search(const PreparedMesh& mesh, korvex::MatrixView queries, const SearchOptions& options) {
    Answers answers;
    if (queries.rows != mesh.engine.dim() && queries.cols > 0) {
        answers.error = "the queries have " + std::to_string(queries.rows) + " coordinates, the mesh " +
                        std::to_string(mesh.engine.dim());
        return answers;
    }
    if (!mesh.scale.fits) answers.warnings.push_back(rangeWarning(mesh.scale));
    const Scaled query = scaled(queries, mesh.scale.exponent);
    exactAnswers(mesh.engine, query.view, options, answers);
    if (answers.ok()) scaleBackDistances(mesh.scale.exponent, options.mode, answers);
    return answers;
}

PreparedBytes preparedBytes(const PreparedMesh& mesh) { return {mesh.engine.meshBytes(), mesh.engine.indexBytes()}; }

}  // namespace halbrin
