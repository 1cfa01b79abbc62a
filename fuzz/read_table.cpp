// read_table.cpp: fuzz target for the plain-matrix reader.
//
// The input is the whole text of a file. The reader must either return a table
// whose values fill rows by cols, and whose header names every column, or
// throw InputError naming the file; any other exception, a crash or a leak
// is a fault. The header's names, written as interpolate writes them
// (headerName), must read back the same. The same text is read again
// with a small element cap: it must give the same table when that fits the
// cap, and an InputError when it does not.
#include "fuzz_target.h"

#include "io/input_error.h"
#include "io/matrix_reader.h"

#include <optional>
#include <string>

namespace {

using halbrin::io::InputError;
using halbrin::io::SourceText;
using halbrin::io::Table;

constexpr int64_t kSmallCap = 7;

std::optional<Table> readOrRefuse(const SourceText& text, int64_t cap) {
    try {
        return halbrin::io::readTable(text, cap);
    } catch (const InputError& e) {
        HALBRIN_FUZZ_CHECK(std::string(e.what()).starts_with(text.name + ":"),
                           "a reader's message starts with the file's name");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SourceText text{"fuzz.csv", std::string(reinterpret_cast<const char*>(data), size)};
    const std::optional<Table> table = readOrRefuse(text, halbrin::io::kMaxMatrixElements);
    if (table) {
        HALBRIN_FUZZ_CHECK(table->rows >= 0 && table->cols >= 0, "counts are not negative");
        HALBRIN_FUZZ_CHECK(table->values.size() == static_cast<size_t>(table->rows * table->cols),
                           "the values fill rows by cols");
        HALBRIN_FUZZ_CHECK((table->rows == 0) == (table->cols == 0), "a table has rows exactly when it has columns");
        const std::vector<double> byColumn = halbrin::io::columnMajor(*table);
        HALBRIN_FUZZ_CHECK(byColumn.size() == table->values.size(), "columnMajor keeps every value");
        HALBRIN_FUZZ_CHECK(
            table->names.empty() || table->rows == 0 || static_cast<int64_t>(table->names.size()) == table->cols,
            "a header names every column");
        if (!table->names.empty()) {
            // The names as interpolate writes them read back the same, over a row of zeros.
            std::string header, row;
            for (const auto& name : table->names) {
                if (!header.empty()) header += ',';
                header += halbrin::io::headerName(name);
                row += row.empty() ? "0" : ",0";
            }
            const SourceText again{"again.csv", header + "\n" + row + "\n"};
            const std::optional<Table> back = readOrRefuse(again, halbrin::io::kMaxMatrixElements);
            HALBRIN_FUZZ_CHECK(back && back->names == table->names, "the names written read back the same");
        }
    }
    const std::optional<Table> capped = readOrRefuse(text, kSmallCap);
    if (table && static_cast<int64_t>(table->values.size()) <= kSmallCap) {
        HALBRIN_FUZZ_CHECK(capped && capped->rows == table->rows && capped->cols == table->cols,
                           "a table within the cap reads the same with it");
    } else {
        HALBRIN_FUZZ_CHECK(!capped, "a table beyond the cap, or a bad text, is refused with it");
    }
    return 0;
}
