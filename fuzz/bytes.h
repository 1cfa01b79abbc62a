// bytes.h: reads a fuzz input as a stream of small decisions.
//
// Every read takes bytes from the front; once the input is used up every read
// gives 0, so that any input, however short, decodes to some complete case.
// The same bytes decode the same way in every build (no randomness, no
// platform-dependent layout), which keeps a saved input a faithful regression.
#ifndef HALBRIN_FUZZ_BYTES_H
#define HALBRIN_FUZZ_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halbrin_fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) noexcept : data_(data), size_(size) {}

    uint8_t byte() noexcept { return pos_ < size_ ? data_[pos_++] : uint8_t{0}; }

    // A number in [0, bound) (0 for a bound of 0).
    uint32_t below(uint32_t bound) noexcept { return bound == 0 ? 0 : byte() % bound; }

    // Eight bytes as a double, bit for bit (little-endian order of the input).
    double rawDouble() noexcept {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(byte()) << (8 * k);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    bool empty() const noexcept { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace halbrin_fuzz

#endif
