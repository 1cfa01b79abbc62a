// mesh_reader.cpp: Gmsh MSH 2.2/4.1 and .node/.ele readers.
//
// Both formats are read line by line from memory, one record per line, fields
// split on blanks. Counts declared in a header only cap how much is reserved up
// front (by what the rest of the file can hold), so a header that promises a
// billion nodes in a short file costs nothing before the reader notices that the
// file ends. Node tags become 1-based vertex numbers through TagMap: a plain
// array for the usual small dense tags, a hash map for the rest.
#include "io/mesh_reader.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/input_error.h"
#include "io/numbers.h"

namespace halbrin::io {
namespace {

using std::string_view;

// Fewest bytes a node or element record can take ("1 0 0 0\n"), used to cap
// reservations by the bytes left.
constexpr size_t kMinRecordBytes = 8;

// One line of a mesh file split into fields, with the helpers that parse a
// field or report what is wrong with it, naming the file, line and field.
class Records {
public:
    Records(const SourceText& text, bool hashComments)
        : text_(text), lines_(text), hashComments_(hashComments) {}

    // Moves to the next line that holds a field; false at the end of the text.
    bool next() {
        string_view line;
        while (lines_.next(line)) {
            if (hashComments_) line = line.substr(0, line.find('#'));
            fields_.clear();
            string_view rest = line, word;
            while (nextWord(rest, word)) fields_.push_back(word);
            if (!fields_.empty()) {
                line_ = line;
                return true;
            }
        }
        return false;
    }

    size_t size() const noexcept { return fields_.size(); }
    string_view field(size_t i) const noexcept { return fields_[i]; }
    // The line with the blanks at its ends cut off.
    string_view trimmed() const noexcept {
        const char* b = fields_.front().data();
        const char* e = fields_.back().data() + fields_.back().size();
        return {b, static_cast<size_t>(e - b)};
    }
    bool isSection() const noexcept { return fields_.front().starts_with('$'); }
    int64_t line() const noexcept { return lines_.number(); }
    size_t bytesLeft() const noexcept { return lines_.bytesLeft(); }
    const std::string& file() const noexcept { return text_.name; }

    [[noreturn]] void fail(string_view what) const { failAt(text_.name, line(), what); }
    [[noreturn]] void failField(size_t i, string_view what) const {
        failAtField(text_.name, line(), static_cast<int64_t>(i) + 1, what);
    }
    // At the end of the text: the message names the line after the last.
    [[noreturn]] void failEnd(string_view what) const { failAt(text_.name, line(), what); }

    // Exactly n fields, laid out as the layout text says ("tag x y z").
    void expectFields(size_t n, string_view layout) const {
        if (size() < n) failField(size(), "missing (expected " + std::string(layout) + ")");
        if (size() > n) failField(n, "unexpected (expected " + std::string(layout) + ")");
    }
    void expectAtLeast(size_t n, string_view layout) const {
        if (size() < n) failField(size(), "missing (expected " + std::string(layout) + ")");
    }

    int64_t integer(size_t i) const {
        int64_t v = 0;
        if (!parseInteger(fields_[i], v)) failField(i, quoted(fields_[i]) + " is not an integer");
        return v;
    }
    // A count: 0 <= value <= max.
    int64_t count(size_t i, int64_t max) const {
        const int64_t v = integer(i);
        if (v < 0) failField(i, quoted(fields_[i]) + " is not a count");
        if (v > max)
            failField(i, quoted(fields_[i]) + " is more than a matrix can hold (at most " +
                             std::to_string(max) + ")");
        return v;
    }
    double number(size_t i) const {
        double v = 0;
        switch (parseNumber(fields_[i], v)) {
        case ParseStatus::ok:
            return v;
        case ParseStatus::notANumber:
            failField(i, quoted(fields_[i]) + " is not a number");
        case ParseStatus::outOfRange:
            failField(i, quoted(fields_[i]) + " is out of range");
        }
        return v;
    }

