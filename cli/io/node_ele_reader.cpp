// node_ele_reader.cpp: Triangle/TetGen .node and .ele pairs.
//
// Both files are read line by line, fields split on blanks, '#' to the end
// of a line a comment. The .node header gives the count, the dimension and
// how many attributes and boundary markers each node has; the first node's
// number sets the index base (0 or 1) that both files use. An .ele header
// gives the count, the nodes per element and the attributes; of a quadratic
// element (6-node triangle, 10-node tetrahedron) the corners, listed first,
// are kept.
//
//   square.node: 4 2 0 0 / 0 0 0 / 1 1 0 / 2 1 1 / 3 0 1
//   square.ele:  2 3 0 / 0 0 1 2 / 1 0 2 3   -> triangles 1 2 3 and 1 3 4
#include <string_view>
#include <vector>

#include "io/mesh_parts.h"

namespace halbrin::io {
namespace {

using std::string_view;

// Reads the header line "count a b ..." with between minFields and
// maxFields integers (absent ones are 0); fails at the end of the file.
std::vector<int64_t> readHeader(Records& in, size_t minFields, size_t maxFields, string_view layout) {
    if (!in.next()) in.failEnd("the file is empty (expected " + std::string(layout) + ")");
    in.expectAtLeast(minFields, layout);
    if (in.size() > maxFields) in.failField(maxFields, "unexpected (expected " + std::string(layout) + ")");
    std::vector<int64_t> values(maxFields, 0);
    values[0] = in.count(0, kMaxMatrixElements);
    for (size_t i = 1; i < in.size(); ++i) values[i] = in.count(i, kMaxMatrixElements);
    return values;
}

void expectNoMore(Records& in, int64_t declared, string_view what) {
    if (in.next())
        in.fail("more " + std::string(what) + " than the " + std::to_string(declared) + " the first line declares");
}

}  // namespace

Mesh readNodeEle(const SourceText& node, const SourceText& ele) {
    Mesh mesh;
    Records nodes(node, true);
    const auto nh = readHeader(nodes, 2, 4, "count dimension attributes markers");
    const int64_t numNodes = nh[0];
    const int64_t dim = nh[1];
    if (dim != 2 && dim != 3) nodes.failField(1, "dimension " + std::to_string(dim) + " is not 2 or 3");
    if (nh[3] > 1) nodes.failField(3, "boundary markers " + std::to_string(nh[3]) + " is not 0 or 1");
    checkMatrixSize(node.name, numNodes, dim, "nodes");
    const size_t nodeFields = 1 + static_cast<size_t>(dim + nh[2] + nh[3]);
    const std::string nodeLayout = "index, " + std::to_string(dim) + " coordinates, " + std::to_string(nh[2]) +
                                   " attributes, " + std::to_string(nh[3]) + " markers";
    mesh.points.rows = numNodes;
    mesh.points.cols = dim;
    mesh.points.values.reserve(static_cast<size_t>(dim) * cappedReserve(numNodes, nodes.bytesLeft(), kMinRecordBytes));
    int64_t base = 0;
    for (int64_t i = 0; i < numNodes; ++i) {
        nodes.nextRecord(i, numNodes, "nodes");
        nodes.expectFields(nodeFields, nodeLayout);
        const int64_t index = nodes.integer(0);
        if (i == 0) base = index;
        if (index != base + i)
            nodes.failField(0, "node " + std::to_string(index) + " where " + std::to_string(base + i) +
                                   " was expected (nodes are numbered in order)");
        for (size_t c = 0; c < static_cast<size_t>(dim); ++c) mesh.points.values.push_back(nodes.number(1 + c));
        mesh.points.lines.push_back(nodes.line());
        mesh.pointTags.push_back(index);
    }
    expectNoMore(nodes, numNodes, "nodes");

    Records elements(ele, true);
    const auto eh = readHeader(elements, 2, 3, "count nodes-per-element attributes");
    const int64_t numElements = eh[0];
    const int64_t perElement = eh[1];
    if (perElement < 1) elements.failField(1, "nodes per element is 0");
    // Quadratic elements list their corners first.
    const int64_t corners = (dim == 2 && perElement == 6) || (dim == 3 && perElement == 10) ? dim + 1 : perElement;
    checkMatrixSize(ele.name, numElements, corners, "elements");
    const size_t eleFields = 1 + static_cast<size_t>(perElement + eh[2]);
    const std::string eleLayout =
        "index, " + std::to_string(perElement) + " nodes, " + std::to_string(eh[2]) + " attributes";
    mesh.simplices.rows = numElements;
    mesh.simplices.cols = corners;
    // Capped in numbers, not records: a header may declare elements of a
    // billion nodes, and every number takes at least two bytes of the file.
    mesh.simplices.values.reserve(cappedReserve(numElements * corners, elements.bytesLeft(), 2));
    for (int64_t i = 0; i < numElements; ++i) {
        elements.nextRecord(i, numElements, "elements");
        elements.expectFields(eleFields, eleLayout);
        mesh.simplexTags.push_back(elements.integer(0));
        for (size_t c = 1; c <= static_cast<size_t>(corners); ++c) {
            const int64_t v = elements.integer(c);
            if (v < base || v - base >= numNodes)
                elements.failField(c, "node " + std::to_string(v) + " names no node (the nodes are " +
                                          std::to_string(base) + " to " + std::to_string(base + numNodes - 1) + ")");
            mesh.simplices.values.push_back(static_cast<double>(v - base + 1));
        }
        mesh.simplices.lines.push_back(elements.line());
    }
    expectNoMore(elements, numElements, "elements");
    mesh.simplexKind = "elements";
    return mesh;
}

}  // namespace halbrin::io
