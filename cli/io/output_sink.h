// output_sink.h: buffered output of text and numbers to a file descriptor.
//
// Numbers go straight into a large buffer in their shortest round-trip form
// (numbers.h), and the buffer goes out in few large writes.
//
//   OutputSink out(STDOUT_FILENO, "standard output");
//   writeRows(out, index, coords, 3);   // "1,0.25,0.25,0.5\n" ...
//   out.flush();
#ifndef HALBRIN_CLI_IO_OUTPUT_SINK_H
#define HALBRIN_CLI_IO_OUTPUT_SINK_H

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halbrin::io {

// A failure to write or place an output; the message names the file.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputSink {
public:
    // name is how messages call the destination; the sink does not own fd.
    OutputSink(int fd, std::string name);
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    void text(std::string_view s);
    void number(double value);
    // One line: first, then the width numbers at rest, comma-separated.
    void row(double first, const double* rest, size_t width);
    // Writes out what is buffered; OutputError "NAME: cannot write: reason".
    void flush();

private:
    void makeRoom(size_t n);

    int fd_;
    std::string name_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

// Writes first.size() comma-separated lines: line i is first[i], then the width
// numbers of rest from i*width on (rest holds first.size()*width numbers).
void writeRows(OutputSink& out, std::span<const double> first, std::span<const double> rest, size_t width);

}  // namespace halbrin::io

#endif
