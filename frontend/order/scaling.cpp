// scaling.cpp: the scale of scaling.h, and the copies and scale-back around it.
#include "order/scaling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace halbrin::order {
namespace {

// The window of scaling.h, as exponents (ilogb) of magnitudes.
constexpr int32_t kLowestExponent = -459;  // a nonzero difference squares to a normal double
int32_t highestExponent(int64_t axes) {    // a sum of axes squared differences stays finite
    const auto l = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(std::max<int64_t>(axes, 1) - 1)));
    return (1018 - l) / 2;
}

// The magnitudes' range, scanned without a branch per NaN: a NaN fails both
// comparisons.
void widen(std::span<const double> values, double& smallest, double& largest) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const double v : values) {
        const double a = std::fabs(v);
        if (a < inf && a > largest) largest = a;
        if (a > 0.0 && a < smallest) smallest = a;
    }
}

}  // namespace

CoordinateScale coordinateScale(int64_t axes, std::span<const double> points, std::span<const double> queries) {
    double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
    widen(points, smallest, largest);
    const double meshLargest = largest;
    widen(queries, smallest, largest);
    CoordinateScale scale;
    if (largest == 0.0) return scale;  // no finite nonzero coordinate
    scale.smallest = smallest;
    scale.largest = largest;
    const int32_t e = std::ilogb(smallest), E = std::ilogb(largest);
    const int32_t low = kLowestExponent - e, high = highestExponent(axes) - E;  // the k that keep e..E in the window
    if (low <= 0 && 0 <= high) return scale;
    if (low <= high) {
        scale.exponent = std::clamp(-std::ilogb(meshLargest > 0.0 ? meshLargest : largest), low, high);
        return scale;
    }
    // Too wide: only as far down as keeps the squares finite.
    scale.fits = false;
    scale.exponent = std::min(0, high);
    return scale;
}

std::vector<double> scaledCopy(std::span<const double> values, int32_t exponent) {
    std::vector<double> out(values.size());
    if (exponent >= std::numeric_limits<double>::min_exponent - 1 &&
        exponent < std::numeric_limits<double>::max_exponent) {
        const double factor = std::ldexp(1.0, exponent);  // a normal double: the product is exact
        std::transform(values.begin(), values.end(), out.begin(), [factor](double v) { return v * factor; });
    } else {
        std::transform(values.begin(), values.end(), out.begin(),
                       [exponent](double v) { return std::ldexp(v, exponent); });
    }
    return out;
}

int64_t scaleBack(std::span<double> squaredDistances, int32_t exponent) {
    if (exponent == 0) return 0;
    int64_t lost = 0;
    for (double& d : squaredDistances) {
        const double scaled = d;
        d = std::ldexp(scaled, -2 * exponent);
        if (std::isfinite(scaled) && std::ldexp(d, 2 * exponent) != scaled) ++lost;
    }
    return lost;
}

}  // namespace halbrin::order
