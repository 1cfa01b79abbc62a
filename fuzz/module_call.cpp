// module_call.cpp: fuzz target for one whole call of the halbrin module, made
// through the embedding API on the real module file, loaded once.
//
// The input decodes into a call: 0 to 6 inputs and 0 to 3 outputs; the
// matrices either of free shapes (up to 7 by 7) or shaped as a mesh call is
// (X dim by numPoints, TRIANGLE numSimplices by dim+1, XI dim by numQueries,
// a mode) so that the search itself runs; values from a palette of awkward
// doubles (NaN, both infinities, huge, subnormal, -0, vertex numbers that are
// negative, fractional, out of range or beyond 32 bits) or raw bit patterns.
// Some inputs also switch on, for that one call, a host operation that fails,
// a low host memory limit, or the host's guarded debug memory.
//
// What must hold after every call, whatever its outcome:
// - an error hands out no output;
// - a successful call leaves the host nothing to reclaim (the module released
//   its temporaries); its outputs have the shapes of its mode; every answer is
//   NaN or a simplex (vertex) number in range, never NaN in mode 1; mode 0
//   coordinates are NaN exactly for the queries not found; no squared
//   distance is negative;
// - once the result is dropped, no array and no block is live in the host.
#include "bytes.h"
#include "fuzz_target.h"
#include "values.h"

#include <korvex/embed.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using halbrin_fuzz::ByteReader;
using halbrin_fuzz::element;
using halbrin_fuzz::HostSettings;
using halbrin_fuzz::vertexNumber;

constexpr int32_t kMaxInputs = 6;
constexpr int32_t kMaxOutputs = 3;
constexpr int32_t kMaxFreeSide = 7;

struct Input {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> data;  // rows*cols, column-major

    korvex::MatrixView view() const { return {rows, cols, data.data()}; }
};

Input matrix(int32_t rows, int32_t cols) {
    Input m;
    m.rows = rows;
    m.cols = cols;
    m.data.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return m;
}

// The mode argument: usually 1 by 1 holding 0, 1 or 2; sometimes any shape and value.
Input modeArgument(ByteReader& in) {
    const uint8_t kind = in.byte();
    if (kind % 4 != 0) {
        Input m = matrix(1, 1);
        m.data[0] = static_cast<double>(in.below(3));
        return m;
    }
    Input m = matrix(static_cast<int32_t>(in.below(3)), static_cast<int32_t>(in.below(3)));
    for (double& v : m.data) v = element(in, 3);
    return m;
}

struct Call {
    std::vector<Input> inputs;
    int32_t numOutputs = 0;
    int32_t numPoints = 0;  // of the mesh-shaped plan; bounds mode 1 answers
    int32_t numSimplices = 0;
    int32_t numQueries = 0;
};

// Shapes as a mesh call has them, values mostly sensible, then a perturbation:
// the call may lose or gain inputs.
Call meshShapedCall(ByteReader& in) {
    Call call;
    const int32_t dim = static_cast<int32_t>(in.below(4));
    call.numPoints = static_cast<int32_t>(in.below(10));
    call.numSimplices = static_cast<int32_t>(in.below(9));
    call.numQueries = static_cast<int32_t>(in.below(7));
    Input x = matrix(dim, call.numPoints);
    for (double& v : x.data)
        v = in.byte() % 8 == 0 ? element(in, call.numPoints) : static_cast<double>(in.below(17)) / 4.0;
    Input t = matrix(call.numSimplices, dim + 1);
    for (double& v : t.data) v = vertexNumber(in, call.numPoints);
    Input xi = matrix(dim, call.numQueries);
    for (double& v : xi.data)
        v = in.byte() % 8 == 0 ? element(in, call.numPoints) : static_cast<double>(in.below(17)) / 4.0;
    call.inputs = {x, t, xi, modeArgument(in)};
    const uint8_t count = in.byte();
    if (count % 8 == 0)
        call.inputs.resize(in.below(kMaxInputs + 1));
    else if (count % 8 == 1)
        call.inputs.push_back(modeArgument(in));
    return call;
}

Call freeCall(ByteReader& in) {
    Call call;
    const int32_t numInputs = static_cast<int32_t>(in.below(kMaxInputs + 1));
    for (int32_t k = 0; k < numInputs; ++k) {
        Input m =
            matrix(static_cast<int32_t>(in.below(kMaxFreeSide + 1)), static_cast<int32_t>(in.below(kMaxFreeSide + 1)));
        for (double& v : m.data) v = element(in, kMaxFreeSide);
        call.inputs.push_back(std::move(m));
    }
    return call;
}

