// Allocations of the mesh reader, counted: every operator new of this
// process goes through the counter below, so a test can count what one
// reader call allocates. Gmsh writes binary MSH 2.2 with one element-block
// header per element, and 4.1 may hold a block per element too; room for the
// simplices must grow geometrically over such blocks, a few reallocations in
// all, not one per block (which made reading quadratic in the elements).
#include "io/mesh_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "support.h"

namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

void* operator new(size_t n) {
    ++allocations;
    if (void* p = std::malloc(n > 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace halbrin::io {
namespace {

using test::BinaryFile;

// n triangles (i, i+1, i+2) over n+2 nodes on a line bent into a zigzag,
// each element under a block header of its own, as Gmsh writes them.
std::string blockPerElement(const std::string& format, int32_t n) {
    BinaryFile f(false);
    const bool v41 = format == "4.1";
    const auto nodes = static_cast<uint64_t>(n) + 2;
    f.text("$MeshFormat\n" + format + " 1 8\n").num<int32_t>(1).text("\n$EndMeshFormat\n$Nodes\n");
    if (v41) {
        f.nums<uint64_t>(1, nodes, 1, nodes).nums<int32_t>(2, 1, 0).num<uint64_t>(nodes);
        for (uint64_t i = 1; i <= nodes; ++i) f.num<uint64_t>(i);
        for (uint64_t i = 1; i <= nodes; ++i) f.nums(double(i), double(i % 2), 0.0);
    } else {
        f.text(std::to_string(nodes) + "\n");
        for (int32_t i = 1; i <= n + 2; ++i) f.num<int32_t>(i).nums(double(i), double(i % 2), 0.0);
    }
    f.text("\n$EndNodes\n$Elements\n");
    if (v41)
        f.nums<uint64_t>(static_cast<uint64_t>(n), static_cast<uint64_t>(n), 1, static_cast<uint64_t>(n));
    else
        f.text(std::to_string(n) + "\n");
    for (int32_t e = 1; e <= n; ++e) {
        const auto tag = static_cast<uint64_t>(e);
        if (v41)
            f.nums<int32_t>(2, 1, 2).nums<uint64_t>(1, tag, tag, tag + 1, tag + 2);
        else
            f.nums<int32_t>(2, 1, 2, e, 1, 1, e, e + 1, e + 2);
    }
    return f.bytes + "\n$EndElements\n";
}

int64_t allocationsOfReading(const std::string& bytes, int64_t triangles) {
    const SourceText text{"m.msh", bytes};
    const int64_t before = allocations;
    const Mesh m = readGmsh(text);
    const int64_t made = allocations - before;
    EXPECT_EQ(m.simplices.rows, triangles);
    return made;
}

TEST(ReaderAllocations, AFileOfABlockPerElementGrowsItsSimplicesGeometrically) {
    for (const char* format : {"2.2", "4.1"}) {
        SCOPED_TRACE(format);
        const int64_t small = allocationsOfReading(blockPerElement(format, 1000), 1000);
        const int64_t large = allocationsOfReading(blockPerElement(format, 16000), 16000);
        // Sixteen times the blocks: a few more doublings, not 15,000 more blocks' worth.
        EXPECT_LT(large - small, 40) << "reading 1,000 elements took " << small << " allocations, 16,000 took "
                                     << large;
    }
}

}  // namespace
}  // namespace halbrin::io
