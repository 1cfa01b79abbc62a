// Plain matrix files: the layouts accepted, and the message each fault gets.
#include "io/matrix_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support.h"

namespace halbrin::io {
namespace {

// Feeds short byte strings to readTable under the fixed name t.csv and compares the Table, or the
// message of what it throws, with literal expectations. errorOf() turns a throw into a string, so
// accepted and refused inputs can go through the same kind of loop over cases. headerName is
// tested as the inverse of the header parsing, and columnMajor on the row-major values that
// readTable returns. The tests share no state.
SourceText text(std::string bytes) { return SourceText{"t.csv", std::move(bytes)}; }

// The message readTable gives, or "" when it reads the text.
std::string errorOf(const std::string& bytes, int64_t maxElements = kMaxMatrixElements) {
    // The default limit is the real one; only the size test passes a small number, so that a few
    // rows reach it.
    return test::messageOf([&] { readTable(text(bytes), maxElements); });
}

TEST(ReadTable, AcceptsTheSeparatorsCommentsAndHeadersOfCommonFiles) {
    const struct {
        const char* name;
        // In the byte-order mark case the hex escape \xBF ends at the x of the header, because x
        // is not a hex digit. A header starting with a to f would be swallowed by the escape.
        std::string bytes;
        // Without a data row the table is 0 by 0, even when a header names three columns.
        int64_t rows, cols;
        std::vector<double> values;
    } cases[] = {
        {"blanks", "1 2\n3 4\n", 2, 2, {1, 2, 3, 4}},
        {"commas, no final newline", "1,2\n3,4", 2, 2, {1, 2, 3, 4}},
        {"comma with blanks, CRLF, tabs", "1 , 2\r\n3\t,\t4\r\n", 2, 2, {1, 2, 3, 4}},
        {"runs of blanks", "  1    2  \n3 4", 2, 2, {1, 2, 3, 4}},
        {"comments and blank lines", "# points\n\n  # more\n1 2\n\n3 4\n#end", 2, 2, {1, 2, 3, 4}},
        {"header after a comment", "# c\nx,y\n1,2\n", 1, 2, {1, 2}},
        {"quoted header", "\"x\",\"y\"\n1,2\n", 1, 2, {1, 2}},
        {"byte-order mark", "\xEF\xBB\xBFx,y\n1,2\n", 1, 2, {1, 2}},
        {"one column", "1\n2\n3\n", 3, 1, {1, 2, 3}},
        {"signs and exponents", "+1,-2e-1,.5E1\n", 1, 3, {1, -0.2, 5}},
        {"only a header", "x y z\n", 0, 0, {}},
        {"empty", "", 0, 0, {}},
        {"only comments", "# nothing\n\n", 0, 0, {}},
    };
    for (const auto& c : cases) {
        const Table t = readTable(text(c.bytes));
        EXPECT_EQ(t.rows, c.rows) << c.name;
        EXPECT_EQ(t.cols, c.cols) << c.name;
        // Exact equality holds for decimals too: -2e-1 in the text and the literal -0.2 round to
        // the same double.
        EXPECT_EQ(t.values, c.values) << c.name;
    }
}

TEST(ReadTable, KeepsTheHeadersWordsAsNames) {
    // Names lose their outer quotes, and a doubled quote inside becomes one. A first line of
    // numbers, NaN and Inf included, is data and gives no names, while a header without rows still
    // gives its names.
    const struct {
        std::string bytes;
        std::vector<std::string> names;
    } cases[] = {
        {"# fields\ntemperature, pressure\n1,2\n", {"temperature", "pressure"}},
        {"\"x\" \"y\"\n1 2\n", {"x", "y"}},
        {"\"Temperature (K)\",\"Pressure, gauge (Pa)\"\n1,2\n", {"Temperature (K)", "Pressure, gauge (Pa)"}},
        {"\"say \"\"hi\"\"\" t\n1 2\n", {"say \"hi\"", "t"}},
        {"u\n", {"u"}},
        {"1,2\n", {}},
        {"nan inf\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(readTable(text(c.bytes)).names, c.names) << c.bytes;
}

// What headerName writes reads back as the same names, one per column.
TEST(HeaderName, QuotesWhatWouldNotReadBackAsOneName) {
    // Quotes are needed where bare text would be taken for something else: a,b for two fields,
    // #count for a comment, nan for a number, and the empty name for an empty field.
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"T", "T"},
        {"u_1", "u_1"},
        {"a,b", "\"a,b\""},
        {"Temperature (K)", "\"Temperature (K)\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"#count", "\"#count\""},
        {"1st", "\"1st\""},
        {"nan", "\"nan\""},
        {"", "\"\""},
    };
    std::string line;
    std::vector<std::string> names;
    for (const auto& c : cases) {
        EXPECT_EQ(headerName(c.name), c.written) << c.name;
        // The test for an empty line finds the first name only because every written name has at
        // least one character: the empty name is written as two quotes.
        if (!line.empty()) line += ',';
        line += headerName(c.name);
        names.emplace_back(c.name);
    }
    // The row needs one number per name, or readTable refuses the header for its column count.
    // Nine names give a 1 and eight times ",1".
    std::string row = "1";
    for (size_t k = 1; k < names.size(); ++k) row += ",1";
    EXPECT_EQ(readTable(text(line + "\n" + row + "\n")).names, names) << line;
}

TEST(ReadTable, ReadsNaNAndInfinitiesInAnyCase) {
    const Table t = readTable(text("NaN,inf\n-INF,nan\n"));
    ASSERT_EQ(t.values.size(), 4u);
    // NaN is unequal to itself, so comparing the whole vector with EXPECT_EQ would fail even on a
    // correct read.
    EXPECT_TRUE(std::isnan(t.values[0]));
    EXPECT_EQ(t.values[1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(t.values[2], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(t.values[3]));
    // A line of NaN and Inf is data, not a header.
    EXPECT_EQ(readTable(text("nan inf\n")).rows, 1);
}

TEST(ReadTable, NamesFileLineAndFieldOfEachFault) {
    // Line numbers count blank and header lines, and the first data row sets the width. With 2
    // numbers expected and 4 found, the fault is field 3, the first one extra. A first line that
    // mixes words and numbers is data, so "x,1" faults at x.
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"1,2\n3\n", "t.csv:2: field 2: missing (the row has 1 number, line 1 has 2)"},
        {"1,2\n\n3,4,5\n", "t.csv:3: field 3: extra (the row has 3 numbers, line 1 has 2)"},
        {"x y\n1 2\n3 4 5 6\n", "t.csv:3: field 3: extra (the row has 4 numbers, line 2 has 2)"},
        {"a,b,c\n1,2\n",
         "t.csv:1: the header names 3 columns ('a', 'b', 'c') and the rows have 2 (line 2): one "
         "name per column, a name with a blank or a comma in double quotes"},
        {"Temperature (K),Pressure (Pa)\n\n1,2\n",
         "t.csv:1: the header names 4 columns ('Temperature', '(K)', 'Pressure', '(Pa)') and the rows have 2 "
         "(line 3): one name per column, a name with a blank or a comma in double quotes"},
        {"\"open\n1\n", "t.csv:1: field 1: '\"open' is not a number"},
        {"\"a\"b\n1\n", "t.csv:1: field 1: '\"a\"b' is not a number"},
        {"1,,2\n", "t.csv:1: field 2: empty"},
        {"1,2,\n", "t.csv:1: field 3: empty"},
        {",1\n", "t.csv:1: field 1: empty"},
        {"x,y\n1,a\n", "t.csv:2: field 2: 'a' is not a number"},
        {"x,1\n", "t.csv:1: field 1: 'x' is not a number"},
        {"1\nx\n", "t.csv:2: field 1: 'x' is not a number"},
        {"1;2\n", "t.csv:1: field 1: '1;2' is not a number"},
        {"1\x01\n", "t.csv:1: field 1: '1\\x01' is not a number"},
        {"0 1e999\n", "t.csv:1: field 2: '1e999' is out of range"},
        {std::string(60, '7') + "x\n",
         "t.csv:1: field 1: '7777777777777777777777777777777777777777...' is not a number"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.bytes), c.message) << c.bytes;
}

TEST(ReadTable, RefusesMoreNumbersThanOneMatrixHolds) {
    EXPECT_EQ(errorOf("1 2\n3 4\n5 6\n", 5), "t.csv:3: more than 5 numbers, the most one matrix can hold");
    // The short third row brings the total to 5, within the limit of 6, so the missing field is
    // what gets reported.
    EXPECT_EQ(errorOf("1 2\n3 4\n5\n", 6), "t.csv:3: field 2: missing (the row has 1 number, line 1 has 2)");
    // The limit is inclusive: exactly 6 numbers are accepted.
    EXPECT_EQ(errorOf("1 2\n3 4\n5 6\n", 6), "");
}

TEST(ColumnMajor, TransposesRowAfterRowToColumnAfterColumn) {
    const Table t = readTable(text("1 2 3\n4 5 6\n"));
    // The value at row r, column c moves from index r * 3 + c to c * 2 + r: the 4 at row 1, column
    // 0 goes from index 3 to index 1.
    EXPECT_EQ(columnMajor(t), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_TRUE(columnMajor(readTable(text(""))).empty());
}

}  // namespace
}  // namespace halbrin::io
