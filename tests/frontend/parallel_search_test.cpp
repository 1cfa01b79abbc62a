// Tests of a search cut into chunks (chunks.h) and run by worker processes
// (workers.h): the chunks follow from the input alone, the answers are those
// of one module call per chunk bit for bit whatever the number of workers,
// and errors, warnings and a worker's death come out as the chunk order says.
#include "chunk_call.h"
#include "chunks.h"
#include "halbrin/search.h"
#include "halbrin/spatial_order.h"
#include "support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <string>

#ifndef HALBRIN_CHUNK_PROBE
#error "HALBRIN_CHUNK_PROBE: the fixture module chunk_probe"
#endif
#ifndef HALBRIN_WORKER
#error "HALBRIN_WORKER: the halbrin-worker program"
#endif

namespace halbrin_test {
namespace {

using halbrin::QueryOrder;
using halbrin::SearchMode;
using halbrin::SearchOptions;
using halbrin::chunks::split;

// Loaded on the first call and kept for the rest of the run, so the tests that use the probe share
// one loaded module.
const korvex::Module& probe() {
    static const korvex::Module m = korvex::Module::load(HALBRIN_CHUNK_PROBE);
    return m;
}

// The expected counts fit floor(queries / L), held between 1 and 256, where L is the larger of
// 65536 and S / 4 in 2-D or S / 16 in 3-D. For 1999963 simplices in 2-D, L is 499990 and 1000000
// queries make 2 chunks; 131071 queries fall one short of two lengths and stay one chunk. No
// queries still give one chunk, an empty one.
TEST(Chunks, FollowFromTheQueryCountTheMeshAndTheDimensionAlone) {
    struct Case {
        int64_t queries, simplices;
        int32_t dim;
        size_t chunks;
    } const cases[] = {
        {0, 0, 2, 1},
        {131071, 10, 2, 1},        // below 2 * 65536: one call
        {131072, 10, 2, 2},
        {1000000, 199971, 2, 15},  // S / 4 < 65536
        {1000000, 400000, 2, 10},  // L = 100000
        {1000000, 1999963, 2, 2},  // L = 499990
        {1000000, 672506, 3, 15},  // S / 16 < 65536
        {1000000, 6700000, 3, 2},  // L = 418750
        {2147483647, 10, 2, 256},  // at most 256 chunks
    };
    for (const Case& c : cases) {
        const auto got = split(c.queries, c.simplices, c.dim);
        const std::string where = std::to_string(c.queries) + " queries, " + std::to_string(c.simplices) +
                                  " simplices, " + std::to_string(c.dim) + "-D";
        ASSERT_EQ(got.size(), c.chunks) << where;
        // shortest starts at the whole count, which no chunk can exceed, so the case of one chunk,
        // even an empty one, ends with a difference of 0.
        int64_t next = 0, shortest = c.queries, longest = 0;
        for (const auto& k : got) {
            // Each chunk must begin where the one before ended; with the check of the sum after
            // the loop this rules out gaps, overlaps and queries left over.
            EXPECT_EQ(k.first, next) << where;
            next += k.count;
            shortest = std::min(shortest, k.count);
            longest = std::max(longest, k.count);
        }
        EXPECT_EQ(next, c.queries) << where;
        // 1000000 queries in 15 chunks must come out as lengths of 66666 and 66667, not as 14
        // equal chunks and a long last one.
        EXPECT_LE(longest - shortest, 1) << where;
    }
}

// The module's answers for the queries in spatial order, one call per chunk,
// made here one by one, put back in input order.
halbrin_test::Answers perChunkCalls(const Mesh& m, const Dense& queries, SearchMode mode) {
    const auto order = halbrin::complete::spatialOrder(queries.rows, queries.data.data(), queries.cols);
    Dense sorted = queries;
    halbrin::complete::gatherColumns(queries.data.data(), queries.rows, order, sorted.data.data());
    // Values per query in the second output: dim + 1 coordinates for locate, one distance for
    // nearest, none for simplex. With 0 the second arrays are empty and the copies below move
    // nothing.
    const size_t width = mode == SearchMode::locate ? sz(m.dim + 1) : mode == SearchMode::nearest ? 1 : 0;
    const Dense index = zeros(1, queries.cols), second = zeros(static_cast<int32_t>(width), queries.cols);
    halbrin_test::Answers all{index.data, second.data};
    // The cut is taken from the same split that the first test checks, over the sorted queries, so
    // chunk positions count in spatial order until the scatter at the end.
    for (const auto& c : split(queries.cols, m.numSimplices(), m.dim)) {
        Dense part = zeros(queries.rows, static_cast<int32_t>(c.count));
        // A query is a column of `rows` numbers, so chunk c starts at c.first * rows: in 2-D,
        // query 70000 starts at element 140000.
        std::copy_n(sorted.data.begin() + c.first * queries.rows, part.data.size(), part.data.begin());
        const halbrin_test::Answers a = moduleAnswers(m, part, static_cast<double>(mode));
        std::copy(a.index.begin(), a.index.end(), all.index.begin() + c.first);
        std::copy(a.second.begin(), a.second.end(), all.second.begin() + c.first * static_cast<int64_t>(width));
    }
    // A copy gives the scatter a destination of the right size apart from its source; the values
    // copied here are overwritten.
    halbrin_test::Answers placed = all;
    halbrin::complete::scatterColumns(all.index.data(), 1, order, placed.index.data());
    halbrin::complete::scatterColumns(all.second.data(), static_cast<int64_t>(width), order, placed.second.data());
    return placed;
}

// Two references are used. Without the complete search the answers must equal perChunkCalls; with
// it they may differ from the module's own, so there the run with one job is what the runs with
// workers are held to.
TEST(ParallelSearch, IsOneModuleCallPerChunkBitForBitWhateverTheWorkers) {
    const Mesh meshes[] = {squareGrid(24, 24, 0.2, 5), cubeGrid(5, 0.1, 9)};
    for (const Mesh& m : meshes) {
        // 140000 queries make two chunks of 70000 on these small meshes. The box reaches 0.2 past
        // the grid, so queries outside the mesh are compared too.
        const Dense queries = randomQueries(m.dim, 140000, -0.2, m.dim == 2 ? 24.2 : 5.2, 17);
        for (const SearchMode mode : {SearchMode::locate, SearchMode::nearest, SearchMode::simplex}) {
            const halbrin_test::Answers want = perChunkCalls(m, queries, mode);
            for (const bool complete : {false, true}) {
                std::vector<double> firstIndex, firstSecond;
                // 1 must stay first: its run fills firstIndex and firstSecond, which the later
                // runs are compared with.
                for (const int32_t jobs : {1, 2, 4}) {
                    const std::string where = std::to_string(m.dim) + "-D mode " +
                                              std::to_string(static_cast<int>(mode)) +
                                              (complete ? " complete" : "") + ", jobs " + std::to_string(jobs);
                    SearchOptions options{mode, mode != SearchMode::simplex, QueryOrder::spatial, complete};
                    // No worker path is set here, unlike in ProbeCase::run, so the search has to
                    // find the program by itself.
                    options.jobs = jobs;
                    const halbrin::Answers got =
                        halbrin::search(builtModule(), {m.points.view(), m.simplices.view()}, queries.view(), options);
                    ASSERT_TRUE(got.ok()) << where << ": " << got.error.value_or("");
                    EXPECT_EQ(got.chunks, 2) << where;
                    // One job runs the chunks without worker processes; 4 jobs still start 2
                    // workers, as there are only 2 chunks.
                    EXPECT_EQ(got.workers, jobs == 1 ? 0 : 2) << where;
                    if (!complete) {
                        EXPECT_TRUE(sameBits(got.index, want.index)) << where;
                        EXPECT_TRUE(sameBits(got.second, want.second)) << where;
                    }
                    if (jobs == 1) {
                        firstIndex = got.index;
                        firstSecond = got.second;
                    } else {
                        EXPECT_TRUE(sameBits(got.index, firstIndex)) << where;
                        EXPECT_TRUE(sameBits(got.second, firstSecond)) << where;
                    }
                }
            }
        }
    }
}

// In input order without the complete search the module's own answers are
// asked for: one call, however many queries and workers.
TEST(ParallelSearch, InInputOrderWithoutCompletingIsOneCall) {
    const Mesh m = squareGrid(8, 8, 0.2, 5);
    // Enough queries for two chunks by split's rule, so the single chunk expected below is due to
    // the options and not to a small input.
    const Dense queries = randomQueries(2, 140000, 0, 8, 3);
    SearchOptions options{SearchMode::simplex, false, QueryOrder::input, false};
    options.jobs = 4;
    const halbrin::Answers got = halbrin::search(builtModule(), {m.points.view(), m.simplices.view()}, queries.view(), options);
    ASSERT_TRUE(got.ok()) << got.error.value_or("");
    EXPECT_EQ(got.chunks, 1);
    EXPECT_EQ(got.workers, 0);
    EXPECT_TRUE(sameBits(got.index, moduleAnswers(m, queries, 2).index));
}

// ---- The probe module: outcomes of chosen chunks ---------------------------

// 4 chunks of 65536 queries in input order (with the complete search), y =
// the chunk's number at its first query, x = 0.25 but where `marks` says.
struct ProbeCase {
    Mesh m = mesh({{0, 0}, {1, 0}, {0, 1}}, {{1, 2, 3}});
    Dense queries = zeros(2, 4 * 65536);

