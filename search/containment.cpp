// containment.cpp: the barycentric containment test.
//
// The barycentric coordinates l of a query x in a simplex with vertices p_0..p_d
// solve the (d+1)-square system
//
//     [ 1   1  ...  1  ] [l_0]   [1]
//     [ p_0 p_1 ... p_d] [...] = [x]
//
// (the weights sum to 1 and weight the vertices to x). The host solves it with
// its "mldivide"; the simplex holds the query when no coordinate is below
// baryTol, a small negative tolerance, so that points on a face, or a rounding
// error outside it, count as inside (exact/tolerance.h). A NaN coordinate
// fails. Nothing else is judged: not the sum, not the conditioning of the
// system.
//
// Example: triangle (0,0) (1,0) (1,1) and the query (0.5, -1e-9) give the
// coordinates 0.5, 0.500000001, -1e-9; -1e-9 is above baryTol (about -4.47e-8
// in 2-D), so the triangle holds the query. At (0.5, -1e-7) it does not.
#include "search/containment.h"

#include "exact/tolerance.h"
#include "search/call_state.h"
#include "search/geometry.h"
#include "zel.h"

#include <cstddef>

namespace halbrin {

namespace {

// Writes the system of query q and simplex s into matrix (n by n) and rhs
// (n by 1), every element of both. Dim > 0 fixes the dimension at compile
// time, so that the 2-D and 3-D loops unroll; 0 reads it from callState.
template <int32_t Dim>
void fillSystem(double* matrix, double* rhs, int32_t q, int32_t s) {
    const int32_t dim = Dim > 0 ? Dim : callState.dim;
    const int32_t n = dim + 1;
    const double* query = callState.queries + static_cast<std::ptrdiff_t>(q) * dim;
    rhs[0] = 1.0;
    for (int32_t k = 0; k < dim; ++k) rhs[1 + k] = query[k];
    for (int32_t c = 0; c < n; ++c) {
        double* column = matrix + static_cast<std::ptrdiff_t>(c) * n;
        const int32_t v = vertexAt(s + static_cast<std::ptrdiff_t>(c) * callState.numSimplices);
        const double* vertex = callState.points + static_cast<std::ptrdiff_t>(v) * dim;
        column[0] = 1.0;
        for (int32_t k = 0; k < dim; ++k) column[1 + k] = vertex[k];
    }
}

}  // namespace

int32_t simplexContains(int32_t q, int32_t s, double* coordinates) {
    const int32_t dim = callState.dim;
    const int32_t n = dim + 1;
    HostArray* a = qvCreateDoubleMatrix(n, n, 0);
    HostArray* b = qvCreateDoubleMatrix(n, 1, 0);
    double* rhs = qvGetPr(b);
    double* matrix = qvGetPr(a);

    // Every element is written; the zeros of a new array are not relied on.
    switch (dim) {
    case 2:
        fillSystem<2>(matrix, rhs, q, s);
        break;
    case 3:
        fillSystem<3>(matrix, rhs, q, s);
        break;
    default:
        fillSystem<0>(matrix, rhs, q, s);
        break;
    }

    HostArray* solution = nullptr;
    HostArray* inputs[2] = {a, b};
    zelCallKORVEX(1, &solution, 2, inputs, "mldivide");
    qvDestroyArray(a);
    qvDestroyArray(b);

    const double* lambda = qvGetPr(solution);
    const int32_t inside = exact::coordinatesAccepted(lambda, n, callState.baryTol) ? 1 : 0;
    if (inside != 0 && coordinates != nullptr) {
        for (int32_t j = 0; j < n; ++j) coordinates[j] = lambda[j];
    }
    qvDestroyArray(solution);
    return inside;
}

}  // namespace halbrin
