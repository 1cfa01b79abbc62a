// halbrin_time: times whole calls of the halbrin module through the embedding
// API on a cached workload, with the inputs already in memory.
//
//   halbrin_time locate MODULE POINTS SIMPLICES QUERIES [--mode M] [--outputs K]
//                [--order input|spatial] [--complete 0|1] [--jobs N] [--budget S] [--reps R]
//                [--out FILE] [--out-coords FILE]
//   halbrin_time index  MODULE POINTS SIMPLICES [--reps R]
//   halbrin_time prepare MODULE POINTS SIMPLICES [--reps R]
//   halbrin_time peak   MODULE POINTS SIMPLICES QUERIES [--mode M]
//
// locate  times calls over the queries by the comparison's rule (timing.h):
//         ns per query of the whole call, index build (with --complete 1:
//         the preparation) included. When only a prefix fits the budget,
//         ns_per_query counts that fixed cost once per full query set, as a
//         call over all of them would (ns_per_query_timed is the prefix's
//         own figure; index_ns the fixed cost). Each timed pass
//         is one search of the front ends' pipeline (face/search.h): with
//         --order spatial it also sorts the queries along a Hilbert curve,
//         calls the module on the sorted copy and puts the answers back in
//         input order, as the command line does; --complete 1 runs the
//         exact search in place of the module's call (preparation
//         included), --jobs N its threads (0: the cores; default 1).
//         peak_bytes is the host peak of the last pass's call.
//         --out writes the simplex numbers (1 x count), --out-coords the
//         coordinates (mode 0) of the last pass, in input order.
// index   times calls with no queries, which still build the incidence index:
//         seconds per call and ns per simplex, medians.
// prepare times the preparation of the mesh for the exact search
//         (halbrin::prepare: cells, boxes, vertex tree): seconds and ns per
//         simplex, medians, and the bytes of its copy of the mesh and of its
//         index.
// peak    makes one call over all queries and reports the host's peak bytes
//         and the growth of the process's peak resident set across the call;
//         run it in a fresh process so that nothing earlier set the peak.
// Every command prints one JSON object.
#include "options.h"
#include "timing.h"
#include "workload.h"

#include "face/search.h"
#include "korvex/embed.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Workload {
    bench::MatrixFile points;     // dim x numPoints
    bench::MatrixFile simplices;  // numSimplices x dim+1, 1-based
    bench::MatrixFile queries;    // dim x numQueries (empty for `index`)
};

// One module call on the first `count` queries (taken from `queries`).
korvex::CallResult callModule(const korvex::Module& module, const Workload& w, const double* queries, int32_t count,
                              double mode, int32_t outputs) {
    const korvex::MatrixView in[] = {{w.points.rows, w.points.cols, w.points.data.data()},
                                     {w.simplices.rows, w.simplices.cols, w.simplices.data.data()},
                                     {w.points.rows, count, queries},
                                     {1, 1, &mode}};
    korvex::CallResult r = module.call(in, outputs);
    if (!r.ok()) throw std::runtime_error("module call failed: " + *r.error);
    return r;
}

std::string warningsJson(const std::vector<korvex::Warning>& warnings) {
    std::string s = "[";
    for (size_t i = 0; i < warnings.size(); ++i)
        s += (i ? ", " : "") + bench::jsonQuote(warnings[i].text + " (x" + std::to_string(warnings[i].count) + ")");
    return s + "]";
}

// The process's peak resident set so far. VmHWM belongs to this program's
// address space; getrusage's maxrss would carry over the peak of the process
// that started it (exec keeps it), which hides what a call adds.
int64_t peakRssBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // in kB
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// The mesh as the module takes it, borrowed from the workload.
halbrin::MeshMatrices meshOf(const Workload& w) {
    return {{w.points.rows, w.points.cols, w.points.data.data()},
            {w.simplices.rows, w.simplices.cols, w.simplices.data.data()}};
}

// One search of the first `count` queries, as the front ends run it.
halbrin::Answers runLocate(const korvex::Module& module, const Workload& w, int32_t count,
                           const halbrin::SearchOptions& options) {
    halbrin::Answers a = halbrin::search(module, meshOf(w), {w.points.rows, count, w.queries.data.data()}, options);
    if (!a.ok()) throw std::runtime_error("module call failed: " + *a.error);
    return a;
}

