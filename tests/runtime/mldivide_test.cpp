// The built-in "mldivide" and the LU core behind it.
#include "test_support.h"

#include "exact/lu.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

namespace lu = halbrin::exact::lu;

using runtime_test::builtin;
using runtime_test::column;
using runtime_test::dataOf;
using runtime_test::HostBalance;
using runtime_test::Input;
using runtime_test::scalar;

// Both texts are compared whole, so rewording a warning in the host means changing it here too.
const char* const kSingular = "mldivide: matrix is singular to working precision";
const char* const kIllConditioned = "mldivide: matrix is close to singular or badly scaled; results may be inaccurate";

// Column-major n-by-n from rows written out as in a book.
Input square(int32_t n, std::vector<double> byRows) {
    std::vector<double> data;
    data.reserve(byRows.size());
    // Walking columns outside and rows inside turns the written rows into column-major data: {1,
    // 2, 3, 4} with n = 2 is stored as 1, 3, 2, 4. A list that is too short makes at() throw;
    // surplus values would go unread.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) data.push_back(byRows.at(static_cast<size_t>(i * n + j)));
    return Input{n, n, std::move(data)};
}

TEST(Mldivide, SolvesSystemsThatNeedRowExchanges) {
    HostBalance balance;
    struct Case {
        const char* name;
        Input a;
        Input b;
        std::vector<double> x;
    };
    // The right-hand sides and solutions are column-major as well. With two right-hand sides, {2,
    // 2, 4, 8} holds the columns (2, 2) and (4, 8), and dividing by the diagonal 2 and 4 gives (1,
    // 0.5) and (2, 2). The empty system has no elements to compare, but its result must still be 0
    // by 3.
    const Case cases[] = {
        {"zero in the first pivot position", square(2, {0, 1, 1, 1}), column({1, 2}), {1, 1}},
        {"largest entry last in every column", square(3, {1, 2, 3, 4, 5, 6, 7, 8, 10}), column({6, 15, 25}), {1, 1, 1}},
        {"a permutation matrix", square(3, {0, 0, 1, 1, 0, 0, 0, 1, 0}), column({3, 1, 2}), {1, 2, 3}},
        {"a 5-by-5 system on the general path",
         square(5, {0, 2, 0, 0, 1, 3, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 5, 0, 1, 0, 0, 0, 2}),
         column({3, 5, 8, 11, 3}),
         {1, 1, 2, 2, 1}},
        {"two right-hand sides", square(2, {2, 0, 0, 4}), Input{2, 2, {2, 2, 4, 8}}, {1, 0.5, 2, 2}},
        {"an empty system", Input{0, 0, {}}, Input{0, 3, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r = builtin("mldivide", {c.a, c.b});
        ASSERT_TRUE(r.ok()) << *r.error;
        ASSERT_TRUE(r.outputs[0].has_value());
        EXPECT_EQ(r.outputs[0]->rows(), c.a.rows);
        EXPECT_EQ(r.outputs[0]->cols(), c.b.cols);
        const std::vector<double> x = dataOf(*r.outputs[0]);
        ASSERT_EQ(x.size(), c.x.size());
        // The expected values are exact solutions, while elimination may round, hence a tolerance
        // instead of equality.
        for (size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], c.x[k], 1e-14) << k;
        EXPECT_TRUE(r.warnings.empty());
    }
}

TEST(Mldivide, SingularMatrixGivesTheIeeeResultAndOneWarning) {
    HostBalance balance;
    // Eliminating the first column leaves 0 as the second pivot and 1 on the right-hand side, so
    // back substitution divides 1 by 0. The call still succeeds: singularity is reported by a
    // warning, not an error.
    const korvex::CallResult r = builtin("mldivide", {square(2, {1, 1, 1, 1}), column({1, 2})});
    ASSERT_TRUE(r.ok()) << *r.error;
    const std::vector<double> x = dataOf(*r.outputs[0]);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_TRUE(!std::isfinite(x[0]) || !std::isfinite(x[1])) << x[0] << " " << x[1];
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].text, kSingular);
    EXPECT_EQ(r.warnings[0].count, 1);

    // With zeros on both sides the divisions are 0/0, so every element is NaN. Three zero pivots
    // still give one warning with this text.
    const korvex::CallResult zero = builtin("mldivide", {square(3, std::vector<double>(9, 0.0)), column({0, 0, 0})});
    ASSERT_TRUE(zero.ok());
    for (double v : dataOf(*zero.outputs[0])) EXPECT_TRUE(std::isnan(v));
    ASSERT_EQ(zero.warnings.size(), 1u);
    EXPECT_EQ(zero.warnings[0].text, kSingular);
}

