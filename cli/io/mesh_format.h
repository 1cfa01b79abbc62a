// mesh_format.h: what a mesh file is, told by its first bytes (internal to
// cli/io), and the message for one the readers do not take.
//
//   formatOf("$MeshFormat\n...")            -> MeshFormat::msh
//   unknownFormatMessage("m.mesh", "MeshVersionFormatted 2\n...")
//     -> "m.mesh: this looks like a medit .mesh, which halbrin does not read; it reads ...;
//         the Python package takes any meshio.Mesh: halbrin.locate(meshio.read(path), queries)"
#ifndef HALBRIN_CLI_IO_MESH_FORMAT_H
#define HALBRIN_CLI_IO_MESH_FORMAT_H

#include <string>
#include <string_view>

namespace halbrin::io {

enum class MeshFormat { msh, vtu, vtkLegacy, unknown };

// The format of a file by its first bytes (past a byte-order mark and blanks).
MeshFormat formatOf(std::string_view bytes);

// The message for a file of no format the readers take: the file, what it
// looks like, the formats read, and for a format that meshio reads, how the
// Python package takes it.
std::string unknownFormatMessage(const std::string& file, std::string_view bytes);

}  // namespace halbrin::io

#endif