    ProbeCase() {
        for (int32_t q = 0; q < queries.cols; ++q) {
            queries.data[sz(2 * q)] = 0.25;
            // Integer division: query 131072 opens chunk 2 and gets y = 2. The probe's error text
            // quotes this y, which tells the tests which call failed.
            queries.data[sz(2 * q + 1)] = q % 65536 == 0 ? q / 65536 : 0.25;
        }
    }
    // Both numbers count from 0: mark(1, 70, x) sets query 65606, element 131212. In the tests
    // below an x of -1 brings the warning "warned", -3 the warning "other", -2 an error, and -4
    // ends the process.
    void mark(int32_t chunk, int32_t at, double x) { queries.data[sz(2 * (chunk * 65536 + at))] = x; }

    halbrin::Answers run(int32_t jobs) const {
        // Input order keeps marked queries in their chunks. The last flag, the complete search, is
        // needed as well: without it a search in input order is one call.
        SearchOptions options{SearchMode::simplex, false, QueryOrder::input, true};
        options.jobs = jobs;
        options.worker = HALBRIN_WORKER;
        return halbrin::search(probe(), {m.points.view(), m.simplices.view()}, queries.view(), options);
    }
};

TEST(ParallelSearch, AnswersComeFromOneCallPerChunk) {
    const ProbeCase c;
    for (const int32_t jobs : {1, 3}) {
        const halbrin::Answers got = c.run(jobs);
        ASSERT_TRUE(got.ok()) << got.error.value_or("");
        EXPECT_EQ(got.chunks, 4);
        ASSERT_EQ(got.index.size(), sz(c.queries.cols));
        // 65536 is the length of each chunk; one call over everything would have held 262144
        // queries.
        for (const double v : got.index) ASSERT_EQ(v, 65536.0) << "jobs " << jobs;
    }
}

TEST(ParallelSearch, TheFirstFailingChunkGivesTheErrorAndTheWarningsUpToIt) {
    ProbeCase c;
    c.mark(0, 5, -1);
    c.mark(0, 9, -1);
    c.mark(1, 3, -3);
    c.mark(1, 4, -1);
    c.mark(1, 70, -2);  // the error
    c.mark(2, 1, -1);   // after it: not reported
    c.mark(2, 2, -3);
    // A second failure, which with 4 jobs may happen before chunk 1's; the error reported must
    // still be chunk 1's.
    c.mark(3, 8, -2);
    for (const int32_t jobs : {1, 2, 4}) {
        const halbrin::Answers got = c.run(jobs);
        const std::string where = "jobs " + std::to_string(jobs);
        ASSERT_FALSE(got.ok()) << where;
        EXPECT_EQ(*got.error, "chunk_probe: failed in the call whose first query has y = 1") << where;
        ASSERT_EQ(got.warnings.size(), 2u) << where;
        EXPECT_EQ(got.warnings[0].text, "chunk_probe: warned") << where;
        // Two from chunk 0 and one from chunk 1. "warned" is listed first because chunk 0 raised
        // it, although chunk 1 meets "other" earlier.
        EXPECT_EQ(got.warnings[0].count, 3) << where;
        EXPECT_EQ(got.warnings[1].text, "chunk_probe: other") << where;
        EXPECT_EQ(got.warnings[1].count, 1) << where;
        // Chunk 0 succeeded, but a failed search hands out no partial answers.
        EXPECT_TRUE(got.index.empty()) << where;
    }
}

TEST(ParallelSearch, WarningsOfEveryChunkAreMergedOnSuccess) {
    ProbeCase c;
    // Marked first but in the last chunk, so "other" must come second in the merged list: the
    // order is that of the chunks.
    c.mark(3, 1, -3);
    c.mark(0, 1, -1);
    c.mark(2, 7, -1);
    for (const int32_t jobs : {1, 4}) {
        const halbrin::Answers got = c.run(jobs);
        ASSERT_TRUE(got.ok()) << got.error.value_or("");
        ASSERT_EQ(got.warnings.size(), 2u);
        EXPECT_EQ(got.warnings[0].text, "chunk_probe: warned");
        EXPECT_EQ(got.warnings[0].count, 2);
        EXPECT_EQ(got.warnings[1].text, "chunk_probe: other");
        EXPECT_EQ(got.warnings[1].count, 1);
    }
}

TEST(ParallelSearch, AWorkerThatDiesIsAnError) {
    ProbeCase c;
    c.mark(2, 10, -4);
    // Two jobs, so that the call that gets killed runs in a worker; with one job it would run in
    // the test's own process and end it.
    const halbrin::Answers got = c.run(2);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error->find("was ended by signal 9"), std::string::npos) << *got.error;
    // The message counts chunks from 1, so the chunk marked as 2 is named as 3.
    EXPECT_NE(got.error->find("while it searched chunk 3 of 4"), std::string::npos) << *got.error;
}

TEST(ParallelSearch, NoWorkerProgramIsAnErrorWhenWorkersWereAskedFor) {
    const ProbeCase c;
    // The options are built here because ProbeCase::run sets the path of the real worker.
    SearchOptions options{SearchMode::simplex, false, QueryOrder::input, true};
    options.jobs = 2;
    options.worker = std::string(HALBRIN_WORKER) + ".missing";
    const halbrin::Answers got =
        halbrin::search(probe(), {c.m.points.view(), c.m.simplices.view()}, c.queries.view(), options);
    // The search must fail rather than quietly do the work in its own process.
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error->starts_with("cannot run 2 workers: no worker program at ")) << *got.error;
    EXPECT_TRUE(got.error->ends_with("/halbrin-worker, " + options.worker)) << *got.error;
}

TEST(ParallelSearch, ProgressHearsEveryChunk) {
    const ProbeCase c;
    for (const int32_t jobs : {1, 2}) {
        SearchOptions options{SearchMode::simplex, false, QueryOrder::input, true};
        options.jobs = jobs;
        options.worker = HALBRIN_WORKER;
        // Made anew for each number of jobs, and filled by the callback without a lock, so the
        // test relies on the calls coming one at a time and before search returns.
        std::vector<int64_t> heard;
        options.progress = [&](int64_t done, int64_t total) {
            EXPECT_EQ(total, 4);
            heard.push_back(done);
        };
        ASSERT_TRUE(halbrin::search(probe(), {c.m.points.view(), c.m.simplices.view()}, c.queries.view(),
                                    options)
                        .ok());
        // The callback hears how many chunks are done, not which one, so the numbers rise by one
        // even when workers finish out of order.
        EXPECT_EQ(heard, (std::vector<int64_t>{1, 2, 3, 4})) << "jobs " << jobs;
    }
}

}  // namespace
}  // namespace halbrin_test
