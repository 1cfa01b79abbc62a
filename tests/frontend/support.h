// support.h: what the tests of the complete passes share: the module tests'
// meshes seen as the library takes them, a module call that returns its
// answers as plain vectors, and brute-force answers to compare with.
//
// The brute force for locate asks the host's own "mldivide" (through the
// embedding API) for every simplex in turn, so it applies exactly the rule the
// module applies, and its coordinates are the ones the module would report.
#ifndef HALBRIN_TESTS_COMPLETE_SUPPORT_H
#define HALBRIN_TESTS_COMPLETE_SUPPORT_H

#include "engine/mesh_view.h"
#include "face/search.h"
#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace halbrin_test {

inline halbrin::engine::MeshView viewOf(const Mesh& m) {
    return {m.dim, m.numPoints(), m.points.data.data(), m.numSimplices(), m.simplices.data.data()};
}
inline halbrin::engine::QueryView viewOf(const Dense& queries) { return {queries.cols, queries.data.data()}; }

// The module's answers to one call: index (one per query), and the second
// output (coordinates in mode 0, squared distances in mode 1; empty in mode 2).
struct Answers {
    std::vector<double> index;
    std::vector<double> second;
};
Answers moduleAnswers(const Mesh& mesh, const Dense& queries, double mode);

// The lowest-numbered simplex that the host's mldivide and the module's
// tolerance accept for query q, or -1; lambda receives its coordinates.
int32_t lowestHolding(const Mesh& mesh, const Dense& queries, int32_t q, std::vector<double>& lambda);

// The vertex named by some simplex nearest to query q, the lowest-numbered
// among equals, and its squared distance (summed in coordinate order).
struct NearestVertex {
    int32_t vertex = -1;
    double squaredDistance = 0.0;
};
NearestVertex bruteNearest(const Mesh& mesh, const Dense& queries, int32_t q);

// A copy of mesh with the simplices for which keep(s) is false left out.
template <typename Keep>
Mesh keepSimplices(const Mesh& mesh, Keep&& keep) {
    Mesh out = mesh;
    std::vector<int32_t> kept;
    for (int32_t s = 0; s < mesh.numSimplices(); ++s)
        if (keep(s)) kept.push_back(s);
    out.simplices = zeros(static_cast<int32_t>(kept.size()), mesh.dim + 1);
    for (size_t r = 0; r < kept.size(); ++r)
        for (int32_t c = 0; c <= mesh.dim; ++c)
            out.simplices.data[sz(c) * kept.size() + r] = mesh.simplices.at(kept[r], c);
    return out;
}

// The module file under test, loaded once.
const korvex::Module& builtModule();
// halbrin::search of queries in mesh, on that module.
halbrin::Answers search(const Mesh& mesh, const Dense& queries, const halbrin::SearchOptions& options);
// Whether a and b hold the same doubles, bit for bit.
bool sameBits(std::span<const double> a, std::span<const double> b);
inline bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
// The search mode as the messages of the tests name it.
inline const char* nameOf(halbrin::SearchMode mode) {
    return mode == halbrin::SearchMode::locate    ? "locate"
           : mode == halbrin::SearchMode::nearest ? "nearest"
                                                  : "simplex";
}

// The centroid of simplex s of mesh.
std::vector<double> centroid(const Mesh& mesh, int32_t s);

}  // namespace halbrin_test

#endif
