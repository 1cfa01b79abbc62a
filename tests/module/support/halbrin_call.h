// halbrin_call.h: running the built halbrin module through the embedding API.
//
// callHalbrin loads the module once, runs one call and checks the host's
// accounting before it hands the result back: after a normal return only the
// outputs are live and the host reclaimed nothing; after an error no output is
// handed out and nothing of the call is live. A violation is a test failure
// that names the call.
#ifndef HALBRIN_TESTS_MODULE_SUPPORT_HALBRIN_CALL_H
#define HALBRIN_TESTS_MODULE_SUPPORT_HALBRIN_CALL_H

#include <korvex/embed_testing.h>
#include "korvex/embed.h"
#include "support/meshes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halbrin_test {

// Path of the module file under test.
const std::string& modulePath();

// Runs halbrin on inputs (any number of them) and checks the accounting.
korvex::CallResult callHalbrin(const std::vector<Dense>& inputs, int32_t numOutputs);

// halbrin(mesh.points, mesh.simplices, queries, mode) with numOutputs outputs.
korvex::CallResult locate(const Mesh& mesh, const Dense& queries, double mode, int32_t numOutputs);

// The doubles of output slot `slot`; fails the test when the slot is unset.
std::vector<double> outputValues(const korvex::CallResult& result, size_t slot);

// Number of containment tests a successful call made, given the operations of a
// call of the same mesh and mode without queries (fixed) and of one containment
// test (perTest).
int64_t testsMade(const korvex::CallResult& result, int64_t fixed, int64_t perTest);

// True when both hold the same doubles, NaN matching NaN (bit patterns aside).
bool sameDoubles(const std::vector<double>& a, const std::vector<double>& b);
// Expects two results to agree: error, warnings, and every output slot's shape
// and values.
void expectSameResult(const korvex::CallResult& actual, const korvex::CallResult& expected);

// Restores "no injected failure" when it goes out of scope.
class FailingOperation {
public:
    explicit FailingOperation(int64_t n) { korvex::setFailingOperation(n); }
    ~FailingOperation() { korvex::setFailingOperation(0); }
    FailingOperation(const FailingOperation&) = delete;
    FailingOperation& operator=(const FailingOperation&) = delete;
};

}  // namespace halbrin_test

#endif
