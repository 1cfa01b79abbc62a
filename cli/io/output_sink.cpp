/*
 * Text and numbers collect in one buffer, written to the descriptor when the next piece does not
 * fit or on flush. Writers reserve their worst case through makeRoom, then advance used_. Callers
 * must end with flush, as no destructor writes the tail.
 */
#include "io/output_sink.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "io/numbers.h"

namespace halbrin::io {

namespace {
constexpr size_t kBufferBytes = size_t{1} << 20;
}

OutputSink::OutputSink(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(kBufferBytes) {}

void OutputSink::makeRoom(size_t n) {
    if (buffer_.size() - used_ < n) flush();
    // Only a piece larger than the whole buffer gets here, with used_ already 0; growing may move
    // the storage, so callers take pointers afterwards.
    if (buffer_.size() < n) buffer_.resize(n);
}

void OutputSink::text(std::string_view s) {
    makeRoom(s.size());
    std::memcpy(buffer_.data() + used_, s.data(), s.size());
    used_ += s.size();
}

void OutputSink::number(double value) {
    makeRoom(kMaxNumberChars);
    char* start = buffer_.data() + used_;
    used_ += static_cast<size_t>(formatNumber(start, value) - start);
}

void OutputSink::row(double first, const double* rest, size_t width) {
    // Each number needs up to 32 characters plus a comma or newline: width 3 reserves 4 * 33 = 132
    // bytes.
    makeRoom((width + 1) * (kMaxNumberChars + 1));
    char* p = buffer_.data() + used_;
    p = formatNumber(p, first);
    for (size_t k = 0; k < width; ++k) {
        *p++ = ',';
        p = formatNumber(p, rest[k]);
    }
    *p++ = '\n';
    used_ = static_cast<size_t>(p - buffer_.data());
}

void OutputSink::flush() {
    size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // Drops the unsent bytes, so a later flush does not retry them.
            used_ = 0;
            throw OutputError(name_ + ": cannot write: " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
}

void writeRows(OutputSink& out, std::span<const double> first, std::span<const double> rest, size_t width) {
    const double* r = rest.data();
    for (const double f : first) {
        out.row(f, r, width);
        r += width;
    }
}

}  // namespace halbrin::io
