// A program on the installed readers: the square of examples/square from its
// Gmsh file (argv[1]), searched through halbrin::Mesh; and a file that is no
// mesh (argv[2]), refused with the command's message.
#include <halbrin/read_mesh.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const halbrin::MeshFile file = halbrin::readMesh(argv[1]);
    std::printf("%d-D, %zu points, %zu simplices\n", file.dim, file.points.size() / file.dim,
                file.simplices.size() / (file.dim + 1));
    const halbrin::Mesh mesh(file.points, file.simplices, file.dim);
    const halbrin::Location found = mesh.locate(std::vector<double>{0.5, 0.25, 2, 2});
    std::printf("simplex %lld and %lld\n", static_cast<long long>(found.simplex[0]),
                static_cast<long long>(found.simplex[1]));
    try {
        halbrin::readMesh(argv[2]);
    } catch (const halbrin::Error& e) {
        // The message names the file first: FILE: what is wrong.
        const std::string message = e.what(), named = std::string(argv[2]) + ": ";
        std::printf("refused: %s\n",
                    message.rfind(named, 0) == 0 ? ("FILE: " + message.substr(named.size())).c_str() : message.c_str());
    }
    return 0;
}
