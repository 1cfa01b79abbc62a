/*
 * Cuts the queries into chunks, settles how many workers take them, and runs the list through
 * callInWorkers or callHere. Both first put the queries into the module's order, then merge the
 * chunks' outcomes into one and return pointers into a single answer buffer: one index value per
 * query, followed by width values per query. The result owns that buffer, through held or through
 * shared, so index and second are valid only while it lives.
 */
#include "module_calls.h"

#include "chunks.h"
#include "halbrin/complete.h"
#include "halbrin/spatial_order.h"
#include "parallel.h"
#include "workers.h"

#include <algorithm>

namespace halbrin::chunks {
namespace {

// The queries in the module's order at `to` (dim values per query).
void placeQueries(korvex::MatrixView queries, std::span<const int64_t> order, double* to, int threads) {
    // Widened before multiplying, so that a large query matrix does not overflow 32 bits.
    const size_t values = static_cast<size_t>(queries.rows) * static_cast<size_t>(queries.cols);
    if (order.empty()) parallel::copy(queries.data, static_cast<int64_t>(values), to, threads);
    else complete::gatherColumns(queries.data, queries.rows, order, to, threads);
}

// The chunks one after the other in this process, stopping at the first that fails.
ModuleAnswers callHere(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                       std::span<const int64_t> order, const SearchOptions& options, int32_t width,
                       const std::vector<Chunk>& list, int threads) {
    ModuleAnswers out;
    std::vector<double> sorted;
    if (!order.empty()) {
        sorted.resize(static_cast<size_t>(queries.rows) * static_cast<size_t>(queries.cols));
        placeQueries(queries, order, sorted.data(), threads);
        // queries is this function's own copy of the view, so the caller's is untouched; sorted
        // has to outlive the loop below.
        queries.data = sorted.data();
    }
    const auto count = static_cast<size_t>(queries.cols);
    // With 10 queries and width 3 this is 40 doubles and second starts at 10; a chunk with first =
    // 4 writes its index values from 4 and its second values from 10 + 4 * 3 = 22.
    out.held.resize(count * (1 + static_cast<size_t>(width)));
    double* index = out.held.data();
    double* second = index + count;
    std::vector<Outcome> outcomes;
    for (const Chunk& c : list) {
        const korvex::MatrixView part{queries.rows, static_cast<int32_t>(c.count),
                                      queries.data + c.first * queries.rows};
        outcomes.push_back(callChunk(module, mesh, part, options, width, index + c.first, second + c.first * width));
        // Reported before the error check, so a failing chunk counts as done too.
        if (options.progress) options.progress(static_cast<int64_t>(outcomes.size()), static_cast<int64_t>(list.size()));
        if (outcomes.back().error) break;
    }
    out.outcome = merged(outcomes);
    // Moving the result keeps held's storage and so these pointers; a copy's pointers would still
    // refer to the original's storage.
    out.index = index;
    out.second = width > 0 ? second : nullptr;
    out.chunks = static_cast<int64_t>(list.size());
    return out;
}

ModuleAnswers callInWorkers(const std::string& workerPath, const korvex::Module& module, const MeshMatrices& mesh,
                            korvex::MatrixView queries, std::span<const int64_t> order, const SearchOptions& options,
                            int32_t width, const std::vector<Chunk>& list, int32_t jobs, int threads) {
    const size_t pointValues = static_cast<size_t>(mesh.points.rows) * static_cast<size_t>(mesh.points.cols);
    const size_t tableValues = static_cast<size_t>(mesh.simplices.rows) * static_cast<size_t>(mesh.simplices.cols);
    const size_t queryValues = static_cast<size_t>(queries.rows) * static_cast<size_t>(queries.cols);
    const auto count = static_cast<size_t>(queries.cols);
    // Eight bytes per double, laid out as points, simplices, queries. In the plane, 4 points, 2
    // triangles and 5 queries take 8 + 6 + 10 = 24 doubles, 192 bytes, with the queries from 14
    // on.
    workers::SharedMemory inputs(static_cast<int64_t>(8 * (pointValues + tableValues + queryValues)));
    auto outputs = std::make_shared<workers::SharedMemory>(static_cast<int64_t>(8 * count * (1 + static_cast<size_t>(width))));
    double* in = inputs.data();
    parallel::copy(mesh.points.data, static_cast<int64_t>(pointValues), in, threads);
    parallel::copy(mesh.simplices.data, static_cast<int64_t>(tableValues), in + pointValues, threads);
    placeQueries(queries, order, in + pointValues + tableValues, threads);

    workers::Setup setup;
    setup.mode = static_cast<int32_t>(options.mode);
    setup.second = options.second ? 1 : 0;
    setup.width = width;
    setup.dim = mesh.points.rows;
    setup.points = mesh.points.cols;
    setup.simplexRows = mesh.simplices.rows;
    setup.simplexCols = mesh.simplices.cols;
    setup.queries = queries.cols;
    setup.inputBytes = inputs.bytes();
    setup.outputBytes = outputs->bytes();
    setup.memoryLimit = korvex::memoryLimit();
    setup.debugMemory = korvex::debugMemory() ? 1 : 0;
    setup.modulePathLength = static_cast<int32_t>(module.path().size());

    ModuleAnswers out;
    out.outcome = merged(workers::run(workerPath, module.path(), setup, inputs, *outputs, list, jobs, options.progress));
    out.index = outputs->data();
    out.second = width > 0 ? outputs->data() + count : nullptr;
    out.chunks = static_cast<int64_t>(list.size());
    out.workers = std::min<int32_t>(jobs, static_cast<int32_t>(list.size()));
    // Last, because outputs is null once moved from and the lines above still read it.
    out.shared = std::move(outputs);
    return out;
}

}  // namespace

ModuleAnswers callModule(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                         std::span<const int64_t> order, const SearchOptions& options, int32_t width,
                         int threads) {
    // Such a search goes as one chunk over all queries, which also sets jobs to 1 below and keeps
    // it in this process.
    const bool ownAnswers = options.order == QueryOrder::input && !options.complete;
    const std::vector<Chunk> list = ownAnswers ? std::vector<Chunk>{{0, queries.cols}}
                                               : split(queries.cols, mesh.simplices.rows, mesh.points.rows);
    // Zero and negative values both mean that the count is chosen here.
    int32_t jobs = std::max(options.jobs, 0);
    if (list.size() == 1) jobs = 1;
    const bool automatic = jobs == 0;
    if (automatic) {
        // The longest chunk goes into the memory estimate, since any worker may be given it.
        int64_t longest = 0;
        for (const Chunk& c : list) longest = std::max(longest, c.count);
        jobs = defaultWorkers(static_cast<int64_t>(list.size()),
                              workerBytes(mesh.points.rows, mesh.points.cols, mesh.simplices.rows, longest, width));
    }
    // No more workers than chunks: 8 jobs for 3 chunks become 3.
    jobs = std::min<int32_t>(jobs, static_cast<int32_t>(list.size()));
    if (jobs > 1) {
        std::string looked;
        const std::string worker = workers::findWorker(module.path(), options.worker, looked);
        if (!worker.empty())
            return callInWorkers(worker, module, mesh, queries, order, options, width, list, jobs, threads);
        // A worker count the caller asked for fails without a worker program, leaving index null;
        // an automatic one falls through to callHere.
        if (!automatic) {
            ModuleAnswers out;
            out.outcome.error = "cannot run " + std::to_string(jobs) + " workers: no worker program at " + looked;
            out.chunks = static_cast<int64_t>(list.size());
            return out;
        }
    }
    return callHere(module, mesh, queries, order, options, width, list, threads);
}

}  // namespace halbrin::chunks
