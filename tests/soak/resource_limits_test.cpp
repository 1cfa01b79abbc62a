// resource_limits_test.cpp: inputs whose outputs or working memory the machine
// cannot hold end with a clear error, not an abort or an exhausted machine.
//
// - Mesh files whose headers declare a billion nodes or elements, then end
//   early: the tool names the file (and line) in one line of error. It runs
//   with 1 GiB of address space (in builds without sanitizers, whose runtimes
//   need a vast one), so that even a large reservation it would never touch
//   fails, as "out of memory", instead of passing unseen.
// - Matrices of more than 2147483647 elements, as inputs and as an output the
//   module asks for: a host error naming the request.
// - Outputs and working blocks beyond the host's memory limit: a host error,
//   and nothing left live.
#include "tool_process.h"  // runTool, TempDir (tests/cli)

#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cstdlib>
#include <cstring>

#include <map>
#include <string>
#include <vector>

namespace halbrin_soak {
namespace {

using halbrin::test::runTool;
using halbrin::test::TempDir;
using halbrin::test::ToolOptions;
using halbrin::test::ToolRun;
using halbrin_test::callHalbrin;
using halbrin_test::Dense;

#ifdef HALBRIN_TOOL_SANITIZED
constexpr int64_t kToolAddressSpace = 0;
#else
constexpr int64_t kToolAddressSpace = int64_t{1} << 30;
#endif

const char* const kMsh22Header = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
const char* const kMsh41Header = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n";
const char* const kTriangleNode = "3 2 0 0\n1 0 0\n2 1 0\n3 0 1\n";

struct MeshCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::string mesh;      // the file given to --mesh
    std::string blamed;    // the file the message must name
    std::string declared;  // the count the message must quote
};

TEST(ResourceLimits, AMeshFileThatDeclaresABillionRecordsAndEndsEarlyFailsClearlyAndSmall) {
    const std::string h22 = kMsh22Header, h41 = kMsh41Header;
    const MeshCase cases[] = {
        {"MSH 2.2 nodes", {{"m.msh", h22 + "$Nodes\n1000000000\n1 0 0 0\n2 1 0 0\n"}}, "m.msh", "m.msh", "1000000000"},
        {"MSH 2.2 elements",
         {{"m.msh", h22 + "$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n$EndNodes\n$Elements\n1000000000\n"
                          "1 2 2 1 1 1 2 3\n"}},
         "m.msh",
         "m.msh",
         "1000000000"},
        {"MSH 4.1 nodes",
         {{"m.msh", h41 + "$Nodes\n1 1000000000 1 1000000000\n2 1 0 1000000000\n1\n2\n"}},
         "m.msh",
         "m.msh",
         "1000000000"},
        {"MSH 4.1 elements",
         {{"m.msh", h41 + "$Nodes\n1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n$EndNodes\n"
                          "$Elements\n1 1000000000 1 1000000000\n2 1 2 1000000000\n1 1 2 3\n"}},
         "m.msh",
         "m.msh",
         "1000000000"},
        {".node nodes",
         {{"m.node", "1000000000 2 0 0\n1 0 0\n2 1 0\n"}, {"m.ele", "1 3 0\n1 1 2 3\n"}},
         "m.node",
         "m.node",
         "1000000000"},
        {".ele elements",
         {{"m.node", kTriangleNode}, {"m.ele", "1000000000 3 0\n1 1 2 3\n"}},
         "m.ele",
         "m.ele",
         "1000000000"},
        // 4e9 numbers: more than one matrix can hold.
        {".ele elements beyond 32 bits",
         {{"m.node", kTriangleNode}, {"m.ele", "1000000000 4 0\n1 1 2 3 1\n"}},
         "m.ele",
         "m.ele",
         "1000000000"},
        // Found by fuzzing: one element of a billion nodes once reserved room for
        // all of them (8 GB) before reading the element.
        {".ele element of a billion nodes",
         {{"m.node", kTriangleNode}, {"m.ele", "1 1000000000 0\n1 1 2 3\n"}},
         "m.ele",
         "m.ele",
         "1000000000"},
    };
    for (const MeshCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, text] : c.files) dir.write(name, text);
        dir.write("q.csv", "0.2,0.2\n");
        const ToolRun f = runTool({"locate", "--mesh", c.mesh, "q.csv"},
                                  ToolOptions().in(dir.path().string()).addressSpace(kToolAddressSpace));
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_TRUE(f.err.starts_with("halbrin: " + c.blamed + ":")) << f.err;
        EXPECT_NE(f.err.find(c.declared), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find('\n'), f.err.size() - 1) << "one line: " << f.err;
    }
}

