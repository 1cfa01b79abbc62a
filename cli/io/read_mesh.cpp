// read_mesh.cpp: halbrin::readMesh of read_mesh.h over the command's readers
// (mesh_reader.h): their tables turned into halbrin.h's terms, their
// InputError into halbrin::Error.
#include "halbrin/read_mesh.h"

#include "io/input_error.h"
#include "io/mesh_reader.h"

#include <utility>

namespace halbrin {
namespace {

// 1-based vertex numbers as doubles, row-major, as 0-based indices.
std::vector<int64_t> zeroBased(const io::Table& t) {
    std::vector<int64_t> out(t.values.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int64_t>(t.values[i]) - 1;
    return out;
}

// The file's point fields: a first read asks for its one field, which also
// tells the names of all; a file of several is read again for all of them.
io::Mesh readWithFields(const std::string& path) {
    io::NodeDataRequest one;
    one.onlyField = true;
    io::Mesh mesh = io::readMesh(path, one);
    if (mesh.fieldNames.size() <= 1) return mesh;
    io::NodeDataRequest all;
    all.names = mesh.fieldNames;
    return io::readMesh(path, all);
}

}  // namespace

MeshFile readMesh(const std::string& path) {
    io::Mesh mesh;
    try {
        mesh = readWithFields(path);
    } catch (const io::InputError& e) {
        throw Error(e.what());
    }
    MeshFile out;
    out.dim = static_cast<int>(mesh.points.cols);
    out.points = std::move(mesh.points.values);
    out.simplices = zeroBased(mesh.simplices);
    if (mesh.nodes.rows > 0) {
        out.nodes = zeroBased(mesh.nodes);
        out.nodesPerSimplex = static_cast<int>(mesh.nodes.cols);
    }
    for (io::NodeField& f : mesh.fields) out.fields.push_back({f.name, f.components, std::move(f.values)});
    out.pointTags = std::move(mesh.pointTags);
    out.simplexTags = std::move(mesh.simplexTags);
    for (const io::ElementCount& skipped : mesh.skippedTypes)
        out.notes.push_back("skipped " + std::to_string(skipped.count) + " " + skipped.name);
    return out;
}

}  // namespace halbrin
