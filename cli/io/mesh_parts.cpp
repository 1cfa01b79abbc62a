/*
 * Holds the table of MSH element types with its lookups, and turns what a MeshBuilder has gathered
 * into a Mesh. A reader adds nodes, simplices, tags and counts first and calls finish last, once,
 * since finish moves the gathered vectors out. The corners column of the table decides there which
 * element types count as used and which as skipped.
 */
#include "io/mesh_parts.h"

#include <utility>

namespace halbrin::io {
namespace {

// Columns: type, nodes, corners, noun. Type 11 has 10 nodes but is searched through 4 corners. The
// numbers have gaps (31 is followed by 36), so the type is not an index into the table.
constexpr ElementType kElementTypes[] = {
    {1, 2, 0, "lines"},         {2, 3, 3, "triangles"},     {3, 4, 0, "quadrangles"},    {4, 4, 4, "tetrahedra"},
    {5, 8, 0, "hexahedra"},     {6, 6, 0, "prisms"},        {7, 5, 0, "pyramids"},       {8, 3, 0, "lines"},
    {9, 6, 3, "triangles"},     {10, 9, 0, "quadrangles"},  {11, 10, 4, "tetrahedra"},   {12, 27, 0, "hexahedra"},
    {13, 18, 0, "prisms"},      {14, 14, 0, "pyramids"},    {15, 1, 0, "points"},        {16, 8, 0, "quadrangles"},
    {17, 20, 0, "hexahedra"},   {18, 15, 0, "prisms"},      {19, 13, 0, "pyramids"},     {20, 9, 3, "triangles"},
    {21, 10, 3, "triangles"},   {22, 12, 3, "triangles"},   {23, 15, 3, "triangles"},    {24, 15, 3, "triangles"},
    {25, 21, 3, "triangles"},   {26, 4, 0, "lines"},        {27, 5, 0, "lines"},         {28, 6, 0, "lines"},
    {29, 20, 4, "tetrahedra"},  {30, 35, 4, "tetrahedra"},  {31, 56, 4, "tetrahedra"},   {36, 16, 0, "quadrangles"},
    {37, 25, 0, "quadrangles"}, {38, 36, 0, "quadrangles"}, {42, 28, 3, "triangles"},    {43, 36, 3, "triangles"},
    {44, 45, 3, "triangles"},   {45, 55, 3, "triangles"},   {46, 66, 3, "triangles"},    {47, 49, 0, "quadrangles"},
    {48, 64, 0, "quadrangles"}, {49, 81, 0, "quadrangles"}, {50, 100, 0, "quadrangles"}, {51, 121, 0, "quadrangles"},
    {62, 7, 0, "lines"},        {63, 8, 0, "lines"},        {64, 9, 0, "lines"},         {65, 10, 0, "lines"},
    {66, 11, 0, "lines"},       {71, 84, 4, "tetrahedra"},  {72, 120, 4, "tetrahedra"},  {73, 165, 4, "tetrahedra"},
    {74, 220, 4, "tetrahedra"}, {75, 286, 4, "tetrahedra"}, {90, 40, 0, "prisms"},       {91, 75, 0, "prisms"},
    {92, 64, 0, "hexahedra"},   {93, 125, 0, "hexahedra"},  {94, 216, 0, "hexahedra"},   {95, 343, 0, "hexahedra"},
    {96, 512, 0, "hexahedra"},  {97, 729, 0, "hexahedra"},  {98, 1000, 0, "hexahedra"},  {106, 126, 0, "prisms"},
    {107, 196, 0, "prisms"},    {108, 288, 0, "prisms"},    {109, 405, 0, "prisms"},     {110, 550, 0, "prisms"},
};

}  // namespace

// The pointer is into a static table, so it stays valid and the caller does not own it.
const ElementType* elementType(int64_t type) {
    for (const auto& t : kElementTypes)
        if (t.type == type) return &t;
    return nullptr;
}

void checkMatrixSize(const std::string& file, int64_t rows, int64_t cols, std::string_view what) {
    // Dividing avoids overflow in rows * cols, and cols > 0 guards the division. With 3 columns
    // the limit is 2147483647 / 3 = 715827882 rows; one more row fails.
    if (cols > 0 && rows > kMaxMatrixElements / cols)
        failIn(file, std::to_string(rows) + " " + std::string(what) + " of " + std::to_string(cols) +
                         " numbers are more than one matrix can hold (" + std::to_string(kMaxMatrixElements) +
                         " numbers)");
}

std::string elementTypeName(int64_t type) {
    const ElementType* t = elementType(type);
    if (!t) return "elements of type " + std::to_string(type);
    // Keeps the name from coming out as "1-node points".
    if (type == 15) return "points";
    return std::to_string(t->nodes) + "-node " + t->noun;
}

Mesh MeshBuilder::finish(const std::string& file) {
    Mesh mesh;
    const bool tets = !tetrahedra_.empty();
    const int64_t numNodes = static_cast<int64_t>(xyz_.size() / 3);
    bool flat = !tets;
    // Looks at each z and stops at the first that is not 0. Without nodes the mesh stays flat, but
    // points.cols is then set to 0.
    for (size_t i = 2; flat && i < xyz_.size(); i += 3) flat = xyz_[i] == 0.0;
    const int64_t dim = flat ? 2 : 3;
    checkMatrixSize(file, numNodes, dim, "nodes");
    mesh.points.rows = numNodes;
    mesh.points.cols = numNodes > 0 ? dim : 0;
    if (flat) {
        mesh.points.values.reserve(2 * static_cast<size_t>(numNodes));
        for (size_t i = 0; i < xyz_.size(); i += 3) {
            mesh.points.values.push_back(xyz_[i]);
            mesh.points.values.push_back(xyz_[i + 1]);
        }
    } else {
        // xyz_ is empty from here on, which is why numNodes was taken before.
        mesh.points.values = std::move(xyz_);
    }
    // addNode records a line only when it is above 0, so a binary file leaves lines_ short and the
    // table's lines stay empty, meaning unknown.
    if (lines_.size() == static_cast<size_t>(numNodes)) mesh.points.lines = std::move(lines_);
    // One tetrahedron is enough to leave all triangles out of the simplices.
    std::vector<double>& chosen = tets ? tetrahedra_ : triangles_;
    const int64_t nv = tets ? 4 : 3;
    const auto numSimplices = static_cast<int64_t>(chosen.size()) / nv;
    checkMatrixSize(file, numSimplices, nv, tets ? "tetrahedra" : "triangles");
    mesh.simplices.rows = numSimplices;
    mesh.simplices.cols = nv;
    mesh.simplices.values = std::move(chosen);
    mesh.simplexKind = tets ? "tetrahedra" : "triangles";
    // The quadratic nodes only when every simplex has them: a mesh of mixed
    // orders is used through its corners.
    std::vector<double>& whole = tets ? tetrahedra10_ : triangles6_;
    const int64_t wholeCols = tets ? 10 : 6;
    // Each quadratic simplex adds wholeCols numbers, so the sizes agree only if all are quadratic:
    // 10 triangles need 60 numbers, and with 8 of them 6-node there are 48, so nodes keeps no
    // rows.
    if (numSimplices > 0 && static_cast<int64_t>(whole.size()) == numSimplices * wholeCols) {
        mesh.nodes.rows = numSimplices;
        mesh.nodes.cols = wholeCols;
        mesh.nodes.values = std::move(whole);
    }
    if (tagged_) {
        mesh.pointTags = std::move(nodeTags_);
        mesh.simplexTags = std::move(tets ? tetrahedronTags_ : triangleTags_);
    }
    for (ElementCount& c : counts_) {
        if (c.name.empty()) c.name = elementTypeName(c.type);
        const ElementType* t = elementType(c.type);
        // In a tetrahedral mesh (nv 4) triangles have corners 3 and land in skippedTypes, as does
        // a type the table lacks. With 500 tetrahedra, 120 triangles and 8 points, skippedElements
        // is 128.
        const bool used = t && t->corners == nv;
        (used ? mesh.usedTypes : mesh.skippedTypes).push_back(c);
        if (!used) mesh.skippedElements += c.count;
    }
    return mesh;
}

}  // namespace halbrin::io
