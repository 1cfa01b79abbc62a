// mldivide.cpp: the built-in "mldivide": x = A \ b for a square A.
//
// mldivide(A, b) solves A*x = b by LU factorisation with partial pivoting in
// double precision (lu.h), one solve per column of b. A must be n by n and b
// must have n rows; x is n by the columns of b. Example: A = [2 0; 0 4],
// b = [2; 2] gives x = [1; 0.5].
//
// A matrix with an exactly zero pivot still returns the IEEE result and adds
// the warning "mldivide: matrix is singular to working precision"; one whose
// reciprocal condition estimate is below eps adds "mldivide: matrix is close
// to singular or badly scaled; results may be inaccurate". The texts carry no
// number, so a module that solves many such systems gets one warning entry
// with a count.
#include "builtins.h"
#include "lu.h"

#include <cinttypes>
#include <cstring>
#include <limits>

namespace zelhost {

void runMldivide(const BuiltinCall& call) {
    checkCounts(call, 2, "(A, b)");
    const HostArray* a = fullInput(call, 0, "A");
    const HostArray* b = fullInput(call, 1, "b");
    const int32_t n = a->rows;
    if (a->cols != n)
        fail("mldivide: A must be square, it is %" PRId32 " by %" PRId32, a->rows, a->cols);
    if (b->rows != n)
        fail("mldivide: A is %" PRId32 " by %" PRId32 " but b has %" PRId32
             " rows; they must match",
             n, n, b->rows);
    HostArray* x = newArray(call, ArrayKind::Dense, n, b->cols, 0);
    const int64_t count = elementCount(b);
    if (count > 0) std::memcpy(x->pr, b->pr, static_cast<size_t>(count) * sizeof(double));
    if (n > 0) {
        const lu::Outcome outcome = lu::solveSystem(n, a->pr, x->pr, b->cols);
        if (outcome.singular) qvi_warn("mldivide: matrix is singular to working precision");
        else if (outcome.rcond < std::numeric_limits<double>::epsilon())
            qvi_warn("mldivide: matrix is close to singular or badly scaled; results may be "
                     "inaccurate");
    }
    setResult(call, x);
}

}  // namespace zelhost
