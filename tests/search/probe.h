// probe.h: running the search kernels through the probe module (probe.cpp).
#ifndef HALBRIN_TESTS_SEARCH_PROBE_H
#define HALBRIN_TESTS_SEARCH_PROBE_H

#include "support/meshes.h"

#include "korvex/embed.h"

#include <cstdint>
#include <vector>

namespace search_test {

using halbrin_test::Dense;
using halbrin_test::Mesh;

// One probe call on the mesh and queries with the request given; the call must
// succeed and leave nothing of its own live.
korvex::CallResult probe(const Mesh& mesh, const Dense& queries, const std::vector<double>& request,
                         int32_t numOutputs);

// The doubles of output slot `slot`.
std::vector<double> values(const korvex::CallResult& result, size_t slot);

// What the ring offered for each query around its centre (1-based numbers).
std::vector<std::vector<int32_t>> ringOrder(const Mesh& mesh, const Dense& queries,
                                            const std::vector<int32_t>& centres);

}  // namespace search_test

#endif
