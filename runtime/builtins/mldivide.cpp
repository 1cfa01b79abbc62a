// mldivide.cpp: the built-in "mldivide": x = A \ b for a square A.
//
// mldivide(A, b) solves A*x = b by LU factorisation with partial pivoting in
// double precision (exact/lu.h), one solve per column of b. A must be n by n and b
// must have n rows; x is n by the columns of b. Example: A = [2 0; 0 4],
// b = [2; 2] gives x = [1; 0.5].
//
// A matrix with an exactly zero pivot still returns the IEEE result and adds
// the warning "mldivide: matrix is singular to working precision"; one whose
// reciprocal condition estimate is below eps adds "mldivide: matrix is close
// to singular or badly scaled; results may be inaccurate". The texts carry no
// number, so a module that solves many such systems gets one warning entry
// with a count.
//
// A containment test's system (A of order 1 to 4, b one column, one output)
// takes a path of its own, checked before anything else: zelCallKORVEX
// counts the call-back and makes the result in one step, and solveSmallSystem
// solves into it with the fixed-size LU, with no exception frame and no
// lookups. It gives what the general path gives, bits,
// warnings and counted operations alike; anything else goes the general way.
#include "builtins.h"
#include "exact/lu.h"

#include <cinttypes>
#include <cstring>

namespace korvex::detail {

// The LU kernels keep their own namespace: they are shared beyond the host
// (exact/).
namespace lu = halbrin::exact::lu;

static_assert(kSmallSystemMax <= lu::kFixedMax, "the small path solves with the fixed-size LU");

namespace {

const char* const kSingularText = "mldivide: matrix is singular to working precision";
const char* const kIllConditionedText =
    "mldivide: matrix is close to singular or badly scaled; results may be inaccurate";

void warnAbout(lu::Condition condition) {
    if (condition == lu::Condition::Singular)
        qvi_warn(kSingularText);
    else if (condition == lu::Condition::IllConditioned)
        qvi_warn(kIllConditionedText);
}

}  // namespace

// One function with the four solves in it, so that the hot path makes no
// further call (flatten changes no arithmetic: the statements stay the same).
#if defined(__GNUC__)
__attribute__((flatten))
#endif
void solveSmallSystem(int32_t n, const double* a, const double* b, double* x) noexcept {
    const lu::Condition condition = lu::solveOne(n, a, b, x);
    if (condition != lu::Condition::Good) warnAbout(condition);
}

void runMldivide(const BuiltinCall& call) {
    checkCounts(call, 2, "(A, b)");
    const HostArray* a = fullInput(call, 0, "A");
    const HostArray* b = fullInput(call, 1, "b");
    const int32_t n = a->rows;
    if (a->cols != n) fail("mldivide: A must be square, it is %" PRId32 " by %" PRId32, a->rows, a->cols);
    if (b->rows != n)
        fail("mldivide: A is %" PRId32 " by %" PRId32 " but b has %" PRId32 " rows; they must match", n, n, b->rows);
    HostArray* x = newArray(call, ArrayKind::Dense, n, b->cols, 0);
    const int64_t count = elementCount(b);
    if (count > 0) std::memcpy(x->pr, b->pr, static_cast<size_t>(count) * sizeof(double));
    if (n > 0) warnAbout(lu::conditionOf(lu::solveSystem(n, a->pr, x->pr, b->cols)));
    setResult(call, x);
}

}  // namespace korvex::detail