    // The next line, which must be a data record: "what" names the records
    // ("nodes") for the message when the file or the section ends first.
    void nextRecord(int64_t done, int64_t declared, string_view what) {
        const auto progress = [&] {
            return " after " + std::to_string(done) + " of " + std::to_string(declared) + " " + std::string(what);
        };
        if (!next()) failEnd("the file ends" + progress());
        if (isSection()) fail(quoted(trimmed()) + progress());
    }

private:
    const SourceText& text_;
    LineCursor lines_;
    bool hashComments_;
    string_view line_;
    std::vector<string_view> fields_;
};

// Node tag -> 0-based vertex number in listing order.
class TagMap {
public:
    explicit TagMap(size_t denseLimit) : denseLimit_(denseLimit) {}

    // False if the tag is there already.
    bool insert(int64_t tag, int32_t vertex) {
        if (tag >= 0 && static_cast<uint64_t>(tag) < denseLimit_) {
            const auto t = static_cast<size_t>(tag);
            if (t >= dense_.size()) {
                size_t grown = dense_.size() * 2 > t + 1 ? dense_.size() * 2 : t + 1;
                if (grown > denseLimit_) grown = denseLimit_;
                dense_.resize(grown, kNoVertex);
            }
            if (dense_[t] != kNoVertex) return false;
            dense_[t] = vertex;
            return true;
        }
        return sparse_.emplace(tag, vertex).second;
    }

    // The vertex of the tag, or kNoVertex.
    int32_t find(int64_t tag) const {
        if (tag >= 0 && static_cast<uint64_t>(tag) < dense_.size())
            return dense_[static_cast<size_t>(tag)];
        const auto it = sparse_.find(tag);
        return it == sparse_.end() ? kNoVertex : it->second;
    }

    static constexpr int32_t kNoVertex = -1;

private:
    size_t denseLimit_;
    std::vector<int32_t> dense_;
    std::unordered_map<int64_t, int32_t> sparse_;
};

// Checks that rows-by-cols fits one matrix: InputError naming the file.
void checkMatrixSize(const std::string& file, int64_t rows, int64_t cols, string_view what) {
    if (cols > 0 && rows > kMaxMatrixElements / cols)
        failIn(file, std::to_string(rows) + " " + std::string(what) + " of " +
                         std::to_string(cols) + " numbers are more than one matrix can hold (" +
                         std::to_string(kMaxMatrixElements) + " numbers)");
}

// {==================================================================
// Gmsh MSH
// ===================================================================

constexpr int64_t kTriangle = 2;     // MSH element type of a 3-node triangle
constexpr int64_t kTetrahedron = 4;  // MSH element type of a 4-node tetrahedron

class GmshReader {
public:
    explicit GmshReader(const SourceText& text) : in_(text, false) {}

    Mesh read() {
        if (!in_.next() || in_.trimmed() != "$MeshFormat")
            in_.fail(in_.size() == 0 ? std::string("expected $MeshFormat, found an empty file")
                                     : "expected $MeshFormat, found " + quoted(in_.trimmed()));
        readFormat();
        while (in_.next()) {
            const string_view name = in_.trimmed();
            if (!in_.isSection())
                in_.fail("expected a section such as $Nodes, found " + quoted(name));
            if (name == "$Nodes") {
                if (nodesRead_) in_.fail("a second $Nodes section");
                version_ == 2 ? readNodes2() : readNodes4();
                nodesRead_ = true;
                expectEnd("$EndNodes");
            } else if (name == "$Elements") {
                if (!nodesRead_) in_.fail("$Elements before $Nodes");
                if (elementsRead_) in_.fail("a second $Elements section");
                version_ == 2 ? readElements2() : readElements4();
                elementsRead_ = true;
                expectEnd("$EndElements");
            } else {
                skipSection(name);
            }
        }
        if (!nodesRead_) failIn(in_.file(), "no $Nodes section");
        if (!elementsRead_) failIn(in_.file(), "no $Elements section");
        return finish();
    }

private:
    void readFormat() {
        if (!in_.next() || in_.isSection()) in_.fail("expected the format line: version file-type data-size");
        in_.expectAtLeast(2, "version file-type data-size");
        const string_view v = in_.field(0);
        if (v == "2" || v == "2.0" || v == "2.1" || v == "2.2")
            version_ = 2;
        else if (v == "4.1")
            version_ = 4;
        else
            in_.failField(0, "MSH version " + quoted(v) + " is not supported (2.2 and 4.1 are)");
        const int64_t fileType = in_.integer(1);
        if (fileType == 1)
            in_.failField(1, "binary MSH is not supported; save the mesh as ASCII");
        if (fileType != 0) in_.failField(1, "file-type " + quoted(in_.field(1)) + " is not 0 (ASCII)");
        expectEnd("$EndMeshFormat");
    }

