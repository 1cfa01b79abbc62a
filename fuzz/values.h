// values.h: what the targets that call the module share: the module file,
// loaded once, and what they draw from the input: the elements of their
// matrices (a palette of awkward doubles among ordinary ones), vertex
// numbers, and host switches that hold for one call.
#ifndef HALBRIN_FUZZ_VALUES_H
#define HALBRIN_FUZZ_VALUES_H

#include "bytes.h"

#include <korvex/embed.h>
#include <korvex/embed_testing.h>

#include <cstdint>
#include <limits>

#ifndef HALBRIN_MODULE_PATH
#error "HALBRIN_MODULE_PATH: the halbrin module file"
#endif

namespace halbrin_fuzz {

// The real module file, loaded at the first use (LLVMFuzzerInitialize).
inline const korvex::Module& halbrinModule() {
    static const korvex::Module module = korvex::Module::load(HALBRIN_MODULE_PATH);
    return module;
}

inline constexpr double kAwkward[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    0.0,
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    1e300,
    -1e300,
    0.5,
    -0.5,
    0.99,
    1.9,
    -1.0,
    2147483647.0,
    2147483648.0,
    4294967296.0,
    4294967297.0,
    9223372036854775808.0,  // 2^63
    -9223372036854775808.0,
};
inline constexpr uint32_t kAwkwardCount = sizeof kAwkward / sizeof kAwkward[0];

// One element: a coordinate near the origin, a vertex number around the range
// 1..vertexRange, an awkward value, or raw bits.
inline double element(ByteReader& in, int32_t vertexRange) {
    const uint8_t kind = in.byte();
    switch (kind % 8) {
    case 0:
    case 1:
        return 1.0 + static_cast<double>(in.below(static_cast<uint32_t>(vertexRange) + 1u));
    case 2:
        return kAwkward[in.below(kAwkwardCount)];
    case 3:
        return in.rawDouble();
    default:
        return static_cast<double>(static_cast<int8_t>(in.byte())) / 16.0;
    }
}

// A vertex number: mostly valid, else anything element() gives.
inline double vertexNumber(ByteReader& in, int32_t numPoints) {
    const uint8_t kind = in.byte();
    if (kind % 4 != 0 && numPoints > 0) return 1.0 + static_cast<double>(in.below(static_cast<uint32_t>(numPoints)));
    return element(in, numPoints);
}

// Host switches for one call, restored when it ends: sometimes a failing
// host operation, a low host memory limit, or guarded debug memory.
class HostSettings {
public:
    explicit HostSettings(ByteReader& in) {
        const uint8_t faults = in.byte();
        if (faults % 4 == 0) korvex::setFailingOperation(1 + in.below(64));
        const uint8_t memory = in.byte();
        if (memory % 8 == 0) korvex::setMemoryLimit(64 + 64 * static_cast<int64_t>(in.byte()));
        if (memory % 8 == 1) korvex::setDebugMemory(true);
    }
    ~HostSettings() {
        korvex::setFailingOperation(0);
        korvex::setMemoryLimit(korvex::defaultMemoryLimit());
        korvex::setDebugMemory(false);
    }
    HostSettings(const HostSettings&) = delete;
    HostSettings& operator=(const HostSettings&) = delete;
};

}  // namespace halbrin_fuzz

#endif
