/*
 * Turns the cells and point arrays of a parsed VTK grid into the parts of a mesh. addVtkCells
 * looks up each cell's type in a fixed table, stores the point numbers of those whose element type
 * has corners, and only counts the rest. takeVtkFields matches the requested names against the
 * file's arrays and calls back into the reader for the values of the matches alone. Errors leave
 * through the caller's fail in the first and through failIn in the second.
 */
#include "io/vtk_cells.h"

#include "face/interpolate.h"

#include <algorithm>
#include <cstring>

namespace halbrin::io {
namespace {

// A VTK cell type with its MSH kin (0: none) and its number of points.
struct VtkType {
    int64_t vtk;
    int64_t msh;
    // Compared only for cells that are stored; 0 where the type has no fixed number of points.
    int64_t points;
    const char* name;  // when it has no MSH kin
};

constexpr VtkType kVtkTypes[] = {
    {1, 15, 1, ""},
    {2, 0, 0, "VTK poly-vertices"},
    {3, 1, 2, ""},
    {4, 0, 0, "VTK poly-lines"},
    {5, 2, 3, ""},
    {6, 0, 0, "VTK triangle strips"},
    {7, 0, 0, "VTK polygons"},
    {8, 0, 4, "VTK pixels"},
    {9, 3, 4, ""},
    {10, 4, 4, ""},
    {11, 0, 8, "VTK voxels"},
    {12, 5, 8, ""},
    {13, 6, 6, ""},
    {14, 7, 5, ""},
    {21, 8, 3, ""},
    {22, 9, 6, ""},
    {23, 16, 8, ""},
    {24, 11, 10, ""},
    {25, 17, 20, ""},
    {26, 18, 15, ""},
    {27, 19, 13, ""},
    {28, 10, 9, ""},
    {29, 12, 27, ""},
    {42, 0, 0, "VTK polyhedra"},
};

// Null means a type the table lacks, while an entry with msh 0 is known but has only a name;
// addVtkCells words its counts by that difference.
const VtkType* vtkType(int64_t type) {
    for (const auto& t : kVtkTypes)
        if (t.vtk == type) return &t;
    return nullptr;
}

std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + quoted(n);
    return list;
}

}  // namespace

double numberOfBits(uint64_t bits, size_t bytes, char kind) {
    if (kind == 'f') {
        if (bytes == 4) {
            float f = 0;
            const auto b = static_cast<uint32_t>(bits);
            std::memcpy(&f, &b, 4);
            return static_cast<double>(f);
        }
        double d = 0;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // Whole numbers beyond 2^53 are rounded to a double here.
    if (kind == 'u') return static_cast<double>(bits);
    // The value's top bit is moved to bit 63 and shifted back down, which copies the sign: one
    // byte 0xFF has shift 56 and gives -1, 0x7F gives 127.
    const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);  // sign-extend
    return static_cast<double>(static_cast<int64_t>(bits << shift) >> shift);
}

// fail must not return: the loop would go on with a wrong size or store a point that does not
// exist.
void addVtkCells(MeshBuilder& mesh, const VtkCells& cells, int64_t numPoints,
                 const std::function<void(int64_t, const std::string&)>& fail) {
    const auto numCells = static_cast<int64_t>(cells.types.size());
    for (int64_t c = 0; c < numCells; ++c) {
        const int64_t type = cells.types[static_cast<size_t>(c)];
        const int64_t first = cells.starts[static_cast<size_t>(c)];
        const int64_t size = cells.starts[static_cast<size_t>(c) + 1] - first;
        const VtkType* t = vtkType(type);
        const ElementType* kin = t && t->msh > 0 ? elementType(t->msh) : nullptr;
        if (!kin || kin->corners == 0) {
            if (t && t->msh > 0)
                mesh.count(t->msh, 1);
            else
                mesh.count(0, 1, t ? std::string(t->name) : "VTK cells of type " + std::to_string(type));
            continue;
        }
        // Has to come before the loop below, which reads connectivity at first + from with no
        // bound check of its own.
        if (size != t->points)
            fail(c, "a cell of type " + std::to_string(type) + " (" + elementTypeName(t->msh) + ") has " +
                        std::to_string(t->points) + " points, this one " + std::to_string(size));
        mesh.reserveSimplices(kin->corners, static_cast<size_t>(kin->corners));
        std::vector<double>& out = mesh.simplices(kin->corners);
        std::vector<double>* whole = kin->quadratic() ? &mesh.wholeNodes(kin->corners) : nullptr;
        const int64_t kept = whole ? size : kin->corners;
        for (int64_t k = 0; k < kept; ++k) {
            const int64_t from = vtkNodeOf(k);  // a quadratic element's nodes in halbrin's order
            const int64_t p = cells.connectivity[static_cast<size_t>(first + from)];
            if (p < 0 || p >= numPoints)
                fail(c, "point " + std::to_string(p) + " is not one of the grid's " + std::to_string(numPoints) +
                            " (0 to " + std::to_string(numPoints - 1) + ")");
            // The mesh counts points from 1, so VTK point 0 is stored as 1.0. For a quadratic
            // triangle the first 3 of its 6 nodes go to out, and all 6 to whole.
            if (k < kin->corners) out.push_back(static_cast<double>(p) + 1.0);
            if (whole) whole->push_back(static_cast<double>(p) + 1.0);
        }
        mesh.count(t->msh, 1);
    }
}

void takeVtkFields(Mesh& mesh, const NodeDataRequest& request, const std::vector<std::string>& pointNames,
                   const std::vector<std::string>& cellNames, const std::function<NodeField(size_t)>& readPoint,
                   const std::string& file) {
    if (request.names.empty() && !request.onlyField) return;
    // Set before any return below, so the caller has the names even when no field is picked.
    mesh.fieldNames = pointNames;
    mesh.elementFieldNames = cellNames;
    if (request.step)
        failIn(file, "a VTK file holds the fields of one time, not time steps: leave out the time step (" +
                         std::to_string(*request.step) + ")");
    std::vector<std::string> names = request.names;
    if (request.onlyField) {
        // With no point array or several there is no single one to take: fields stays empty and no
        // error is raised.
        if (pointNames.size() != 1) return;
        names = pointNames;
    }
    const std::string has = pointNames.empty() ? "the file has no point data" : "its point data: " + listed(pointNames);
    for (const auto& name : names) {
        const auto at = std::find(pointNames.begin(), pointNames.end(), name);
        if (at == pointNames.end()) {
            // A name found among the cell arrays gets its own message, since the name is right and
            // only the place of its values is not.
            if (std::find(cellNames.begin(), cellNames.end(), name) != cellNames.end())
                failIn(file, quoted(name) +
                                 " is cell data: its values are per cell, not at the points, where "
                                 "interpolation needs them (" +
                                 has + ")");
            failIn(file, "no point data named " + quoted(name) + " (" + has + ")");
        }
        mesh.fields.push_back(readPoint(static_cast<size_t>(at - pointNames.begin())));
    }
}

}  // namespace halbrin::io