    void expectEnd(string_view end) {
        if (!in_.next()) in_.failEnd("missing " + std::string(end) + " (the file ends)");
        if (in_.trimmed() != end)
            in_.fail("missing " + std::string(end) + " (found " + quoted(in_.trimmed()) + ")");
    }

    void skipSection(string_view name) {
        const std::string end = "$End" + std::string(name.substr(1));
        while (in_.next())
            if (in_.trimmed() == end) return;
        in_.failEnd("missing " + end + " (the file ends)");
    }

    // Prepares for declared nodes: reservations capped by the bytes left.
    void startNodes(int64_t declared) {
        const size_t n = cappedReserve(declared, in_.bytesLeft(), kMinRecordBytes);
        xyz_.reserve(3 * n);
        tags_ = TagMap(2 * n + 1024);
    }

    // Maps the tag in field 1 of this line to the 0-based vertex.
    void addTag(int64_t tag, int64_t vertex) {
        if (!tags_.insert(tag, static_cast<int32_t>(vertex)))
            in_.failField(0, "node tag " + std::to_string(tag) + " is listed twice");
    }

    // The line of counts that opens a section, laid out as layout says.
    void countLine(size_t fields, string_view layout) {
        if (!in_.next()) in_.failEnd("the file ends before " + std::string(layout));
        in_.expectFields(fields, layout);
    }

    void readNodes2() {
        countLine(1, "the node count");
        const int64_t declared = in_.count(0, kMaxMatrixElements);
        startNodes(declared);
        for (int64_t i = 0; i < declared; ++i) {
            in_.nextRecord(i, declared, "nodes");
            in_.expectFields(4, "tag x y z");
            addTag(in_.integer(0), i);
            for (size_t c = 1; c <= 3; ++c) xyz_.push_back(in_.number(c));
        }
    }

