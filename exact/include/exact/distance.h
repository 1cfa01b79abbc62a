// distance.h: the squared distance by which every search compares vertices.
//
// The module's walk and the exact search's grid and tree must agree on
// which of two vertices is nearer to the bit, so both measure with this one
// sum: the squares of the coordinate differences, added in coordinate order
// into a double that starts at 0.0. No root is taken; with dim 0 it is 0.0.
//
// Example: a = (0.5, 0.5), b = (1, 0): (0.5-1)^2 + (0.5-0)^2 = 0.5.
#ifndef HALBRIN_EXACT_DISTANCE_H
#define HALBRIN_EXACT_DISTANCE_H

#include <cstdint>

namespace halbrin::exact {

// Squared Euclidean distance between the dim coordinates at a and at b.
inline double squaredDistance(const double* a, const double* b, int32_t dim) {
    double sum = 0.0;
    for (int32_t k = 0; k < dim; ++k) {
        const double diff = a[k] - b[k];
        sum += diff * diff;
    }
    return sum;
}

}  // namespace halbrin::exact

#endif
