// probe_call.cpp: loading the probe module and calling it.
#include <korvex/embed_testing.h>
#include "probe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace search_test {

namespace {

// Loaded once; every array and block of these calls gets guard bytes, so that
// a kernel writing past a block it was given is a host error.
const korvex::Module& probeModule() {
    // The initialiser runs on the first call only, and switches the guard bytes on before the
    // module is loaded.
    static const korvex::Module module = [] {
        korvex::setDebugMemory(true);
        return korvex::Module::load(HALBRIN_SEARCH_PROBE_PATH);
    }();
    return module;
}

}  // namespace

korvex::CallResult probe(const Mesh& mesh, const Dense& queries, const std::vector<double>& request,
                         int32_t numOutputs) {
    // req is a named local because the view taken of it must stay valid during the call.
    const Dense req{1, static_cast<int32_t>(request.size()), request};
    const korvex::MatrixView inputs[] = {mesh.points.view(), mesh.simplices.view(), queries.view(), req.view()};
    korvex::CallResult r = probeModule().call(inputs, numOutputs);
    // EXPECT, not ASSERT, which cannot be used in a function returning a value; a failed call is
    // recorded and its result still returned.
    EXPECT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(r.accounting.reclaimedArrays, 0) << "the kernels left arrays to the host";
    EXPECT_EQ(r.accounting.reclaimedBlocks, 0) << "the kernels left blocks to the host";
    return r;
}

std::vector<double> values(const korvex::CallResult& result, size_t slot) {
    if (slot >= result.outputs.size() || !result.outputs[slot]) {
        ADD_FAILURE() << "output " << slot << " is not set";
        return {};
    }
    const std::span<const double> v = result.outputs[slot]->values();
    return {v.begin(), v.end()};
}

std::vector<std::vector<int32_t>> ringOrder(const Mesh& mesh, const Dense& queries,
                                            const std::vector<int32_t>& centres) {
    // Request 2 takes one centre per query, so centres must be as long as queries has columns, or
    // the probe raises an error.
    std::vector<double> request{2};
    for (const int32_t c : centres) request.push_back(c);
    const korvex::CallResult r = probe(mesh, queries, request, 1);
    const std::vector<double> offered = values(r, 0);
    std::vector<std::vector<int32_t>> order(centres.size());
    const size_t n = static_cast<size_t>(mesh.numPoints());
    // Column q starts at q * n and its list ends at the first NaN: with n = 4, the column 4, 3, 2,
    // NaN gives {4, 3, 2}. After a failed call offered is empty, the size check stops the loop at
    // once and every list stays empty.
    for (size_t q = 0; q < order.size() && (q + 1) * n <= offered.size(); ++q)
        for (size_t i = 0; i < n && !std::isnan(offered[q * n + i]); ++i)
            order[q].push_back(static_cast<int32_t>(offered[q * n + i]));
    return order;
}

}  // namespace search_test