    void readNodes4() {
        countLine(4, "numEntityBlocks numNodes minNodeTag maxNodeTag");
        const int64_t headerLine = in_.line();
        const int64_t blocks = in_.count(0, kMaxMatrixElements);
        const int64_t declared = in_.count(1, kMaxMatrixElements);
        startNodes(declared);
        int64_t done = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            in_.nextRecord(b, blocks, "node blocks");
            in_.expectFields(4, "entityDim entityTag parametric numNodesInBlock");
            const int64_t entityDim = in_.integer(0);
            const int64_t parametric = in_.integer(2);
            const int64_t inBlock = in_.count(3, kMaxMatrixElements);
            if (entityDim < 0 || entityDim > 3) in_.failField(0, "entity dimension " + quoted(in_.field(0)) + " is not 0 to 3");
            if (parametric != 0 && parametric != 1) in_.failField(2, quoted(in_.field(2)) + " is not 0 or 1");
            if (inBlock > declared - done)
                in_.failField(3, "the blocks hold more nodes than the " + std::to_string(declared) + " declared");
            // The block lists its tags, then the coordinates in the same order.
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "node tags");
                in_.expectFields(1, "a node tag");
                addTag(in_.integer(0), done + i);
            }
            const size_t fields = 3 + static_cast<size_t>(parametric != 0 ? entityDim : 0);
            const char* layout = fields == 3 ? "x y z" : fields == 4 ? "x y z u" : fields == 5 ? "x y z u v" : "x y z u v w";
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "node coordinates");
                in_.expectFields(fields, layout);
                for (size_t c = 0; c < 3; ++c) xyz_.push_back(in_.number(c));
            }
            done += inBlock;
        }
        if (done != declared)
            failAt(in_.file(), headerLine, "the node blocks hold " + std::to_string(done) +
                                               " nodes, the header declares " + std::to_string(declared));
    }

    // Appends the vertex numbers of fields [first, first+n) to out, 1-based.
    void addSimplex(size_t first, size_t n, std::vector<double>& out) {
        for (size_t k = first; k < first + n; ++k) {
            const int64_t tag = in_.integer(k);
            const int32_t vertex = tags_.find(tag);
            if (vertex == TagMap::kNoVertex) in_.failField(k, "node tag " + std::to_string(tag) + " names no node");
            out.push_back(static_cast<double>(vertex) + 1.0);
        }
    }

    // MSH 2.2 does not say how many elements are of which type: room for all
    // of them as either kind, capped by the bytes left.
    void startElements(int64_t declared) {
        const size_t n = cappedReserve(declared, in_.bytesLeft(), kMinRecordBytes);
        triangles_.reserve(3 * n);
        tetrahedra_.reserve(4 * n);
    }

    void readElements2() {
        countLine(1, "the element count");
        const int64_t declared = in_.count(0, kMaxMatrixElements);
        startElements(declared);
        for (int64_t i = 0; i < declared; ++i) {
            in_.nextRecord(i, declared, "elements");
            in_.expectAtLeast(3, "tag type ntags tags... nodes...");
            const int64_t type = in_.integer(1);
            const int64_t ntags = in_.count(2, kMaxMatrixElements);
            if (static_cast<uint64_t>(ntags) > in_.size() - 3)
                in_.failField(in_.size(), "missing (the element has " + std::to_string(ntags) + " tags)");
            const size_t first = 3 + static_cast<size_t>(ntags);
            if (type == kTriangle || type == kTetrahedron) {
                const size_t nodes = type == kTriangle ? 3 : 4;
                in_.expectFields(first + nodes, type == kTriangle ? "tag 2 ntags tags... and 3 nodes"
                                                                  : "tag 4 ntags tags... and 4 nodes");
                addSimplex(first, nodes, type == kTriangle ? triangles_ : tetrahedra_);
            } else {
                ++otherElements_;
            }
        }
    }

    void readElements4() {
        countLine(4, "numEntityBlocks numElements minElementTag maxElementTag");
        const int64_t headerLine = in_.line();
        const int64_t blocks = in_.count(0, kMaxMatrixElements);
        const int64_t declared = in_.count(1, kMaxMatrixElements);
        int64_t done = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            in_.nextRecord(b, blocks, "element blocks");
            in_.expectFields(4, "entityDim entityTag elementType numElementsInBlock");
            const int64_t type = in_.integer(2);
            const int64_t inBlock = in_.count(3, kMaxMatrixElements);
            if (inBlock > declared - done)
                in_.failField(3, "the blocks hold more elements than the " + std::to_string(declared) + " declared");
            const bool simplex = type == kTriangle || type == kTetrahedron;
            const size_t nodes = type == kTriangle ? 3 : 4;
            if (simplex) {
                // Room for the block at once, growing geometrically over many blocks.
                std::vector<double>& out = type == kTriangle ? triangles_ : tetrahedra_;
                const size_t need = out.size() + nodes * cappedReserve(inBlock, in_.bytesLeft(), kMinRecordBytes);
                if (need > out.capacity()) out.reserve(need > 2 * out.capacity() ? need : 2 * out.capacity());
            }
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "elements");
                if (!simplex) continue;
                in_.expectFields(1 + nodes, type == kTriangle ? "tag and 3 nodes" : "tag and 4 nodes");
                in_.integer(0);
                addSimplex(1, nodes, type == kTriangle ? triangles_ : tetrahedra_);
            }
            if (!simplex) otherElements_ += inBlock;
            done += inBlock;
        }
        if (done != declared)
            failAt(in_.file(), headerLine, "the element blocks hold " + std::to_string(done) +
                                               " elements, the header declares " + std::to_string(declared));
    }

    Mesh finish() {
        Mesh mesh;
        const int64_t numNodes = static_cast<int64_t>(xyz_.size() / 3);
        bool flat = true;
        for (size_t i = 2; i < xyz_.size(); i += 3)
            if (xyz_[i] != 0.0) {
                flat = false;
                break;
            }
        const int64_t dim = flat ? 2 : 3;
        checkMatrixSize(in_.file(), numNodes, dim, "nodes");
        mesh.points.rows = numNodes;
        mesh.points.cols = numNodes > 0 ? dim : 0;
        if (flat) {
            mesh.points.values.reserve(2 * static_cast<size_t>(numNodes));
            for (size_t i = 0; i < xyz_.size(); i += 3) {
                mesh.points.values.push_back(xyz_[i]);
                mesh.points.values.push_back(xyz_[i + 1]);
            }
        } else {
            mesh.points.values = std::move(xyz_);
        }
        const bool tets = !tetrahedra_.empty();
        std::vector<double>& chosen = tets ? tetrahedra_ : triangles_;
        const int64_t nv = tets ? 4 : 3;
        const auto numSimplices = static_cast<int64_t>(chosen.size()) / nv;
        checkMatrixSize(in_.file(), numSimplices, nv, tets ? "tetrahedra" : "triangles");
        mesh.simplices.rows = numSimplices;
        mesh.simplices.cols = nv;
        mesh.simplices.values = std::move(chosen);
        mesh.simplexKind = tets ? "tetrahedra" : "triangles";
        mesh.skippedElements = otherElements_ + (tets ? static_cast<int64_t>(triangles_.size()) / 3 : 0);
        return mesh;
    }

    Records in_;
    int version_ = 0;         // 2 for MSH 2.x, 4 for MSH 4.1
    bool nodesRead_ = false;
    bool elementsRead_ = false;
    std::vector<double> xyz_;         // x y z of each node, in listing order
    TagMap tags_{0};                  // node tag -> 0-based vertex
    std::vector<double> triangles_;   // 3 1-based vertex numbers each
    std::vector<double> tetrahedra_;  // 4 1-based vertex numbers each
    int64_t otherElements_ = 0;       // elements neither triangle nor tetrahedron
};

