// input_error.h: the one error type of the readers.
//
// Every message names where the fault is, as "FILE:LINE: field N: what" (or
// "FILE: what" when no line applies), so the tool can print it after
// "halbrin: " unchanged.
#ifndef HALBRIN_CLI_IO_INPUT_ERROR_H
#define HALBRIN_CLI_IO_INPUT_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halbrin::io {

class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws InputError "file: what".
[[noreturn]] void failIn(std::string_view file, std::string_view what);
// Throws InputError "file:line: what".
[[noreturn]] void failAt(std::string_view file, int64_t line, std::string_view what);
// Throws InputError "file:line: field N: what" (field is 1-based).
[[noreturn]] void failAtField(std::string_view file, int64_t line, int64_t field, std::string_view what);

// A token as it appears in a message: quoted, cut after 40 characters, bytes
// that do not print shown as \xNN.
std::string quoted(std::string_view token);

}  // namespace halbrin::io

#endif
