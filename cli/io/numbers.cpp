#include "io/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace halbrin::io {

ParseStatus parseNumber(std::string_view token, double& value) {
    const char* first = token.data();
    const char* last = first + token.size();
    // from_chars takes no '+'; one is allowed before anything but a sign.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last || first == last) return ParseStatus::notANumber;
    if (ec == std::errc::invalid_argument) return ParseStatus::notANumber;
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow and overflow alike; strtod (C locale: the
        // program never sets one) tells them apart on this rare path.
        char buf[128];
        const size_t n = static_cast<size_t>(last - first);
        if (n >= sizeof buf) {
            std::string copy(first, n);
            value = std::strtod(copy.c_str(), nullptr);
        } else {
            std::memcpy(buf, first, n);
            buf[n] = '\0';
            value = std::strtod(buf, nullptr);
        }
        return std::isinf(value) ? ParseStatus::outOfRange : ParseStatus::ok;
    }
    return ParseStatus::ok;
}

bool parseInteger(std::string_view token, int64_t& value) noexcept {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && end == last && first != last;
}

char* formatNumber(char* out, double value) noexcept {
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(out, "-Inf", 4);
            return out + 4;
        }
        std::memcpy(out, "Inf", 3);
        return out + 3;
    }
    // Whole numbers that a double holds exactly (vertex and simplex numbers
    // among them) are written in full: 100000, not the shorter 1e+05.
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::fixed).ptr;
    return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

}  // namespace halbrin::io