TEST(Mldivide, IllConditionedMatrixWarns) {
    HostBalance balance;
    struct Case {
        const char* name;
        Input a;
        bool warns;
    };
    const double tiny = std::ldexp(1.0, -52);
    // What counts is the ratio of sizes, not the sizes. In the first matrix elimination leaves a
    // second pivot of 2^-52, and in the second the entries 1 and 1e-17 give a reciprocal condition
    // number of 1e-17. With 1e-300 all along the diagonal that number is 1, although the
    // determinant would underflow to zero, so no warning may appear.
    const Case cases[] = {
        {"nearly equal rows", square(2, {1, 1, 1, 1 + tiny}), true},
        {"a badly scaled diagonal", square(3, {1, 0, 0, 0, 1e-17, 0, 0, 0, 1}), true},
        {"a scaled but well conditioned diagonal", square(3, {1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300}), false},
        {"a containment system", square(3, {1, 1, 1, 0, 1, 0, 0, 0, 1}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r =
            builtin("mldivide", {c.a, Input{c.a.rows, 1, std::vector<double>(static_cast<size_t>(c.a.rows), 1.0)}});
        ASSERT_TRUE(r.ok()) << *r.error;
        if (c.warns) {
            ASSERT_EQ(r.warnings.size(), 1u);
            EXPECT_EQ(r.warnings[0].text, kIllConditioned);
        } else {
            EXPECT_TRUE(r.warnings.empty());
        }
    }
}

TEST(Mldivide, LargeIllConditionedMatrixIsCaughtByTheEstimate) {
    // The 12-by-12 Hilbert matrix has a condition number near 1.7e16.
    const int32_t n = 12;
    Input a{n, n, std::vector<double>(static_cast<size_t>(n * n))};
    // With zero-based indices entry (i, j) is 1 / (i + j + 1). A condition number of 1.7e16 means
    // a reciprocal of about 6e-17, below the double epsilon of about 2.2e-16. Only the warning is
    // checked, since at that condition the solution has no dependable digits.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) a.data[static_cast<size_t>(i + j * n)] = 1.0 / (i + j + 1);
    const korvex::CallResult r =
        builtin("mldivide", {a, Input{n, 1, std::vector<double>(static_cast<size_t>(n), 1.0)}});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].text, kIllConditioned);
}

TEST(Mldivide, SizeErrors) {
    HostBalance balance;
    struct Case {
        std::vector<Input> inputs;
        int32_t numOutputs;
        std::string message;
    };
    // Each case breaks a single rule, so the expected message does not depend on the order in
    // which the host makes its checks.
    const Case cases[] = {
        {{Input{2, 3, std::vector<double>(6, 1.0)}, column({1, 2})}, 1, "mldivide: A must be square, it is 2 by 3"},
        {{square(2, {1, 0, 0, 1}), column({1, 2, 3})}, 1, "mldivide: A is 2 by 2 but b has 3 rows; they must match"},
        {{square(2, {1, 0, 0, 1})}, 1, "mldivide: takes 2 inputs (A, b), got 1"},
        {{square(1, {1}), scalar(1), scalar(1)}, 1, "mldivide: takes 2 inputs (A, b), got 3"},
        {{square(1, {1}), scalar(1)}, 2, "mldivide: gives one output, 2 were asked for"},
    };
    for (const Case& c : cases) {
        const korvex::CallResult r = builtin("mldivide", c.inputs, c.numOutputs);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(*r.error, c.message);
    }
}

TEST(Mldivide, NoOutputRequestedStillWarnsAndLeavesNothing) {
    HostBalance balance;
    // The singular system is chosen so that its warning proves the solve ran. Asking for no output
    // still gives one slot, but an empty one, and the zero reclaimed arrays show that the built-in
    // left nothing for the host to clean up.
    const korvex::CallResult r = builtin("mldivide", {square(2, {1, 1, 1, 1}), column({1, 2})}, 0);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_FALSE(r.outputs[0].has_value());
    EXPECT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.accounting.reclaimedArrays, 0);
}

