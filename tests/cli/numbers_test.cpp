// Reading and writing numbers: the forms accepted, the forms refused, and the
// round trip that makes the tool's output exact.
#include "io/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace halbrin::io {
namespace {

// Checks parseNumber, parseInteger and formatNumber first on listed forms, then formatNumber and
// parseNumber against each other on random doubles. The parsers report through a status or a bool
// and write the value to their second argument. format() wraps the caller-supplied buffer of
// formatNumber, so that results can be compared as strings.
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string format(double v) {
    // The buffer must hold the longest text; -1.7976931348623157e+308 alone takes 24 characters.
    char buf[kMaxNumberChars];
    return std::string(buf, formatNumber(buf, v));
}

TEST(ParseNumber, AcceptsDecimalExponentAndSpecialForms) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1", 1},        {"-2.5", -2.5},     {"+3", 3},
        {"1e-3", 1e-3},  {".5", 0.5},        {"-.5E3", -500},
        {"7.", 7},       {"Inf", kInf},      {"INF", kInf},
        {"-inf", -kInf}, {"+Inf", kInf},     {"Infinity", kInf},
        {"1e-400", 0},   {"5e-324", 5e-324}, {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    };
    for (const auto& c : cases) {
        // No case expects -99, so a parse that reports ok without storing a value fails. Starting
        // from 0 would hide that for 1e-400.
        double v = -99;
        EXPECT_EQ(parseNumber(c.text, v), ParseStatus::ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    for (const char* nan : {"NaN", "nan", "NAN", "-nan", "nAn"}) {
        double v = 0;
        EXPECT_EQ(parseNumber(nan, v), ParseStatus::ok) << nan;
        EXPECT_TRUE(std::isnan(v)) << nan;
    }
}

TEST(ParseNumber, RefusesWhatIsNotWhollyANumber) {
    // Blanks around a number are refused as well, so a caller has to trim a field first.
    for (const char* text :
         {"", "+", "-", "abc", "1,", "1e", "0x10", "+-1", "++1", "--1", " 1", "1 ", "1.2.3", "e5", "in", "nanx"}) {
        double v = 0;
        EXPECT_EQ(parseNumber(text, v), ParseStatus::notANumber) << "'" << text << "'";
    }
    double v = 0;
    // Overflow has a status of its own, while the underflow of 1e-400 above is ok and gives 0.
    EXPECT_EQ(parseNumber("1e400", v), ParseStatus::outOfRange);
    EXPECT_EQ(parseNumber("-1e400", v), ParseStatus::outOfRange);
}

TEST(ParseInteger, AcceptsOnlyWholeDecimalIntegers) {
    int64_t v = 0;
    EXPECT_TRUE(parseInteger("42", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(parseInteger("-7", v));
    EXPECT_EQ(v, -7);
    EXPECT_TRUE(parseInteger("+7", v));
    EXPECT_EQ(v, 7);
    // The form decides, not the value: 1.0 and 1e3 are refused although they are whole. The twenty
    // nines do not fit in 64 bits.
    for (const char* text : {"", "1.0", "1e3", "x", "99999999999999999999", "+-1", "1 "})
        EXPECT_FALSE(parseInteger(text, v)) << "'" << text << "'";
}

TEST(FormatNumber, WritesShortestFormsAndNamedSpecials) {
    // Whole numbers up to 2^53, 9007199254740992, appear in plain digits, so 100000 is not
    // shortened to 1e+05, but 1e16 gets an exponent. Zero keeps its minus sign and NaN loses it.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.25, "0.25"},
        {-0.0, "-0"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {kInf, "Inf"},
        {-kInf, "-Inf"},
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
        {1e21, "1e+21"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {100000, "100000"},
        {-2e6, "-2000000"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {1e16, "1e+16"},
        {1.5e5, "150000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.value), c.text) << c.text;
}

TEST(FormatNumber, EveryDoubleReadsBackToTheSameBits) {
    // The fixed seed gives the same doubles on each run, so a failure can be repeated.
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 200000; ++i) {
        const double v = std::bit_cast<double>(rng());
        // Many bit patterns are NaN but they share one text, so their bits cannot survive the
        // round trip.
        if (std::isnan(v)) continue;
        const std::string text = format(v);
        double back = 0;
        ASSERT_EQ(parseNumber(text, back), ParseStatus::ok) << text;
        // Comparing bits tells -0 from 0, which == on doubles would not.
        ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << text;
    }
}

}  // namespace
}  // namespace halbrin::io
