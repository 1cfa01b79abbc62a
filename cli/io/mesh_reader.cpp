// mesh_reader.cpp: the entry of the mesh readers: which reader a file name
// asks for.
#include "io/mesh_reader.h"

#include <string_view>

#include "io/input_error.h"

namespace halbrin::io {

Mesh readMesh(const std::string& path, const NodeDataRequest& request) {
    const auto endsWith = [&](std::string_view ext) { return std::string_view(path).ends_with(ext); };
    if (endsWith(".node") || endsWith(".ele")) {
        if (!request.names.empty()) failIn(path, "$NodeData is read from Gmsh .msh files, and this is a .node/.ele mesh");
        const std::string stem = path.substr(0, path.rfind('.'));
        return readNodeEle(readSource(stem + ".node"), readSource(stem + ".ele"));
    }
    return readGmsh(readSource(path), request);
}

}  // namespace halbrin::io