// Runs check.template operator()<N>() for every order of the fixed-size paths.
template <typename Check>
void forEachFixedOrder(Check&& check) {
    // The template keyword is required because the type of check is itself a parameter. The order
    // cannot be deduced from an argument, so the lambdas passed in declare it as an explicit
    // template parameter.
    check.template operator()<1>();
    check.template operator()<2>();
    check.template operator()<3>();
    check.template operator()<4>();
}

// The fixed-size path must give the bits of the general one, pivots included.
template <size_t N>
void expectSameBits(std::mt19937& rng) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // One entry in five is zero on average, which forces row exchanges and makes some matrices
    // singular; at order 1 every zero entry does.
    std::bernoulli_distribution zero(0.2);
    for (int trial = 0; trial < 2000; ++trial) {
        double a[N * N], b[N * 2];
        for (double& v : a) v = zero(rng) ? 0.0 : value(rng);
        for (double& v : b) v = value(rng);
        double fixed[N * 2], general[N * 2];
        // Both solvers overwrite their right-hand side with the solution, so each gets its own
        // copy of b, two columns of N values.
        std::memcpy(fixed, b, sizeof b);
        std::memcpy(general, b, sizeof b);
        const lu::Outcome f = lu::solveFixed<N>(a, fixed, 2);
        const lu::Outcome g = lu::solveGeneral(static_cast<int32_t>(N), a, general, 2);
        // Comparing bytes is stricter than == in that it tells 0.0 from -0.0, and it also accepts
        // identical NaNs from singular systems, which == would reject.
        ASSERT_EQ(std::memcmp(fixed, general, sizeof fixed), 0) << "order " << N << " trial " << trial;
        ASSERT_EQ(f.singular, g.singular);
        ASSERT_EQ(std::memcmp(&f.rcond, &g.rcond, sizeof f.rcond), 0);
    }
}

TEST(LuCore, FixedSizePathMatchesTheGeneralPathBitForBit) {
    // The fixed seed makes a failure repeatable. One generator serves all orders in turn, so
    // skipping an order or changing its trial count changes the systems of the orders after it.
    std::mt19937 rng(20240611);
    forEachFixedOrder([&]<size_t N>() { expectSameBits<N>(rng); });
}

// Systems for the small path: every family that can make its row exchanges,
// divisions or condition test go wrong.
template <size_t N>
std::vector<std::vector<double>> smallSystemFamilies(std::mt19937& rng) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> small(-2, 2);
    // 2^-1074 is the smallest subnormal double, so the lowest exponents give that value or zero.
    // The top stays finite, below 2^1000, but a product of two such entries can overflow, because
    // doubles end just under 2^1024.
    std::uniform_int_distribution<int> exponent(-1074, 1000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double eps = std::numeric_limits<double>::epsilon();
    std::vector<std::vector<double>> systems;  // N*N of A, then N of b
    // Calls entry once per index in rising order: the first N*N values are A by columns, the last
    // N are b. The order matters to entries that draw from rng.
    auto add = [&](auto entry) {
        std::vector<double> s(N * N + N);
        for (size_t e = 0; e < s.size(); ++e) s[e] = entry(e);
        systems.push_back(s);
    };
    // Each trial adds one system from each of five families, 15000 systems in all for one order.
    for (int trial = 0; trial < 3000; ++trial) {
        add([&](size_t) { return value(rng); });
        // Ties between pivot candidates, exact zeros, singular matrices.
        add([&](size_t) { return static_cast<double>(small(rng)); });
        // Magnitudes from subnormal to near overflow.
        add([&](size_t) { return std::ldexp(value(rng), exponent(rng)); });
        // A NaN or an infinity somewhere.
        const size_t at = static_cast<size_t>(trial) % (N * N + N);
        // The position moves on by one each trial and wraps around, reaching b as well as A. For N
        // = 2 there are 6 positions: trial 6 puts a negative infinity at element 0, trial 7 a NaN
        // at element 1.
        add([&](size_t e) { return e == at ? (trial % 2 ? nan : -inf) : value(rng); });
        // Nearly dependent rows: condition numbers around 1/eps.
        const double scale = std::ldexp(1.0, trial % 12 - 6) * eps;
        add([&](size_t e) {
            if (e >= N * N) return value(rng);
            // Inverts the column-major index: for N = 3, e = 5 is row 2, column 1.
            const size_t row = e % N;
            const size_t col = e / N;
            return row == N - 1 && N > 1 ? 1.0 + (col == 0 ? scale : 0.0)
                                         : (row == col ? 1.0 : 0.0) + (row == 0 ? 1.0 : 0.0);
        });
    }
    return systems;
}

