// workload.h: reads the benchmark's binary matrix files.
//
// The comparison script (bench/compare) writes each workload matrix as the 4
// bytes "HBM1", int32 rows, int32 cols, int32 0, then rows*cols little-endian
// doubles in column-major order: the layout the module takes its inputs in, so
// a file's data is passed to a call without conversion. A points file holds
// one vertex per column, a queries file one query per column, a simplices file
// one simplex per row with 1-based vertex numbers.
#ifndef HALBRIN_BENCH_WORKLOAD_H
#define HALBRIN_BENCH_WORKLOAD_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct MatrixFile {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> data;  // rows*cols, column-major

    double at(int64_t row, int64_t col) const { return data[static_cast<size_t>(row + col * rows)]; }
};

// The matrix in `path`; throws std::runtime_error naming the file on any fault.
inline MatrixFile readMatrixFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    char magic[4] = {};
    int32_t shape[3] = {};
    in.read(magic, sizeof magic);
    in.read(reinterpret_cast<char*>(shape), sizeof shape);
    if (!in || std::memcmp(magic, "HBM1", 4) != 0) throw std::runtime_error(path + ": not a binary matrix file");
    if (shape[0] < 0 || shape[1] < 0) throw std::runtime_error(path + ": negative matrix size");
    MatrixFile m;
    m.rows = shape[0];
    m.cols = shape[1];
    const auto count = static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols);
    m.data.resize(count);
    in.read(reinterpret_cast<char*>(m.data.data()), static_cast<std::streamsize>(count * sizeof(double)));
    if (static_cast<size_t>(in.gcount()) != count * sizeof(double))
        throw std::runtime_error(path + ": file ends before its " + std::to_string(m.rows) + "x" +
                                 std::to_string(m.cols) + " values");
    if (in.peek() != std::char_traits<char>::eof()) throw std::runtime_error(path + ": data after the last value");
    return m;
}

// Writes `data` (rows*cols, column-major) in the same format.
inline void writeMatrixFile(const std::string& path, int32_t rows, int32_t cols, std::span<const double> data) {
    if (data.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols))
        throw std::runtime_error(path + ": matrix size does not match its data");
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        const int32_t shape[3] = {rows, cols, 0};
        out.write("HBM1", 4);
        out.write(reinterpret_cast<const char*>(shape), sizeof shape);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size() * sizeof(double)));
        if (!out.flush()) throw std::runtime_error(path + ": cannot write");
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) throw std::runtime_error(path + ": cannot write");
}

}  // namespace bench

#endif
