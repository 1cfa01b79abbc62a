// The square of examples/square, four triangles around its centre, searched
// through halbrin's C++ face: points and queries as rows of doubles,
// triangles as 0-based vertex indices, -1 for a query in no triangle.
#include <halbrin/halbrin.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    const std::vector<double> points = {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.5};        // 5 points, x y
    const std::vector<int32_t> triangles = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};  // 4 triangles
    const std::vector<double> queries = {0.5, 0.25, 0.75, 0.5, 1.5, 0.5};         // 3 queries
    try {
        const halbrin::Mesh mesh(points, triangles, 2);
        const halbrin::Location found = mesh.locate(queries);
        const halbrin::NearestVertex nearest = mesh.nearestVertex(queries);
        for (size_t q = 0; q < found.simplex.size(); ++q) {
            const double* b = &found.barycentric[3 * q];
            std::printf("query %zu: triangle %lld, barycentric %g %g %g, nearest vertex %lld at %g\n", q,
                        static_cast<long long>(found.simplex[q]), b[0], b[1], b[2],
                        static_cast<long long>(nearest.vertex[q]), nearest.squaredDistance[q]);
        }
        // Vertex numbers from 1, as the files of examples/square have them:
        const std::vector<int32_t> oneBased = {1, 2, 5, 2, 3, 5, 3, 4, 5, 4, 1, 5};
        const halbrin::Mesh wrong(points, oneBased, 2);
    } catch (const halbrin::Error& e) {
        std::printf("halbrin::Error: %s\n", e.what());
    }
    return 0;
}
