// Tests of the binary matrix files that the comparison script writes and every
// benchmark program reads.
#include "../workload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Gives the tests a path in gtest's temporary directory and a way to write arbitrary bytes, so
// that they can build files which writeMatrixFile would not produce.
class MatrixFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) {
        return (std::filesystem::path(::testing::TempDir()) / ("bench_" + name)).string();
    }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // test reads them.
    void writeRaw(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
};

TEST_F(MatrixFileTest, RoundTripKeepsShapeAndColumnMajorData) {
    const std::string file = path("round.bin");
    // Column by column this is the matrix 1 2 3 / 4 5 6. at(1, 0) reads data[1 + 0*2] = 4 and
    // at(0, 2) reads data[0 + 2*2] = 3; a row-major reading would give 5 and 2.
    bench::writeMatrixFile(file, 2, 3, std::vector<double>{1, 4, 2, 5, 3, 6});
    const bench::MatrixFile m = bench::readMatrixFile(file);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 3);
    EXPECT_EQ(m.at(1, 0), 4);
    EXPECT_EQ(m.at(0, 2), 3);
    std::remove(file.c_str());
}

TEST_F(MatrixFileTest, BadFilesAreRefusedNamingTheFile) {
    // A valid 2x2 header, which calls for 32 bytes of values: 8 are too few and 40 leave 8 over.
    // The explicit length 12 keeps the zero bytes, at which a plain C string would end.
    const std::string header = std::string("HBM1") + std::string("\x02\0\0\0\x02\0\0\0\0\0\0\0", 12);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"magic", std::string(16, 'x'), "not a binary matrix file"},
        {"short_header", "HBM1", "not a binary matrix file"},
        {"truncated", header + std::string(8, '\0'), "file ends before its 2x2 values"},
        {"trailing", header + std::string(40, '\0'), "data after the last value"},
    };
    for (const auto& c : cases) {
        const std::string file = path(c.name);
        writeRaw(file, c.bytes);
        try {
            bench::readMatrixFile(file);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        std::remove(file.c_str());
    }
    EXPECT_THROW(bench::readMatrixFile(path("missing")), std::runtime_error);
}

}  // namespace
