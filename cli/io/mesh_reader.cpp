// mesh_reader.cpp: the entry of the mesh readers: which reader a file name
// asks for.
#include "io/mesh_reader.h"

#include <string_view>

#include "io/input_error.h"

namespace halbrin::io {

Mesh readMesh(const std::string& path, const NodeDataRequest& request) {
    const auto endsWith = [&](std::string_view ext) { return std::string_view(path).ends_with(ext); };
    if (endsWith(".node") || endsWith(".ele")) {
        if (!request.names.empty())
            failIn(path, "fields are read from MSH ($NodeData) and VTK (point data) files, and this is a .node/.ele "
                         "mesh, which has none");
        const std::string stem = path.substr(0, path.rfind('.'));
        return readNodeEle(readSource(stem + ".node"), readSource(stem + ".ele"));
    }
    const SourceText text = readSource(path);
    // By what the file holds, not by its name.
    std::string_view head = text.bytes;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
        head.remove_prefix(1);
    if (head.starts_with("# vtk DataFile")) return readVtkLegacy(text, request);
    if (head.starts_with("<?xml") || head.starts_with("<VTKFile")) return readVtu(text, request);
    return readGmsh(text, request);
}

}  // namespace halbrin::io
