// ring_fan.cpp: the cost of a missed query on a fan, per query.
//
// An N-gon triangulated from its vertex 1, the hub, as the triangles (1, i,
// i+1): the hub has N-1 neighbours. A query just outside the polygon next to
// the hub ends its descent on the hub, misses every triangle around it, and
// the ring offers all N-1 neighbours (two containment tests each) before it
// gives up. The ring step's order of neighbours once cost N^2 distances per
// such query; it now costs N log N.
//
//   ring_fan [MODULE] [N ...]     defaults: the built halbrin, N = 32000 64000
//
// For each N: the seconds of one call with the query (mode 2), less those of
// the same call without queries (the index and the blocks), best of three.
#include "korvex/embed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

double secondsOf(const korvex::Module& module, const std::vector<korvex::MatrixView>& inputs) {
    double best = 1e300;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        const korvex::CallResult r = module.call(inputs, 1);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok()) {
            std::fprintf(stderr, "ring_fan: %s\n", r.error->c_str());
            std::exit(1);
        }
        best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = HALBRIN_MODULE_PATH;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (*end == '\0' && n >= 3 && n <= 10000000)
            sizes.push_back(static_cast<int>(n));
        else if (i == 1)
            path = argv[i];
        else {
            std::fprintf(stderr, "ring_fan: %s: not a fan size (3 to 10000000)\n", argv[i]);
            return 2;
        }
    }
    if (sizes.empty()) sizes = {32000, 64000};
    const korvex::Module module = korvex::Module::load(path);
    std::printf("%8s %14s\n", "N", "s per query");
    for (const int n : sizes) {
        std::vector<double> points(2 * static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double angle = 2.0 * std::numbers::pi * i / n;
            points[2 * static_cast<size_t>(i)] = std::cos(angle);
            points[2 * static_cast<size_t>(i) + 1] = std::sin(angle);
        }
        const size_t m = static_cast<size_t>(n) - 2;
        std::vector<double> simplices(3 * m);
        for (size_t i = 0; i < m; ++i) {
            simplices[i] = 1;
            simplices[i + m] = static_cast<double>(i) + 2;
            simplices[i + 2 * m] = static_cast<double>(i) + 3;
        }
        const double query[] = {1.001, 0.0};
        const double mode = 2;
        const std::vector<korvex::MatrixView> with = {
            {2, n, points.data()}, {static_cast<int32_t>(m), 3, simplices.data()}, {2, 1, query}, {1, 1, &mode}};
        std::vector<korvex::MatrixView> without = with;
        without[2] = {2, 0, query};
        const double perQuery = secondsOf(module, with) - secondsOf(module, without);
        std::printf("%8d %14.6f\n", n, perQuery);
    }
    return 0;
}
