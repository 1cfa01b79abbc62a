// micro: Google Benchmark micro-benchmarks of the host's hot path and of whole
// halbrin calls, with fixed seeds.
//
//   micro [--module=PATH] [--loop-module=PATH] [--workloads=DIR]
//         [--coherent-queries=N] [--random-queries=N] [benchmark flags]
//
// Host operations (one repetition each, timed inside one open call of the
// loop module, tests/fixture_modules/host_loop.cpp, 10000 repetitions per call):
//   host/create_destroy/N   an N-by-N array created and released
//   host/callback           a call-back round trip by name ("mldivide", 1 by 1)
//   host/mldivide/N         one N-square solve (N = 3: 2-D, N = 4: 3-D)
//   host/containment/N      a whole containment test: create A and b, fill,
//                           solve, release all three, test the coordinates
//   floor/containment/N     the same test with no host in between: the system
//                           copied into local arrays and solved by the host's
//                           own small-system LU (exact/lu.h), the coordinates tested
// After the runs, the ratio of host/containment/N to floor/containment/N is
// printed for N = 3 (2-D) and 4 (3-D): what the host adds to the bare solve.
// Whole calls of the module on the cached workloads (bench/compare makes them):
//   call/index/<mesh>                 a call with no queries: the index build
//   call/mode<M>/<mesh>/<order>       modes 0, 1, 2 over the mesh's queries
//                                     ("coherent": Hilbert order, "random")
// Per-item times: the host benchmarks count one item per repetition, so the
// reported time is per operation; the call benchmarks report per_query (or
// per_simplex for the index build) as a time counter.
#include "workload.h"

#include "exact/lu.h"
#include "korvex/embed.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef HALBRIN_MODULE_PATH
#define HALBRIN_MODULE_PATH "halbrin.so"
#endif
#ifndef HOST_LOOP_MODULE_PATH
#define HOST_LOOP_MODULE_PATH "fixture_host_loop.so"
#endif
#ifndef WORKLOADS_DIR
#define WORKLOADS_DIR "workloads"
#endif

