// throws: a module that lets a C++ exception escape its entry point, which a
// module must never do; the host must turn it into an error, not a crash.
#include "zel.h"

#include <stdexcept>

extern "C" ZEL_MODULE_EXPORT void zelFunction(int32_t numOutputs, HostArray* outputs[], int32_t numInputs,
                                              const HostArray* inputs[]) {
    (void)numOutputs;
    (void)numInputs;
    (void)inputs;
    outputs[0] = qvCreateDoubleMatrix(2, 2, 0);
    throw std::runtime_error("throws: escaping on purpose");
}
