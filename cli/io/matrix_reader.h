// matrix_reader.h: plain-text matrices, one row per line.
//
// Numbers are separated by blanks, by a comma, or by a comma with blanks around
// it. Blank lines and lines whose first non-blank character is '#' are skipped,
// and so is a first line made only of words that are not numbers (a header).
// Every row must have as many numbers as the first.
//
//   # corners of the unit square
//   x, y
//   0, 0
//   1  0       -> Table{rows 3, cols 2, values {0,0, 1,0, 0,1}}
//   0,1
//
// The header's words are kept as the table's names ({"x", "y"} above), one
// per column. A name in double quotes may hold blanks and commas ("" in it is
// one quote): "Temperature (K)", "Pressure (Pa)".
#ifndef HALBRIN_CLI_IO_MATRIX_READER_H
#define HALBRIN_CLI_IO_MATRIX_READER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/source_text.h"

namespace halbrin::io {

// The most elements a matrix may have on its way to the module: its counts are
// signed 32-bit.
inline constexpr int64_t kMaxMatrixElements = 2147483647;

struct Table {
    int64_t rows = 0;
    int64_t cols = 0;                // 0 when the text has no rows
    std::vector<double> values;      // rows*cols numbers, row after row
    std::vector<int64_t> lines;      // the file's line of each row, or empty when unknown
    std::vector<std::string> names;  // the words of the header line, or empty without one
};

// Parses the whole text; InputError "NAME:LINE: field N: ..." for a word that is
// not a number, an empty field, a ragged row, a header of another number of
// names than the rows have numbers, or more than maxElements numbers.
Table readTable(const SourceText& text, int64_t maxElements = kMaxMatrixElements);

// A column name as a header line writes it, so that readTable reads it back
// as one name: as it is, or in double quotes when it holds a blank, a comma
// or a quote, starts with '#', or is empty or reads like a number.
std::string headerName(std::string_view name);

// values of a rows-by-cols row-after-row matrix, rearranged column after column.
std::vector<double> columnMajor(const Table& table);

}  // namespace halbrin::io

#endif
