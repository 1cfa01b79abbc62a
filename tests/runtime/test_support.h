// test_support.h: small helpers shared by the runtime tests.
#ifndef HALBRIN_TESTS_RUNTIME_TEST_SUPPORT_H
#define HALBRIN_TESTS_RUNTIME_TEST_SUPPORT_H

#include <korvex/embed_testing.h>
#include "korvex/embed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace runtime_test {

// An input matrix that owns its data, for building MatrixView tables.
struct Input {
    int32_t rows;
    int32_t cols;
    std::vector<double> data;

    // The view is built from data's pointer, so keep this Input alive and its vector unresized
    // while the view is in use. Nothing checks that data holds rows * cols values.
    korvex::MatrixView view() const { return {rows, cols, data.data()}; }
};

inline Input scalar(double x) { return {1, 1, {x}}; }
inline Input column(std::vector<double> values) {
    // The count must be read before the move below empties values.
    const auto rows = static_cast<int32_t>(values.size());
    return {rows, 1, std::move(values)};
}
inline Input row(std::vector<double> values) {
    const auto cols = static_cast<int32_t>(values.size());
    return {1, cols, std::move(values)};
}

// Views come out in input order and point into inputs, which must outlive the result.
inline std::vector<korvex::MatrixView> views(const std::vector<Input>& inputs) {
    std::vector<korvex::MatrixView> out;
    for (const Input& in : inputs) out.push_back(in.view());
    return out;
}

inline korvex::CallResult builtin(const std::string& name, const std::vector<Input>& inputs, int32_t numOutputs = 1) {
    const std::vector<korvex::MatrixView> v = views(inputs);
    return korvex::callBuiltin(name, v, numOutputs);
}

inline korvex::CallResult call(const korvex::Module& module, const std::vector<Input>& inputs, int32_t numOutputs = 1) {
    const std::vector<korvex::MatrixView> v = views(inputs);
    return module.call(v, numOutputs);
}

inline std::vector<double> dataOf(const korvex::Matrix& m) {
    const std::span<const double> v = m.values();
    return {v.begin(), v.end()};
}

inline std::vector<int32_t> intsOf(std::span<const int32_t> v) { return {v.begin(), v.end()}; }

// The fixture module at path, loaded once per process: the tests use many
// calls, not many loads.
inline const korvex::Module& fixture(const char* path) {
    static std::map<std::string, korvex::Module>* modules = new std::map<std::string, korvex::Module>();
    auto it = modules->find(path);
    if (it == modules->end()) it = modules->emplace(path, korvex::Module::load(path)).first;
    return it->second;
}

// Restores the host's test switches when a test ends, however it ends.
class HostSettings {
public:
    HostSettings() = default;
    ~HostSettings() {
        korvex::setFailingOperation(0);
        korvex::setMemoryLimit(korvex::defaultMemoryLimit());
        korvex::setDebugMemory(false);
    }
    HostSettings(const HostSettings&) = delete;
    HostSettings& operator=(const HostSettings&) = delete;
};

// Asserts that a scope leaves the host's live arrays and blocks as it found them.
class HostBalance {
public:
    // Declare the guard before the results it should cover: locals die in reverse order, so those
    // are released by the time the destructor counts again.
    HostBalance() : arrays_(korvex::liveArrays()), blocks_(korvex::liveBlocks()) {}
    ~HostBalance() {
        // Equality works both ways: a scope that frees something older than itself fails too.
        // EXPECT lets both counts be reported.
        EXPECT_EQ(korvex::liveArrays(), arrays_) << "arrays left alive";
        EXPECT_EQ(korvex::liveBlocks(), blocks_) << "blocks left alive";
    }
    // A copy would repeat the comparison at its own, possibly different, end of scope.
    HostBalance(const HostBalance&) = delete;
    HostBalance& operator=(const HostBalance&) = delete;

private:
    int64_t arrays_;
    int64_t blocks_;
};

}  // namespace runtime_test

#endif
