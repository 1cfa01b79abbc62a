// mesh_reader.cpp: the entry of the mesh readers: which reader a file name
// asks for.
#include "io/mesh_reader.h"

#include <string_view>

#include "io/input_error.h"
#include "io/mesh_format.h"

namespace halbrin::io {

Mesh readMesh(const std::string& path, const NodeDataRequest& request) {
    const auto endsWith = [&](std::string_view ext) { return std::string_view(path).ends_with(ext); };
    if (endsWith(".node") || endsWith(".ele")) {
        if (!request.names.empty())
            failIn(path,
                   "fields are read from MSH ($NodeData) and VTK (point data) files, and this is a .node/.ele "
                   "mesh, which has none");
        const std::string stem = path.substr(0, path.rfind('.'));
        return readNodeEle(readSource(stem + ".node"), readSource(stem + ".ele"));
    }
    const SourceText text = readSource(path);
    // By what the file holds, not by its name.
    switch (formatOf(text.bytes)) {
    case MeshFormat::msh:
        return readGmsh(text, request);
    case MeshFormat::vtu:
        return readVtu(text, request);
    case MeshFormat::vtkLegacy:
        return readVtkLegacy(text, request);
    case MeshFormat::unknown:
        break;
    }
    throw InputError(unknownFormatMessage(text.name, text.bytes));
}

}  // namespace halbrin::io