// The mode a double selects: truncated toward zero to 64 bits, low 32 bits kept;
// NaN, an infinity or a magnitude of 2^63 or more selects 0.
int32_t searchMode(double m) {
    if (!(std::fabs(m) < 9223372036854775808.0)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(m))));
}

// What the module may put in its first output: NaN or a whole number 1..limit.
bool validNumber(double v, int32_t limit) {
    return std::isnan(v) || (v >= 1.0 && v <= static_cast<double>(limit) && v == std::floor(v));
}

// Invariants of a successful call of a mesh-shaped plan with four inputs.
void checkAnswer(const Call& call, const korvex::CallResult& result) {
    HALBRIN_FUZZ_CHECK(!result.outputs.empty() && result.outputs[0].has_value(),
                       "a successful call set its first output");
    const korvex::Matrix& first = *result.outputs[0];
    if (call.numSimplices == 0) {
        HALBRIN_FUZZ_CHECK(first.rows() == 0 && first.cols() == 0,
                           "an empty simplex table gives a 0-by-0 first output");
        return;
    }
    HALBRIN_FUZZ_CHECK(first.rows() == call.numQueries && first.cols() == 1 && !first.sparse(),
                       "the first output is numQueries by 1");
    const int32_t mode = searchMode(call.inputs[3].data[0]);
    const int32_t limit = mode == 1 ? call.numPoints : call.numSimplices;
    for (int32_t q = 0; q < call.numQueries; ++q) {
        const double answer = first.data()[q];
        HALBRIN_FUZZ_CHECK(validNumber(answer, limit), "every answer is NaN or a simplex/vertex number in range");
        HALBRIN_FUZZ_CHECK(mode != 1 || !std::isnan(answer), "mode 1 names a vertex for every query");
    }
    if (result.outputs.size() < 2 || !result.outputs[1]) return;
    const korvex::Matrix& second = *result.outputs[1];
    const int32_t dim = call.inputs[0].rows;
    if (mode == 0) {
        HALBRIN_FUZZ_CHECK(second.rows() == dim + 1 && second.cols() == call.numQueries,
                           "the coordinates are dim+1 by numQueries");
        // A query found has coordinates that passed the test; one not found has NaN.
        for (int32_t q = 0; q < call.numQueries; ++q) {
            const bool found = !std::isnan(first.data()[q]);
            for (int32_t c = 0; c <= dim; ++c) {
                const double v =
                    second.data()[static_cast<size_t>(q) * static_cast<size_t>(dim + 1) + static_cast<size_t>(c)];
                HALBRIN_FUZZ_CHECK(found != std::isnan(v), "coordinates are NaN exactly for the queries not found");
            }
        }
    } else if (mode == 1) {
        HALBRIN_FUZZ_CHECK(second.rows() == call.numQueries && second.cols() == 1, "the distances are numQueries by 1");
        for (int32_t q = 0; q < call.numQueries; ++q)
            HALBRIN_FUZZ_CHECK(!(second.data()[q] < 0.0), "a squared distance is not negative");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halbrin_fuzz::halbrinModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const bool meshShaped = in.byte() % 4 != 0;
    Call call = meshShaped ? meshShapedCall(in) : freeCall(in);
    call.numOutputs = static_cast<int32_t>(in.below(kMaxOutputs + 1));
    {
        std::vector<korvex::MatrixView> views;
        for (const Input& m : call.inputs) views.push_back(m.view());
        std::optional<korvex::CallResult> result;
        {
            HostSettings settings(in);
            result = halbrin_fuzz::halbrinModule().call(views, call.numOutputs);
        }
        if (!result->ok()) {
            HALBRIN_FUZZ_CHECK(result->outputs.empty(), "an error hands out no output");
        } else {
            HALBRIN_FUZZ_CHECK(result->accounting.reclaimedArrays == 0 && result->accounting.reclaimedBlocks == 0,
                               "a successful call leaves the host nothing to reclaim");
            if (meshShaped && call.inputs.size() == 4 && call.numOutputs <= 2) checkAnswer(call, *result);
        }
    }
    HALBRIN_FUZZ_CHECK(korvex::liveArrays() == 0, "no array is live after the call");
    HALBRIN_FUZZ_CHECK(korvex::liveBlocks() == 0, "no block is live after the call");
    return 0;
}