// }==================================================================

// {==================================================================
// Triangle/TetGen .node and .ele
// ===================================================================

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
        in.fail("more " + std::string(what) + " than the " + std::to_string(declared) +
                " the first line declares");
}

}  // namespace

Mesh readGmsh(const SourceText& msh) { return GmshReader(msh).read(); }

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
    const std::string nodeLayout = "index, " + std::to_string(dim) + " coordinates, " +
                                   std::to_string(nh[2]) + " attributes, " +
                                   std::to_string(nh[3]) + " markers";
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
    const std::string eleLayout = "index, " + std::to_string(perElement) + " nodes, " +
                                  std::to_string(eh[2]) + " attributes";
    mesh.simplices.rows = numElements;
    mesh.simplices.cols = corners;
    // Capped in numbers, not records: a header may declare elements of a
    // billion nodes, and every number takes at least two bytes of the file.
    mesh.simplices.values.reserve(cappedReserve(numElements * corners, elements.bytesLeft(), 2));
    for (int64_t i = 0; i < numElements; ++i) {
        elements.nextRecord(i, numElements, "elements");
        elements.expectFields(eleFields, eleLayout);
        elements.integer(0);
        for (size_t c = 1; c <= static_cast<size_t>(corners); ++c) {
            const int64_t v = elements.integer(c);
            if (v < base || v - base >= numNodes)
                elements.failField(c, "node " + std::to_string(v) + " names no node (the nodes are " +
                                          std::to_string(base) + " to " + std::to_string(base + numNodes - 1) + ")");
            mesh.simplices.values.push_back(static_cast<double>(v - base + 1));
        }
    }
    expectNoMore(elements, numElements, "elements");
    mesh.simplexKind = "elements";
    return mesh;
}

Mesh readMesh(const std::string& path) {
    const auto endsWith = [&](string_view ext) { return string_view(path).ends_with(ext); };
    if (endsWith(".node") || endsWith(".ele")) {
        const std::string stem = path.substr(0, path.rfind('.'));
        return readNodeEle(readSource(stem + ".node"), readSource(stem + ".ele"));
    }
    return readGmsh(readSource(path));
}

}  // namespace halbrin::io