bool sameBitsOrBothNaN(double x, double y) {
    // This test has to come first, since NaNs with different payloads differ in their bytes.
    // Everything else must match exactly, including the sign of a zero.
    if (std::isnan(x) && std::isnan(y)) return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// The containment path's solve gives the general path's bits and warning on
// every family; NaNs compare as NaNs, since which payload wins when two meet
// is the processor's choice.
template <size_t N>
void expectSmallMatchesGeneral(std::mt19937& rng) {
    for (const std::vector<double>& s : smallSystemFamilies<N>(rng)) {
        const double* a = s.data();
        const double* b = s.data() + N * N;
        double small[N], general[N];
        // solveGeneral works in place and needs a copy of b, whereas solveSmall reads b and writes
        // its solution to a separate array.
        std::memcpy(general, b, sizeof general);
        const lu::Condition c = lu::solveSmall<N>(a, b, small);
        const lu::Outcome g = lu::solveGeneral(static_cast<int32_t>(N), a, general, 1);
        for (size_t i = 0; i < N; ++i)
            ASSERT_TRUE(sameBitsOrBothNaN(small[i], general[i]))
                << "order " << N << " element " << i << ": " << small[i] << " vs " << general[i];
        // solveSmall reports only a condition class and no rcond, so the general outcome is
        // reduced to the same class before the two are compared.
        ASSERT_EQ(c, lu::conditionOf(g)) << "order " << N << ", rcond " << g.rcond;
    }
}

TEST(LuCore, SmallPathMatchesTheGeneralPathBitForBit) {
    std::mt19937 rng(20240612);
    // A failed ASSERT returns only from the helper for that order; the remaining orders still run.
    forEachFixedOrder([&]<size_t N>() { expectSmallMatchesGeneral<N>(rng); });
}

// Whenever the cheap test clears a matrix, the exact rcond is far above eps.
template <size_t N>
void expectClearedMatricesAreWellConditioned(std::mt19937& rng) {
    // Counts the matrices that reach the assertion. Without it, a cheap test that cleared nothing
    // would pass unnoticed.
    int cleared = 0;
    for (const std::vector<double>& s : smallSystemFamilies<N>(rng)) {
        // The array hides the namespace alias of the same name, yet lu::factor still compiles,
        // because a name before :: is looked up only among namespaces and types. The factoring is
        // done in place, so it works on a copy.
        double lu[N * N];
        std::memcpy(lu, s.data(), sizeof lu);
        int32_t pivots[N];
        if (lu::factor<static_cast<int>(N)>(static_cast<int32_t>(N), lu, pivots)) continue;
        double m[N][N];
        double total = 0.0;
        for (size_t i = 0; i < N; ++i)
            for (size_t c = 0; c < N; ++c) {
                // The factors are column-major, but the cheap test takes them indexed by row and
                // then column. The total is summed from the original s, not from the overwritten
                // copy. It is never below the 1-norm, the largest column sum: the rows (1, 2) and
                // (3, 4) give a total of 10 against a norm of 6.
                m[i][c] = lu[i + c * N];
                total += std::fabs(s[i + c * N]);
            }
        if (!lu::clearlyWellConditioned<N>(m, total)) continue;
        ++cleared;
        double x[N] = {};
        const lu::Outcome g = lu::solveGeneral(static_cast<int32_t>(N), s.data(), x, 1);
        // The solve runs with a zero right-hand side because only its rcond is wanted. A NaN rcond
        // fails this comparison too.
        ASSERT_GE(g.rcond, lu::kClearMargin * std::numeric_limits<double>::epsilon() / 2) << "order " << N;
    }
    EXPECT_GT(cleared, 3000) << "order " << N;  // the random family at least
}

TEST(LuCore, TheCheapConditionTestClearsOnlyWellConditionedMatrices) {
    std::mt19937 rng(20240613);
    forEachFixedOrder([&]<size_t N>() { expectClearedMatricesAreWellConditioned<N>(rng); });
}

TEST(Mldivide, OneColumnSystemsGiveWhatTheGeneralPathGives) {
    // One right-hand side and one output take the small path; the same system
    // with the column repeated takes the general one.
    HostBalance balance;
    const double tiny = std::ldexp(1.0, -52);
    struct Case {
        const char* name;
        Input a;
        std::vector<double> b;
        size_t warnings;
    };
    const Case cases[] = {
        {"a containment system", square(3, {1, 1, 1, 0.1, 0.9, 0.2, 0.3, 0.1, 0.8}), {1, 0.4, 0.4}, 0},
        {"a 4-by-4 system with exchanges",
         square(4, {0, 2, 1, 3, 5, 0, 1, 1, 1, 1, 0, 2, 3, 1, 2, 0}),
         {1, 2, 3, 4},
         0},
        {"a 1-by-1 system", square(1, {4}), {2}, 0},
        {"a singular system", square(3, {1, 2, 3, 2, 4, 6, 1, 0, 1}), {1, 1, 1}, 1},
        {"an ill-conditioned system", square(2, {1, 1, 1, 1 + tiny}), {1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult small = builtin("mldivide", {c.a, column(c.b)});
        // Repeating the column turns b = {1, 2} into {1, 2, 1, 2}, a 2-by-2 right-hand side. The
        // result y is then twice as long as x, and its first column is the one compared.
        std::vector<double> twice = c.b;
        twice.insert(twice.end(), c.b.begin(), c.b.end());
        const korvex::CallResult general = builtin("mldivide", {c.a, Input{c.a.rows, 2, twice}});
        ASSERT_TRUE(small.ok() && general.ok());
        const std::vector<double> x = dataOf(*small.outputs[0]);
        const std::vector<double> y = dataOf(*general.outputs[0]);
        ASSERT_EQ(x.size(), c.b.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(sameBitsOrBothNaN(x[i], y[i])) << i;
        ASSERT_EQ(small.warnings.size(), c.warnings);
        ASSERT_EQ(general.warnings.size(), c.warnings);
        if (c.warnings > 0) {
            EXPECT_EQ(small.warnings[0].text, general.warnings[0].text);
        }
        // Both paths must count the same operations, or the operation number given to
        // setFailingOperation would hit a different step depending on the path taken.
        EXPECT_EQ(small.accounting.operations, general.accounting.operations);
        EXPECT_EQ(small.accounting.arraysCreated, 1);
    }
}

TEST(Mldivide, OnlyTheExactNameIsDispatched) {
    // Names that share a prefix with a built-in, or differ in one byte after
    // it, are unknown.
    HostBalance balance;
    for (const char* name : {"mldivid", "mldivide2", "Mldivide", "mldivideX", "m", ""}) {
        const korvex::CallResult r = builtin(name, {square(1, {2}), scalar(1)});
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(*r.error, std::string("zelCallKORVEX: unknown function \"") + name + "\"");
    }
    // The same inputs succeed under the exact name, so the failures above come from the name
    // alone.
    EXPECT_TRUE(builtin("mldivide", {square(1, {2}), scalar(1)}).ok());
}

TEST(LuCore, ConditionEstimateAgreesWithTheExactNormOnRandomMatrices) {
    // Hager's estimate is a lower bound on the true norm and, on random
    // matrices, rarely far below it.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    const int32_t n = 8;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> a(static_cast<size_t>(n * n));
        for (double& v : a) v = value(rng);
        std::vector<double> lu = a, work(static_cast<size_t>(n * n)), work2(static_cast<size_t>(n));
        std::vector<int32_t> pivots(static_cast<size_t>(n));
        // The template argument 0 takes the order from n at run time, where the fixed paths pass N
        // in both places. It factors the copy in place and must return false here, as the norms
        // need usable factors.
        ASSERT_FALSE(lu::factor<0>(n, lu.data(), pivots.data()));
        // Both norms are computed from the same factors, so this call has to leave lu and pivots
        // unchanged for the estimate.
        const double exact = lu::inverseNorm1Exact<0>(n, lu.data(), pivots.data(), work.data());
        const double estimate = lu::inverseNorm1Estimate(n, lu.data(), pivots.data(), work.data(), work2.data());
        // The small margin allows for rounding in two separately computed values. For an exact
        // norm of 50 the estimate has to lie between 5 and 50, apart from that margin.
        EXPECT_LE(estimate, exact * (1 + 1e-12));
        EXPECT_GE(estimate, exact / 10);
    }
}

}  // namespace