// Median seconds of work(). Each sample repeats it until it lasts about
// 50 ms, so that small tables are not lost in the clock's resolution.
template <class Work>
double medianSeconds(Work&& work, int reps) {
    auto start = std::chrono::steady_clock::now();
    work();
    const double once = bench::secondsSince(start);
    const int inner = once > 0.05 ? 1 : static_cast<int>(0.05 / std::max(once, 1e-7)) + 1;
    std::vector<double> samples;
    for (int r = 0; r < reps; ++r) {
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < inner; ++i) work();
        samples.push_back(bench::secondsSince(start) / inner);
    }
    return bench::median(samples);
}

// Median seconds of a call with no queries, which still builds the index.
double indexSeconds(const korvex::Module& module, const Workload& w, int reps) {
    return medianSeconds([&] { callModule(module, w, nullptr, 0, 2, 1); }, reps);
}

// Median seconds of preparing the mesh for the exact search.
double prepareSeconds(const Workload& w, int reps) {
    return medianSeconds([&] { halbrin::prepare(meshOf(w)); }, reps);
}

int commandLocate(const korvex::Module& module, const Workload& w, const bench::Options& opt) {
    const double mode = opt.number("mode", 0, 0, 2);
    const auto outputs = static_cast<int32_t>(opt.number("outputs", mode == 2 ? 1 : 2, 0, 2));
    const std::string order = opt.text("order", "input");
    if (order != "input" && order != "spatial")
        throw std::invalid_argument("option --order: bad value '" + order + "'");
    const double budget = opt.number("budget", 1.0, 0.0, 1e6);
    const int reps = static_cast<int>(opt.number("reps", 5, 1, 1000));
    halbrin::SearchOptions options{static_cast<halbrin::SearchMode>(static_cast<int32_t>(mode)), outputs == 2,
                                   order == "spatial" ? halbrin::QueryOrder::spatial : halbrin::QueryOrder::input,
                                   opt.number("complete", 0, 0, 1) != 0};
    options.jobs = static_cast<int32_t>(opt.number("jobs", 1, 0, 4096));
    halbrin::Answers last;
    auto run = [&](int64_t count) {
        last = halbrin::Answers{};  // release the previous pass's answers first
        last = runLocate(module, w, static_cast<int32_t>(count), options);
    };
    // Every call builds the index (the exact search: prepares the mesh) once,
    // whatever its queries. The prefix rule leaves that fixed cost out, and
    // when only a prefix was timed the figure counts it once per full query
    // set, as one call over all of them would.
    const double indexNs = (options.exact ? prepareSeconds(w, 3) : indexSeconds(module, w, 3)) * 1e9;
    bench::Timing t = bench::measure(run, w.queries.cols, budget, reps, indexNs * 1e-9);
    const double timedNs = t.nsPerQuery;
    if (t.count < w.queries.cols) {
        const auto count = static_cast<double>(t.count), total = static_cast<double>(w.queries.cols);
        t.nsPerQuery = (timedNs * count - indexNs) / count + indexNs / total;
    }
    const korvex::Accounting accounting = last.accounting;
    const std::string warnings = warningsJson(last.warnings);
    int64_t missed = 0;
    for (double v : last.index) missed += std::isnan(v) ? 1 : 0;
    if (opt.has("out"))
        bench::writeMatrixFile(opt.text("out", ""), 1, static_cast<int32_t>(last.index.size()), last.index);
    if (opt.has("out-coords") && mode == 0)
        bench::writeMatrixFile(opt.text("out-coords", ""), w.points.rows + 1, static_cast<int32_t>(last.index.size()),
                               last.second);
    std::printf(
        "{\"command\": \"locate\", \"mode\": %d, \"order\": \"%s\", %s, "
        "\"ns_per_query_timed\": %.3f, \"index_ns\": %.0f, \"missed\": %lld, "
        "\"arrays_created\": %lld, \"peak_bytes\": %lld, \"rss_peak_bytes\": %lld, \"warnings\": %s}\n",
        static_cast<int>(mode), order.c_str(), bench::timingJson(t).c_str(), timedNs, indexNs,
        static_cast<long long>(missed), static_cast<long long>(accounting.arraysCreated),
        static_cast<long long>(accounting.peakBytes), static_cast<long long>(peakRssBytes()), warnings.c_str());
    return 0;
}

