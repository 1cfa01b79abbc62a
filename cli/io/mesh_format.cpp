/*
 * Decides from a file's leading bytes which reader can take it, and words the refusal when none
 * can. Both entry points first drop a byte-order mark and blanks, so the prefix tests see the
 * first real character. formatOf goes by content alone; guess, which serves only the message, also
 * looks at the file name and returns on the first test that matches, so the order of its tests
 * matters.
 */
#include "io/mesh_format.h"

#include "io/input_error.h"

namespace halbrin::io {
namespace {

using std::string_view;

// The mark is dropped only at the very front, before the blanks. The result is a view into the
// caller's bytes, which must outlive it.
string_view skipLead(string_view s) {
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    return s;
}

string_view firstLine(string_view s) { return s.substr(0, s.find('\n')); }

bool hasWord(string_view s, string_view word) { return s.find(word) != string_view::npos; }

// An XML file from its root element's name on, past the declaration and
// any comments; empty when head is not XML.
string_view xmlRoot(string_view head) {
    if (head.starts_with("<?")) {
        const size_t end = head.find("?>");
        // Without the npos test, end + 2 would wrap round to 1 and the scan would go on inside an
        // unclosed declaration.
        head = end == string_view::npos ? string_view{} : skipLead(head.substr(end + 2));
    }
    while (head.starts_with("<!")) {
        const size_t end = head.find('>');
        head = end == string_view::npos ? string_view{} : skipLead(head.substr(end + 1));
    }
    // The view runs on past the element's name to the end of the text, so callers test it with
    // starts_with, not equality.
    return head.starts_with('<') ? head.substr(1) : string_view{};
}

// What a file of another format is, and whether meshio reads it.
struct Guess {
    // A noun phrase with its article, because it is put straight after "this looks like ".
    std::string looks;
    bool meshio;
};

Guess guess(const std::string& file, string_view head) {
    const string_view name = file;
    const string_view line = firstLine(head);
    if (head.empty()) return {"an empty file", false};
    if (name.ends_with(".poly") || name.ends_with(".smesh"))
        return {
            "a Triangle .poly (a domain to mesh, not a mesh: run Triangle or TetGen on it and give the "
            ".node or .ele it writes)",
            false};
    // head reaches to the end of the file, so the cap keeps this search short on a large one;
    // substr shortens the range itself when fewer bytes are left.
    if (name.ends_with(".geo") || hasWord(line, "SetFactory") || hasWord(head.substr(0, 4096), "Point("))
        return {"a Gmsh .geo script (a geometry, not a mesh: mesh it with gmsh -2 or -3)", false};
    // Whatever starts with '<' returns inside this branch, so the tests below it never see such a
    // file.
    if (head.starts_with("<")) {
        const string_view root = xmlRoot(head);
        if (root.starts_with("Xdmf")) return {"an XDMF file", true};
        if (root.starts_with("dolfin")) return {"a DOLFIN XML mesh", true};
        return {"an XML file", false};
    }
    if (head.starts_with("(")) return {"an ANSYS mesh (the meshio flavour of .msh)", true};
    if (line.starts_with("MeshVersionFormatted") || name.ends_with(".mesh") || name.ends_with(".meshb"))
        return {"a medit .mesh", true};
    if (head.starts_with("\x89HDF")) return {"an HDF5 file (XDMF's data, MED, H5M, CGNS, ...)", true};
    if (head.starts_with("CDF\x01") || head.starts_with("CDF\x02")) return {"a netCDF file (Exodus)", true};
    if (head.starts_with("*")) return {"an Abaqus .inp file", true};
    if (line.starts_with("solid") || name.ends_with(".stl")) return {"an STL surface", true};
    if (line.starts_with("ply")) return {"a PLY file", true};
    if (line.starts_with("OFF")) return {"an OFF file", true};
    if (line.starts_with("v ") || name.ends_with(".obj")) return {"a Wavefront .obj", true};
    if (line.starts_with("NDIME")) return {"an SU2 mesh", true};
    if (hasWord(head.substr(0, 4096), "BEGIN BULK") || name.ends_with(".bdf") || name.ends_with(".nas"))
        return {"a Nastran bulk data file", true};
    if (line.starts_with("TITLE") || line.starts_with("VARIABLES")) return {"a Tecplot file", true};
    return {"a file of another format (its first line: " + quoted(line) + ")", false};
}

}  // namespace

MeshFormat formatOf(string_view bytes) {
    const string_view head = skipLead(bytes);
    if (head.starts_with("$")) return MeshFormat::msh;
    if (head.starts_with("# vtk DataFile")) return MeshFormat::vtkLegacy;
    // Only the root's name is tested, not its attributes: readMesh sends any VTKFile document to
    // readVtu.
    if (xmlRoot(head).starts_with("VTKFile")) return MeshFormat::vtu;
    return MeshFormat::unknown;
}

std::string unknownFormatMessage(const std::string& file, string_view bytes) {
    const Guess g = guess(file, skipLead(bytes));
    std::string m = file + ": this looks like " + g.looks +
                    ", which halbrin does not read; it reads Gmsh MSH 2.2 and 4.1 (.msh), VTK unstructured grids "
                    "(.vtu and legacy .vtk) and Triangle/TetGen .node/.ele pairs";
    if (g.meshio) m += "; the Python package takes any meshio.Mesh: halbrin.locate(meshio.read(path), queries)";
    return m;
}

}  // namespace halbrin::io
