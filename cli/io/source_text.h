// source_text.h: a whole input file in memory, and a walk over its lines.
//
// Each input is read once, in one piece (a regular file by its size, a pipe in
// large chunks), and parsed from memory. "-" names standard input, which
// messages call "standard input".
//
//   SourceText t = readSource("points.csv");
//   LineCursor lines(t);
//   std::string_view line;
//   while (lines.next(line)) { ... lines.number() is the 1-based line ... }
#ifndef HALBRIN_CLI_IO_SOURCE_TEXT_H
#define HALBRIN_CLI_IO_SOURCE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halbrin::io {

struct SourceText {
    std::string name;   // as messages show it: the path, or "standard input"
    std::string bytes;  // the whole content
};

// path as messages show it: "standard input" for "-".
inline std::string shownName(const std::string& path) { return path == "-" ? "standard input" : path; }

// Reads path ("-": standard input) whole; InputError "PATH: cannot ...: reason"
// when it cannot be opened or read.
SourceText readSource(const std::string& path);

// Walks the lines of a text: a line ends at '\n' (a '\r' before it is dropped);
// the last line needs no '\n'. A UTF-8 byte-order mark at the start, as some
// spreadsheets write, is not part of the first line.
class LineCursor {
public:
    explicit LineCursor(const SourceText& text) noexcept;

    // The next line, without its end; false at the end of the text.
    bool next(std::string_view& line) noexcept;
    // 1-based number of the line next() returned last; after the last line,
    // the number a following line would have.
    int64_t number() const noexcept { return number_; }
    // Bytes not yet returned.
    size_t bytesLeft() const noexcept { return rest_.size(); }
    const std::string& name() const noexcept { return name_; }

private:
    const std::string& name_;
    std::string_view rest_;
    int64_t number_ = 0;
    bool ended_ = false;
};

// Splits on runs of blanks (space, tab, '\v', '\f', '\r'). Returns false when
// there is no further token.
bool nextWord(std::string_view& rest, std::string_view& word) noexcept;

// True for a line that holds only blanks.
bool isBlank(std::string_view line) noexcept;

// A reservation for count records of at least minBytes bytes each, capped by
// what bytesLeft can hold: a header that declares a billion records in a short
// file then reserves little, and the reader fails when the file ends.
size_t cappedReserve(int64_t count, size_t bytesLeft, size_t minBytes) noexcept;

}  // namespace halbrin::io

#endif