int commandIndex(const korvex::Module& module, const Workload& w, const bench::Options& opt) {
    const double perCall = indexSeconds(module, w, static_cast<int>(opt.number("reps", 7, 1, 1000)));
    std::printf(
        "{\"command\": \"index\", \"simplices\": %d, \"seconds_per_call\": %.9f, "
        "\"ns_per_simplex\": %.4f}\n",
        w.simplices.rows, perCall, perCall * 1e9 / std::max(w.simplices.rows, 1));
    return 0;
}

int commandPrepare(const Workload& w, const bench::Options& opt) {
    const double seconds = prepareSeconds(w, static_cast<int>(opt.number("reps", 7, 1, 1000)));
    const std::shared_ptr<const halbrin::PreparedMesh> prepared = halbrin::prepare(meshOf(w));
    if (!prepared) throw std::invalid_argument("the simplices need one column more than the points have rows");
    const halbrin::PreparedBytes bytes = halbrin::preparedBytes(*prepared);
    std::printf(
        "{\"command\": \"prepare\", \"simplices\": %d, \"seconds\": %.9f, \"ns_per_simplex\": %.4f, "
        "\"mesh_bytes\": %zu, \"index_bytes\": %zu}\n",
        w.simplices.rows, seconds, seconds * 1e9 / std::max(w.simplices.rows, 1), bytes.mesh, bytes.index);
    return 0;
}

int commandPeak(const korvex::Module& module, const Workload& w, const bench::Options& opt) {
    const double mode = opt.number("mode", 0, 0, 2);
    const int64_t before = peakRssBytes();
    const auto start = std::chrono::steady_clock::now();
    korvex::CallResult r = callModule(module, w, w.queries.data.data(), w.queries.cols, mode, 2);
    const double seconds = bench::secondsSince(start);
    const int64_t after = peakRssBytes();
    std::printf(
        "{\"command\": \"peak\", \"mode\": %d, \"queries\": %d, \"seconds\": %.6f, "
        "\"peak_bytes\": %lld, \"rss_before_bytes\": %lld, \"rss_delta_bytes\": %lld, "
        "\"arrays_created\": %lld, \"blocks_created\": %lld}\n",
        static_cast<int>(mode), w.queries.cols, seconds, static_cast<long long>(r.accounting.peakBytes),
        static_cast<long long>(before), static_cast<long long>(after - before),
        static_cast<long long>(r.accounting.arraysCreated), static_cast<long long>(r.accounting.blocksCreated));
    return 0;
}

int run(int argc, char** argv) {
    const bench::Options opt(argc, argv,
                             {"mode", "outputs", "order", "complete", "jobs", "budget", "reps", "out", "out-coords"});
    const auto& p = opt.positional;
    const bool withQueries = !p.empty() && p[0] != "index" && p[0] != "prepare";
    if (p.empty() || p.size() != (withQueries ? 5u : 4u))
        throw std::invalid_argument(
            "usage: halbrin_time locate|peak MODULE POINTS SIMPLICES QUERIES [options] | "
            "halbrin_time index|prepare MODULE POINTS SIMPLICES [--reps R]");
    Workload w;
    w.points = bench::readMatrixFile(p[2]);
    w.simplices = bench::readMatrixFile(p[3]);
    if (withQueries) w.queries = bench::readMatrixFile(p[4]);
    if (w.points.rows != 2 && w.points.rows != 3) throw std::invalid_argument(p[2] + ": points must have 2 or 3 rows");
    if (withQueries && w.queries.rows != w.points.rows)
        throw std::invalid_argument(p[4] + ": queries must have as many rows as the points");
    const korvex::Module module = korvex::Module::load(p[1]);
    if (p[0] == "locate") return commandLocate(module, w, opt);
    if (p[0] == "index") return commandIndex(module, w, opt);
    if (p[0] == "prepare") return commandPrepare(w, opt);
    if (p[0] == "peak") return commandPeak(module, w, opt);
    throw std::invalid_argument("unknown command '" + p[0] + "'");
}

}  // namespace

int main(int argc, char** argv) { return bench::runMain("halbrin_time", run, argc, argv); }
