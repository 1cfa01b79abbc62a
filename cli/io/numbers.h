// numbers.h: numbers from text and back, without locale or streams.
//
// Reading takes decimal and exponent forms, an optional leading '+', and NaN,
// Inf, Infinity in any letter case (each with an optional sign). Writing gives
// the shortest text that reads back to the same double, and writes NaN as
// "NaN" and the infinities as "Inf" and "-Inf", which read back as well:
//
//   formatNumber(buf, 0.1 + 0.2)  -> "0.30000000000000004"
//   formatNumber(buf, 3.0)        -> "3"
//   formatNumber(buf, 1e-7)       -> "1e-07"
//   formatNumber(buf, 2e5)        -> "200000"
#ifndef HALBRIN_CLI_IO_NUMBERS_H
#define HALBRIN_CLI_IO_NUMBERS_H

#include <cstdint>
#include <string_view>

namespace halbrin::io {

enum class ParseStatus {
    ok,
    notANumber,  // not the whole token is a number
    outOfRange,  // too large for a double (a tiny one reads as 0 or a subnormal)
};

// Reads the whole token as a double.
ParseStatus parseNumber(std::string_view token, double& value);

// Reads the whole token as a decimal integer; false if it is not one or does
// not fit.
bool parseInteger(std::string_view token, int64_t& value) noexcept;

// Enough room for any number formatNumber writes.
inline constexpr int kMaxNumberChars = 32;

// Writes value's shortest round-trip text at out; returns the end.
char* formatNumber(char* out, double value) noexcept;

}  // namespace halbrin::io

#endif
