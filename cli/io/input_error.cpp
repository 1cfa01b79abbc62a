/*
 * Composes the fault text for the readers and throws it as InputError; failAtField adds only its
 * field prefix and leaves the position and the throw to failAt.
 */
#include "io/input_error.h"

namespace halbrin::io {

void failIn(std::string_view file, std::string_view what) {
    std::string m(file);
    m += ": ";
    m += what;
    throw InputError(m);
}

void failAt(std::string_view file, int64_t line, std::string_view what) {
    std::string m(file);
    m += ':';
    m += std::to_string(line);
    m += ": ";
    m += what;
    throw InputError(m);
}

void failAtField(std::string_view file, int64_t line, int64_t field, std::string_view what) {
    std::string m = "field " + std::to_string(field) + ": ";
    m += what;
    failAt(file, line, m);
}

std::string quoted(std::string_view token) {
    constexpr size_t kMaxShown = 40;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string q = "'";
    for (size_t i = 0; i < token.size() && i < kMaxShown; ++i) {
        // Where char is signed, byte 0xe9 would be negative and c >> 4 would index before kHex;
        // unsigned, it gives 14 and 9, so \xe9.
        const auto c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7f) {
            q += static_cast<char>(c);
        } else {
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
        }
    }
    // The limit counts input bytes, so 40 escaped ones fill 160 characters without dots.
    if (token.size() > kMaxShown) q += "...";
    q += '\'';
    return q;
}

}  // namespace halbrin::io