// A binary MSH 2.2 file (this machine's byte order) of a 200-by-200 grid of
// nodes, one triangle, and then the given $NodeData blocks.
std::string gridWithNodeData(const std::string& blocks) {
    constexpr int32_t kSide = 200;
    std::string f = "$MeshFormat\n2.2 1 8\n";
    const auto put = [&f](auto v) { f.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(int32_t{1});
    f += "\n$EndMeshFormat\n$Nodes\n" + std::to_string(kSide * kSide) + "\n";
    for (int32_t i = 0; i < kSide * kSide; ++i) {
        put(i + 1);
        put(double(i % kSide));
        put(double(i / kSide));
        put(0.0);
    }
    f += "\n$EndNodes\n$Elements\n1\n";
    for (const int32_t v : {2, 1, 0, 1, 1, 2, kSide + 1}) put(v);
    return f + "\n$EndElements\n" + blocks;
}

std::string nodeDataHeader(const char* name, int components, int count) {
    return std::string("$NodeData\n1\n\"") + name + "\"\n1\n0\n3\n0\n" + std::to_string(components) + "\n" +
           std::to_string(count) + "\n";
}

// A $NodeData block of 1,024 components with values at one node alone.
std::string oneNode() {
    std::string block = nodeDataHeader("big", 1024, 1);
    const int32_t tag = 1;
    block.append(reinterpret_cast<const char*>(&tag), 4);
    const std::vector<double> values(1024, 1.0);
    block.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    return block + "\n$EndNodeData\n";
}

// A $NodeData header alone once took numPoints rows of its components before
// a value was read: 1,024 components over 40,000 nodes, and no values, made
// 630 MB of a 1.1 MB file. What the reader holds grows with what the file
// holds, and the tool's peak stays within a few times the file's size of
// that of a run on a small field.
TEST(ResourceLimits, ANodeDataHeaderAloneTakesNoMoreMemoryThanTheFileHolds) {
#ifdef HALBRIN_TOOL_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the tool's";
#endif
    // Under valgrind a child's peak counts the pages of this process it had
    // before exec, and those grow from run to run.
    if (const char* preload = std::getenv("LD_PRELOAD"); preload && std::strstr(preload, "vgpreload"))
        GTEST_SKIP() << "under valgrind the tool's peak includes the test's own";
    TempDir dir;
    dir.write("q.csv", "0.2,0.2\n");
    std::string small = nodeDataHeader("small", 1, 3);
    for (const int32_t tag : {1, 2, 201}) {
        small.append(reinterpret_cast<const char*>(&tag), 4);
        const double v = tag;
        small.append(reinterpret_cast<const char*>(&v), 8);
    }
    dir.write("small.msh", gridWithNodeData(small + "\n$EndNodeData\n"));
    const ToolRun base = runTool({"interpolate", "--mesh", "small.msh", "--field", "small", "q.csv"},
                                 ToolOptions().in(dir.path().string()));
    ASSERT_EQ(base.status, 0) << base.err;
    const struct {
        const char* name;
        std::string blocks;
        const char* message;
    } cases[] = {
        {"no values", nodeDataHeader("big", 1024, 0) + "$EndNodeData\n", "gives no values"},
        {"values declared, none there", nodeDataHeader("big", 1024, 40000) + "$EndNodeData\n",
         "'$EndNodeData' after 0 of 40000 node values"},
        {"values at one node", oneNode(), "gives values at 1 of the "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = gridWithNodeData(c.blocks);
        dir.write("big.msh", file);
        const ToolRun r = runTool({"interpolate", "--mesh", "big.msh", "--field", "big", "q.csv"},
                                  ToolOptions().in(dir.path().string()));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_LE(r.maxRssKb * 1024, base.maxRssKb * 1024 + 4 * static_cast<int64_t>(file.size()))
            << "peak " << r.maxRssKb << " KiB, on the small field " << base.maxRssKb << " KiB, file " << file.size()
            << " bytes";
    }
}

Dense zeros(int32_t rows, int32_t cols) { return halbrin_test::zeros(rows, cols); }

TEST(ResourceLimits, AnInputOfMoreThan2147483647ElementsIsAHostError) {
    const korvex::Module module = korvex::Module::load(halbrin_test::modulePath());
    const double one = 1;
    const korvex::MatrixView small{1, 1, &one};
    struct Case {
        const char* name;
        size_t position;  // 0-based
        korvex::MatrixView view;
        std::string error;
    };
    const Case cases[] = {
        {"X 65536 by 65536", 0, {65536, 65536, &one}, "call: input 1 is 65536 by 65536, more than 2147483647 elements"},
        {"TRIANGLE 2147483647 by 3",
         1,
         {2147483647, 3, &one},
         "call: input 2 is 2147483647 by 3, more than 2147483647 elements"},
        {"XI 3 by 1073741824",
         2,
         {3, 1073741824, &one},
         "call: input 3 is 3 by 1073741824, more than 2147483647 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<korvex::MatrixView> in(4, small);
        in[c.position] = c.view;
        const korvex::CallResult r = module.call(in, 2);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.outputs.empty());
        EXPECT_EQ(korvex::liveArrays(), 0);
        EXPECT_EQ(korvex::liveBlocks(), 0);
    }
}

// dim 65535 and 32768 queries: XI just fits in 32 bits, but the coordinates
// output of mode 0, dim+1 by numQueries, is 2^31 elements. The queries are a
// reserved, never-touched mapping: the call must fail before it reads them.
TEST(ResourceLimits, AnOutputOfMoreThan2147483647ElementsIsAHostError) {
    constexpr int32_t kDim = 65535;
    constexpr int32_t kQueries = 32768;
    const size_t bytes = size_t{kDim} * size_t{kQueries} * sizeof(double);
    void* queries = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (queries == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << bytes << " bytes of address space";
    const std::vector<double> points(kDim, 0.0);
    const std::vector<double> simplex(kDim + 1, 1.0);
    const double mode = 0;
    const korvex::MatrixView in[] = {{kDim, 1, points.data()},
                                     {1, kDim + 1, simplex.data()},
                                     {kDim, kQueries, static_cast<const double*>(queries)},
                                     {1, 1, &mode}};
    const korvex::Module module = korvex::Module::load(halbrin_test::modulePath());
    const korvex::CallResult r = module.call(in, 2);
    ::munmap(queries, bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error->find("qvCreateDoubleMatrix"), std::string::npos) << *r.error;
    EXPECT_NE(r.error->find("more than 2147483647"), std::string::npos) << *r.error;
    EXPECT_EQ(korvex::liveArrays(), 0);
    EXPECT_EQ(korvex::liveBlocks(), 0);
}

// Restores the host's memory limit when it goes out of scope.
class MemoryLimit {
public:
    explicit MemoryLimit(int64_t bytes) : before_(korvex::memoryLimit()) { korvex::setMemoryLimit(bytes); }
    ~MemoryLimit() { korvex::setMemoryLimit(before_); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

private:
    int64_t before_;
};

TEST(ResourceLimits, WhatTheHostCannotHoldUnderItsMemoryLimitIsAHostError) {
    constexpr int64_t kLimit = int64_t{1} << 20;
    const halbrin_test::Mesh plate = halbrin_test::squareGrid(4, 4, 0.0, 0);
    // 1.2 MB of coordinates output.
    const Dense manyQueries = halbrin_test::randomQueries(2, 50000, 0.0, 4.0, 7);
    // 200,000 points: an index of 0.8 MB, then a 1.6 MB visit-stamp block in mode 2.
    const Dense fewQueries = halbrin_test::randomQueries(2, 10, 0.0, 4.0, 8);
    Dense manyPoints = zeros(2, 200000);
    for (int32_t k = 0; k < plate.numPoints(); ++k)
        for (int32_t r = 0; r < 2; ++r) manyPoints.data[size_t(k) * 2 + size_t(r)] = plate.points.at(r, k);
    struct Case {
        const char* name;
        std::vector<Dense> inputs;
        std::string request;  // what the message names
    };
    const Case cases[] = {
        {"the coordinates output",
         {plate.points, plate.simplices, manyQueries, halbrin_test::scalar(0)},
         "qvCreateDoubleMatrix"},
        {"the visit stamps", {manyPoints, plate.simplices, fewQueries, halbrin_test::scalar(2)}, "qvCalloc"},
    };
    MemoryLimit limit(kLimit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const korvex::CallResult r = callHalbrin(c.inputs, 2);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error->find(c.request), std::string::npos) << *r.error;
        EXPECT_NE(r.error->find("memory limit"), std::string::npos) << *r.error;
        EXPECT_EQ(korvex::liveArrays(), 0);
        EXPECT_EQ(korvex::liveBlocks(), 0);
    }
}

}  // namespace
}  // namespace halbrin_soak
