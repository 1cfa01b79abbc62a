#include "io/matrix_reader.h"

#include <string>
#include <string_view>

#include "io/input_error.h"
#include "io/numbers.h"

namespace halbrin::io {
namespace {

bool isBlankChar(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Cuts the fields of one line: a field ends at a blank or a comma, and one
// comma with any blanks around it separates two fields. Calls take(field) for
// each, the empty ones included (",," and a comma at either end make one).
template <typename Take>
void forEachField(std::string_view line, Take&& take) {
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && isBlankChar(line[i])) ++i;
    for (;;) {
        const size_t start = i;
        while (i < n && line[i] != ',' && !isBlankChar(line[i])) ++i;
        if (!take(line.substr(start, i - start))) return;
        while (i < n && isBlankChar(line[i])) ++i;
        if (i == n) return;
        if (line[i] == ',') {
            ++i;
            while (i < n && isBlankChar(line[i])) ++i;
            if (i == n) {  // a comma at the end: one more, empty, field
                take(std::string_view{});
                return;
            }
        }
    }
}

bool isSkipped(std::string_view line) noexcept {
    for (const char c : line) {
        if (isBlankChar(c)) continue;
        return c == '#';
    }
    return true;
}

// A column name: not a number, and not starting like one either, so that a
// first row with a typo ("1;2", "0.5x") is reported rather than skipped.
bool isWord(std::string_view field) {
    double ignored = 0;
    if (field.empty() || parseNumber(field, ignored) != ParseStatus::notANumber) return false;
    const auto digitAt = [&](size_t i) {
        return i < field.size() && ((field[i] >= '0' && field[i] <= '9') || field[i] == '.');
    };
    const size_t start = field[0] == '+' || field[0] == '-' ? 1 : 0;
    return !digitAt(start);
}

// The names of a header line into names: words, or names in double quotes
// (which may hold blanks and commas; "" in them is one quote), separated as
// numbers are. False when a field is neither: the line is not a header.
bool readHeader(std::string_view line, std::vector<std::string>& names) {
    names.clear();
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && isBlankChar(line[i])) ++i;
        if (i == n) return !names.empty();
        std::string name;
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i == n) return false;  // no closing quote
                if (line[i] == '"' && (i + 1 == n || line[i + 1] != '"')) break;
                if (line[i] == '"') ++i;
                name += line[i];
            }
            ++i;
        } else {
            const size_t start = i;
            while (i < n && line[i] != ',' && !isBlankChar(line[i])) ++i;
            name = line.substr(start, i - start);
            if (!isWord(name)) return false;
        }
        names.push_back(std::move(name));
        while (i < n && isBlankChar(line[i])) ++i;
        if (i < n && line[i] == ',')
            ++i;
        else if (i < n && !isBlankChar(line[i]) && line[i - 1] == '"')
            return false;  // "a"b
    }
}

std::string namesText(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + quoted(n);
    return list;
}

int64_t countFields(std::string_view line) {
    int64_t count = 0;
    forEachField(line, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

std::string rowWidths(int64_t got, int64_t firstLine, int64_t want) {
    return "(the row has " + std::to_string(got) + (got == 1 ? " number" : " numbers") + ", line " +
           std::to_string(firstLine) + " has " + std::to_string(want) + ")";
}

}  // namespace

Table readTable(const SourceText& text, int64_t maxElements) {
    Table table;
    LineCursor lines(text);
    std::string_view line;
    bool first = true;
    int64_t firstLine = 0;   // the line of the first row, which sets the width
    int64_t headerLine = 0;  // the line of the header, 0 without one
    while (lines.next(line)) {
        if (isSkipped(line)) continue;
        if (first && readHeader(line, table.names)) {
            first = false;
            headerLine = lines.number();
            continue;
        }
        first = false;
        const int64_t lineNo = lines.number();
        int64_t field = 0;
        forEachField(line, [&](std::string_view token) {
            ++field;
            if (table.rows > 0 && field > table.cols)
                failAtField(text.name, lineNo, field, "extra " + rowWidths(countFields(line), firstLine, table.cols));
            if (token.empty()) failAtField(text.name, lineNo, field, "empty");
            double value = 0;
            switch (parseNumber(token, value)) {
            case ParseStatus::ok:
                break;
            case ParseStatus::notANumber:
                failAtField(text.name, lineNo, field, quoted(token) + " is not a number");
            case ParseStatus::outOfRange:
                failAtField(text.name, lineNo, field, quoted(token) + " is out of range");
            }
            if (static_cast<int64_t>(table.values.size()) >= maxElements)
                failAt(text.name, lineNo,
                       "more than " + std::to_string(maxElements) + " numbers, the most one matrix can hold");
            table.values.push_back(value);
            return true;
        });
        if (table.rows == 0) {
            table.cols = field;
            firstLine = lineNo;
            const auto named = static_cast<int64_t>(table.names.size());
            if (headerLine > 0 && named != field)
                failAt(text.name, headerLine,
                       "the header names " + std::to_string(named) + (named == 1 ? " column (" : " columns (") +
                           namesText(table.names) + ") and the rows have " + std::to_string(field) + " (line " +
                           std::to_string(lineNo) +
                           "): one name per column, a name with a blank or a comma in double quotes");
            // Rows are about this long: reserve for the rest of the text at once.
            const size_t rowsLeft = lines.bytesLeft() / (line.size() + 1) + 1;
            table.values.reserve(static_cast<size_t>(field) * (rowsLeft + 1));
            table.lines.reserve(rowsLeft + 1);
        } else if (field < table.cols) {
            failAtField(text.name, lineNo, field + 1, "missing " + rowWidths(field, firstLine, table.cols));
        }
        table.lines.push_back(lineNo);
        ++table.rows;
    }
    return table;
}

std::string headerName(std::string_view name) {
    // (A leading byte-order mark would be taken for the file's own.)
    bool plain = isWord(name) && name.front() != '#' && name.front() != '"' && !name.starts_with("\xEF\xBB\xBF");
    for (const char c : name) plain = plain && c != ',' && !isBlankChar(c);
    if (plain) return std::string(name);
    std::string q = "\"";
    for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + '"';
}

std::vector<double> columnMajor(const Table& table) {
    std::vector<double> out(table.values.size());
    const auto rows = static_cast<size_t>(table.rows);
    const auto cols = static_cast<size_t>(table.cols);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) out[r + c * rows] = table.values[r * cols + c];
    return out;
}

}  // namespace halbrin::io