namespace {

constexpr int32_t kRepsPerCall = 10000;
constexpr int kPoolSize = 64;

// Loop-module operations (tests/fixture_modules/host_loop.cpp).
enum class HostOp { CreateDestroy = 0, Mldivide = 1, Containment = 2 };

// kPoolSize barycentric systems of size n = dim+1, as halbrin builds them: a
// row of ones over the vertices of a random simplex in the unit box, and
// b = (1, a random point of the box). Stored n by n+1 each (A, then b).
std::vector<double> systemPool(int32_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> pool;
    for (int s = 0; s < kPoolSize; ++s) {
        for (int32_t c = 0; c <= n; ++c) {  // n columns of A, then b
            pool.push_back(1.0);
            for (int32_t k = 1; k < n; ++k) pool.push_back(unit(rng));
        }
    }
    return pool;
}

void hostOperation(benchmark::State& state, const korvex::Module* loop, HostOp op, int32_t n) {
    const std::vector<double> pool = systemPool(n, 20240501u + static_cast<uint64_t>(n));
    const double opCode = static_cast<double>(op), reps = kRepsPerCall, size = n;
    const korvex::MatrixView in[] = {
        {1, 1, &opCode}, {1, 1, &reps}, {1, 1, &size}, {n, kPoolSize * (n + 1), pool.data()}};
    while (state.KeepRunningBatch(kRepsPerCall)) {
        korvex::CallResult r = loop->call(in, 1);
        if (!r.ok()) {
            state.SkipWithError(r.error->c_str());
            break;
        }
        benchmark::DoNotOptimize(r.outputs[0]->data()[0]);
    }
}

// The floor of host/containment/N: the same systems, copied into local arrays
// as the loop module copies them into A and b, solved by the same LU that the
// host's "mldivide" runs, and the same acceptance test.
template <size_t N>
void containmentFloor(benchmark::State& state) {
    constexpr auto n = static_cast<int32_t>(N);
    const std::vector<double> pool = systemPool(n, 20240501u + static_cast<uint64_t>(n));
    const double tol = -n * std::sqrt(std::numeric_limits<double>::epsilon());
    double checksum = 0;
    while (state.KeepRunningBatch(kRepsPerCall)) {
        for (int32_t r = 0; r < kRepsPerCall; ++r) {
            const double* system = pool.data() + static_cast<size_t>(r % kPoolSize) * N * (N + 1);
            double a[N * N], b[N], x[N];
            std::memcpy(a, system, sizeof a);
            std::memcpy(b, system + N * N, sizeof b);
            benchmark::DoNotOptimize(halbrin::exact::lu::solveSmall<N>(a, b, x));
            int32_t inside = 1;
            for (size_t j = 0; j < N && inside; ++j) inside = x[j] >= tol;
            checksum += inside;
        }
        benchmark::DoNotOptimize(checksum);
    }
}

struct Mesh {
    bench::MatrixFile points, simplices;
    std::map<std::string, bench::MatrixFile> queries;  // by order
};

// Queries timed per call, at most: all of a workload's million in coherent
// order; in random order, where each query walks O(sqrt(n)) vertices, a prefix
// (a uniform sample of the same queries). --coherent-queries and
// --random-queries change the caps.
struct QueryCaps {
    int32_t coherent = 1000000;
    int32_t random = 20000;
};
QueryCaps queryCaps;

int32_t queriesFor(const Mesh& m, const std::string& order) {
    const int32_t all = m.queries.at(order).cols;
    return std::min(all, order == "coherent" ? queryCaps.coherent : queryCaps.random);
}

void moduleCall(benchmark::State& state, const korvex::Module* module, const Mesh* m, const std::string& order,
                int mode) {
    const bench::MatrixFile* q = order.empty() ? nullptr : &m->queries.at(order);
    const int32_t count = q ? queriesFor(*m, order) : 0;
    const double modeValue = mode;
    const korvex::MatrixView in[] = {{m->points.rows, m->points.cols, m->points.data.data()},
                                     {m->simplices.rows, m->simplices.cols, m->simplices.data.data()},
                                     {m->points.rows, count, q ? q->data.data() : nullptr},
                                     {1, 1, &modeValue}};
    for (auto _ : state) {
        korvex::CallResult r = module->call(in, mode == 2 ? 1 : 2);
        if (!r.ok()) {
            state.SkipWithError(r.error->c_str());
            break;
        }
        benchmark::DoNotOptimize(r.outputs[0]->data());
    }
    if (q) {
        state.counters["queries"] = count;
        state.counters["per_query"] =
            benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    } else {
        state.counters["per_simplex"] = benchmark::Counter(
            m->simplices.rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

// The default display, and the ratios of the containment tests to their floors
// at the end: medians when the runs are repeated, else the one run.
class RatioReporter : public benchmark::BenchmarkReporter {
public:
    RatioReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}
    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) nsPerItem_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        display_->ReportRuns(runs);
    }
    void Finalize() override {
        display_->Finalize();
        for (const char* n : {"3", "4"}) {
            const auto test = nsPerItem_.find(std::string("host/containment/") + n);
            const auto floor = nsPerItem_.find(std::string("floor/containment/") + n);
            if (test == nsPerItem_.end() || floor == nsPerItem_.end() || floor->second <= 0) continue;
            std::printf("containment test / floor, %s by %s: %.3g ns / %.3g ns = %.2f\n", n, n, test->second,
                        floor->second, test->second / floor->second);
        }
    }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    std::map<std::string, double> nsPerItem_;
};

// Takes --name=value off the command line (so Google Benchmark does not see it).
std::string takeFlag(int* argc, char** argv, const std::string& name, const std::string& fallback) {
    const std::string prefix = "--" + name + "=";
    std::string value = fallback;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0)
            value = arg.substr(prefix.size());
        else
            argv[out++] = argv[i];
    }
    *argc = out;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string modulePath = takeFlag(&argc, argv, "module", HALBRIN_MODULE_PATH);
    const std::string loopPath = takeFlag(&argc, argv, "loop-module", HOST_LOOP_MODULE_PATH);
    const std::filesystem::path workloads = takeFlag(&argc, argv, "workloads", WORKLOADS_DIR);
    try {
        queryCaps.coherent = std::stoi(takeFlag(&argc, argv, "coherent-queries", "1000000"));
        queryCaps.random = std::stoi(takeFlag(&argc, argv, "random-queries", "20000"));
        if (queryCaps.coherent < 1 || queryCaps.random < 1) throw std::out_of_range("count");
    } catch (const std::exception&) {
        std::fprintf(stderr, "micro: --coherent-queries and --random-queries take a positive count\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    std::unique_ptr<korvex::Module> loop, module;
    std::vector<std::unique_ptr<Mesh>> meshes;
    try {
        loop = std::make_unique<korvex::Module>(korvex::Module::load(loopPath));
        module = std::make_unique<korvex::Module>(korvex::Module::load(modulePath));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "micro: %s\n", e.what());
        return 2;
    }

    for (int32_t n : {3, 4}) {
        const std::string s = std::to_string(n);
        benchmark::RegisterBenchmark(("host/create_destroy/" + s).c_str(), hostOperation, loop.get(),
                                     HostOp::CreateDestroy, n);
        benchmark::RegisterBenchmark(("host/mldivide/" + s).c_str(), hostOperation, loop.get(), HostOp::Mldivide, n);
        benchmark::RegisterBenchmark(("host/containment/" + s).c_str(), hostOperation, loop.get(), HostOp::Containment,
                                     n);
        benchmark::RegisterBenchmark(("floor/containment/" + s).c_str(),
                                     n == 3 ? containmentFloor<3> : containmentFloor<4>);
    }
    // A 1-by-1 "mldivide": the call-back's round trip by name, little else.
    benchmark::RegisterBenchmark("host/callback", hostOperation, loop.get(), HostOp::Mldivide, 1);

    for (int dim : {2, 3}) {
        for (int n : {10000, 100000, 1000000}) {
            // Appended piecewise: gcc 12 warns falsely (-Wrestrict) on "literal" + string.
            std::string name = "d";
            name += std::to_string(dim);
            name += "_n";
            name += std::to_string(n);
            const std::filesystem::path dir = workloads / name;
            if (!std::filesystem::exists(dir / "simplices.bin")) {
                std::fprintf(stderr, "micro: no workload %s (bench/compare --workloads-only makes it)\n",
                             dir.string().c_str());
                continue;
            }
            auto m = std::make_unique<Mesh>();
            try {
                m->points = bench::readMatrixFile((dir / "points.bin").string());
                m->simplices = bench::readMatrixFile((dir / "simplices.bin").string());
                for (const char* order : {"coherent", "random"})
                    m->queries[order] =
                        bench::readMatrixFile((dir / ("queries_" + std::string(order) + ".bin")).string());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "micro: %s\n", e.what());
                return 2;
            }
            benchmark::RegisterBenchmark(("call/index/" + name).c_str(), moduleCall, module.get(), m.get(),
                                         std::string(), 2)
                ->Unit(benchmark::kMillisecond);
            for (int mode : {0, 1, 2})
                for (const char* order : {"coherent", "random"})
                    benchmark::RegisterBenchmark(
                        ("call/mode" + std::to_string(mode) + "/" + name + "/" + order).c_str(), moduleCall,
                        module.get(), m.get(), std::string(order), mode)
                        ->Unit(benchmark::kMillisecond);
            meshes.push_back(std::move(m));
        }
    }
    RatioReporter display;
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();
    return 0;
}
