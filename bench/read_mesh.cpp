// read_mesh: Google Benchmark of the command's mesh reader on files laid out
// as Gmsh writes them, built in memory with a fixed layout (no randomness).
//
//   read_mesh [benchmark flags]
//
//   read/msh22-binary/N   binary MSH 2.2 of a grid of N triangles (two per
//                         square), one element-block header per element, as
//                         Gmsh writes it: the time per triangle stays flat as
//                         N grows (it grew with N while room for the simplices
//                         was reserved block by block)
//   read/msh22-ascii/N    the same mesh as ASCII MSH 2.2, for scale
#include "io/mesh_reader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The squares of a side-by-side grid, each cut into two triangles.
std::string gridMsh22(int32_t side, bool binary) {
    const int32_t nodes = (side + 1) * (side + 1);
    const int32_t triangles = 2 * side * side;
    std::string f = "$MeshFormat\n2.2 " + std::string(binary ? "1" : "0") + " 8\n";
    const auto put = [&f](auto v) { f.append(reinterpret_cast<const char*>(&v), sizeof v); };
    if (binary) {
        put(int32_t{1});
        f += "\n";
    }
    f += "$EndMeshFormat\n$Nodes\n" + std::to_string(nodes) + "\n";
    for (int32_t n = 0; n < nodes; ++n) {
        const double x = n % (side + 1), y = n / (side + 1);
        if (binary) {
            put(n + 1);
            put(x);
            put(y);
            put(0.0);
        } else {
            f += std::to_string(n + 1) + " " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        }
    }
    f += (binary ? "\n" : "") + std::string("$EndNodes\n$Elements\n") + std::to_string(triangles) + "\n";
    int32_t tag = 0;
    for (int32_t r = 0; r < side; ++r)
        for (int32_t c = 0; c < side; ++c) {
            const int32_t a = r * (side + 1) + c + 1, b = a + 1, d = a + side + 1, e = d + 1;
            const int32_t corners[2][3] = {{a, b, e}, {a, e, d}};
            for (const auto& t : corners) {
                ++tag;
                if (binary) {
                    for (const int32_t v : {2, 1, 2, tag, 1, 1, t[0], t[1], t[2]}) put(v);  // a header per element
                } else {
                    f += std::to_string(tag) + " 2 2 1 1 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " +
                         std::to_string(t[2]) + "\n";
                }
            }
        }
    return f + (binary ? "\n" : "") + "$EndElements\n";
}

void readGrid(benchmark::State& state, bool binary) {
    const auto side = static_cast<int32_t>(state.range(0));
    const halbrin::io::SourceText text{"grid.msh", gridMsh22(side, binary)};
    for (auto _ : state) {
        const halbrin::io::Mesh m = halbrin::io::readGmsh(text);
        benchmark::DoNotOptimize(m.simplices.values.data());
    }
    state.SetItemsProcessed(state.iterations() * 2 * side * side);
    state.SetLabel(std::to_string(2 * side * side) + " triangles");
}

}  // namespace

// Sides 71, 103, 145, 227: about 10k, 21k, 42k and 103k triangles.
BENCHMARK_CAPTURE(readGrid, msh22 - binary, true)->Name("read/msh22-binary")->Arg(71)->Arg(103)->Arg(145)->Arg(227);
BENCHMARK_CAPTURE(readGrid, msh22 - ascii, false)->Name("read/msh22-ascii")->Arg(71)->Arg(227);

BENCHMARK_MAIN();
