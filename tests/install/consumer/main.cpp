// A program outside the halbrin tree, built against an installed halbrin: it
// loads the installed module through the embedding API and locates three
// queries in the unit square cut into two triangles, in the host's own
// convention (one point per column, 1-based simplex numbers as doubles, NaN
// for a query in no simplex). consumer_test.cmake builds it through
// find_package(halbrin) and through pkg-config and compares what it prints.
//
//   consumer [MODULE]    MODULE: the module file; by default the one the
//                        CMake package names (HALBRIN_MODULE_FILE)
#include <korvex/embed.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
#ifdef HALBRIN_MODULE_FILE
    std::string modulePath = HALBRIN_MODULE_FILE;
#else
    std::string modulePath;
#endif
    if (argc > 1) modulePath = argv[1];
    if (argc > 2 || modulePath.empty()) {
        std::fprintf(stderr, "usage: consumer MODULE\n");
        return 2;
    }
    try {
        const korvex::Module module = korvex::Module::load(modulePath);
        const double points[] = {0, 0, 1, 0, 0, 1, 1, 1};        // 2 by 4
        const double simplices[] = {1, 1, 2, 4, 4, 3};           // 2 by 3: [1 2 4; 1 4 3]
        const double queries[] = {0.75, 0.25, 0.25, 0.5, 2, 2};  // 2 by 3
        const double mode = 0;                                   // enclosing simplex and barycentric coordinates
        const korvex::MatrixView inputs[] = {{2, 4, points}, {2, 3, simplices}, {2, 3, queries}, {1, 1, &mode}};
        const korvex::CallResult result = module.call(inputs, 2);
        if (!result.ok()) {
            std::fprintf(stderr, "consumer: the call failed: %s\n", result.error->c_str());
            return 1;
        }
        const korvex::Matrix& simplex = *result.outputs[0];
        const korvex::Matrix& coordinates = *result.outputs[1];
        for (int32_t q = 0; q < simplex.rows(); ++q) {
            std::printf("query %d: simplex %g, coordinates", q + 1, simplex.data()[q]);
            for (int32_t c = 0; c < coordinates.rows(); ++c) {
                std::printf(" %g", coordinates.data()[q * coordinates.rows() + c]);
            }
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
    return 0;
}
