// mesh_reader.cpp: Gmsh MSH 2.2/4.1 and .node/.ele readers.
//
// Both formats are read line by line from memory, one record per line, fields
// split on blanks. Counts declared in a header only cap how much is reserved up
// front (by what the rest of the file can hold), so a header that promises a
// billion nodes in a short file costs nothing before the reader notices that the
// file ends. Node tags become 1-based vertex numbers through TagMap: a plain
// array for the usual small dense tags, a hash map for the rest.
#include "io/mesh_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// What the reader knows of each MSH element type: its node count, which a
// binary file does not repeat per element, and the corners it is used
// through when it is a triangle or a tetrahedron of any order (Gmsh lists the
// corner nodes first).
struct ElementType {
    int64_t type;
    int32_t nodes;
    int32_t corners;  // 3 triangle, 4 tetrahedron, 0 any other kind
    const char* noun;
};

constexpr ElementType kElementTypes[] = {
    {1, 2, 0, "lines"},         {2, 3, 3, "triangles"},     {3, 4, 0, "quadrangles"},
    {4, 4, 4, "tetrahedra"},    {5, 8, 0, "hexahedra"},     {6, 6, 0, "prisms"},
    {7, 5, 0, "pyramids"},      {8, 3, 0, "lines"},         {9, 6, 3, "triangles"},
    {10, 9, 0, "quadrangles"},  {11, 10, 4, "tetrahedra"},  {12, 27, 0, "hexahedra"},
    {13, 18, 0, "prisms"},      {14, 14, 0, "pyramids"},    {15, 1, 0, "points"},
    {16, 8, 0, "quadrangles"},  {17, 20, 0, "hexahedra"},   {18, 15, 0, "prisms"},
    {19, 13, 0, "pyramids"},    {20, 9, 3, "triangles"},    {21, 10, 3, "triangles"},
    {22, 12, 3, "triangles"},   {23, 15, 3, "triangles"},   {24, 15, 3, "triangles"},
    {25, 21, 3, "triangles"},   {26, 4, 0, "lines"},        {27, 5, 0, "lines"},
    {28, 6, 0, "lines"},        {29, 20, 4, "tetrahedra"},  {30, 35, 4, "tetrahedra"},
    {31, 56, 4, "tetrahedra"},  {36, 16, 0, "quadrangles"}, {37, 25, 0, "quadrangles"},
    {38, 36, 0, "quadrangles"}, {42, 28, 3, "triangles"},   {43, 36, 3, "triangles"},
    {44, 45, 3, "triangles"},   {45, 55, 3, "triangles"},   {46, 66, 3, "triangles"},
    {47, 49, 0, "quadrangles"}, {48, 64, 0, "quadrangles"}, {49, 81, 0, "quadrangles"},
    {50, 100, 0, "quadrangles"}, {51, 121, 0, "quadrangles"}, {62, 7, 0, "lines"},
    {63, 8, 0, "lines"},        {64, 9, 0, "lines"},        {65, 10, 0, "lines"},
    {66, 11, 0, "lines"},       {71, 84, 4, "tetrahedra"},  {72, 120, 4, "tetrahedra"},
    {73, 165, 4, "tetrahedra"}, {74, 220, 4, "tetrahedra"}, {75, 286, 4, "tetrahedra"},
    {90, 40, 0, "prisms"},      {91, 75, 0, "prisms"},      {92, 64, 0, "hexahedra"},
    {93, 125, 0, "hexahedra"},  {94, 216, 0, "hexahedra"},  {95, 343, 0, "hexahedra"},
    {96, 512, 0, "hexahedra"},  {97, 729, 0, "hexahedra"},  {98, 1000, 0, "hexahedra"},
    {106, 126, 0, "prisms"},    {107, 196, 0, "prisms"},    {108, 288, 0, "prisms"},
    {109, 405, 0, "prisms"},    {110, 550, 0, "prisms"},
};

const ElementType* elementType(int64_t type) {
    for (const auto& t : kElementTypes)
        if (t.type == type) return &t;
    return nullptr;
}

// The nodes, the simplices and the count of every element type of an MSH
// file, as the ASCII and the binary reader find them.
class MeshBuilder {
public:
    // Prepares for about n nodes.
    void reserveNodes(size_t n) {
        xyz_.reserve(3 * n);
        tags_ = TagMap(2 * n + 1024);
    }
    // False if the tag is there already. line: where the node's coordinates
    // are, 0 in a binary file.
    bool addNode(int64_t tag, const double (&xyz)[3], int64_t line) {
        if (!tags_.insert(tag, static_cast<int32_t>(xyz_.size() / 3))) return false;
        xyz_.insert(xyz_.end(), xyz, xyz + 3);
        if (line > 0) lines_.push_back(line);
        return true;
    }
    // The 0-based vertex of the tag, or TagMap::kNoVertex.
    int32_t vertexOf(int64_t tag) const { return tags_.find(tag); }
    int64_t numNodes() const noexcept { return static_cast<int64_t>(xyz_.size() / 3); }
    // Where the corners of simplices of that many corners go, 1-based.
    std::vector<double>& simplices(int32_t corners) { return corners == 4 ? tetrahedra_ : triangles_; }
    // Room for more numbers of simplices of that many corners, growing
    // geometrically: a file of a block per element (as Gmsh writes binary
    // MSH 2.2) reallocates a few times in all, not once per element.
    void reserveSimplices(int32_t corners, size_t more) {
        std::vector<double>& out = simplices(corners);
        const size_t need = out.size() + more;
        if (need > out.capacity()) out.reserve(need > 2 * out.capacity() ? need : 2 * out.capacity());
    }
    // Counts n more elements of the type.
    void count(int64_t type, int64_t n) {
        if (n == 0) return;
        if (last_ < counts_.size() && counts_[last_].type == type) {
            counts_[last_].count += n;
            return;
        }
        for (last_ = 0; last_ < counts_.size(); ++last_)
            if (counts_[last_].type == type) {
                counts_[last_].count += n;
                return;
            }
        counts_.push_back({type, n});
    }

    Mesh finish(const std::string& file) {
        Mesh mesh;
        const bool tets = !tetrahedra_.empty();
        const int64_t numNodes = static_cast<int64_t>(xyz_.size() / 3);
        bool flat = !tets;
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
            mesh.points.values = std::move(xyz_);
        }
        if (lines_.size() == static_cast<size_t>(numNodes)) mesh.points.lines = std::move(lines_);
        std::vector<double>& chosen = tets ? tetrahedra_ : triangles_;
        const int64_t nv = tets ? 4 : 3;
        const auto numSimplices = static_cast<int64_t>(chosen.size()) / nv;
        checkMatrixSize(file, numSimplices, nv, tets ? "tetrahedra" : "triangles");
        mesh.simplices.rows = numSimplices;
        mesh.simplices.cols = nv;
        mesh.simplices.values = std::move(chosen);
        mesh.simplexKind = tets ? "tetrahedra" : "triangles";
        for (const auto& c : counts_) {
            const ElementType* t = elementType(c.type);
            const bool used = t && t->corners == nv;
            (used ? mesh.usedTypes : mesh.skippedTypes).push_back(c);
            if (!used) mesh.skippedElements += c.count;
        }
        return mesh;
    }

private:
    std::vector<double> xyz_;         // x y z of each node, in listing order
    std::vector<int64_t> lines_;      // the line of each node (ASCII only)
    TagMap tags_{0};                  // node tag -> 0-based vertex
    std::vector<double> triangles_;   // 3 1-based vertex numbers each
    std::vector<double> tetrahedra_;  // 4 1-based vertex numbers each
    std::vector<ElementCount> counts_;
    size_t last_ = 0;                 // counts_ of the type counted last
};

// What opens a $NodeData block: its tags, each on a line of its own.
//   1                 the number of string tags
//   "temperature"     the field's name (the first string tag)
//   1                 the number of real tags
//   0.5               the time (the first real tag)
//   3                 the number of integer tags: at least these three,
//   2                 the time-step index,
//   1                 the number of components,
//   431               the number of nodes with values (a partition may follow)
struct NodeDataHeader {
    std::string name;
    int64_t step = 0;
    int64_t components = 0;
    int64_t count = 0;
};

// A string tag without the double quotes around it.
string_view unquotedTag(string_view l) {
    return l.size() >= 2 && l.front() == '"' && l.back() == '"' ? l.substr(1, l.size() - 2) : l;
}

bool isElementData(string_view section) { return section == "$ElementData" || section == "$ElementNodeData"; }

// The name an $ElementData block's header gives (its first string tag), read
// through nextLine(), which returns the next line with the blanks at its ends
// cut off, or nothing at the end of the header; "" when it gives none.
template <typename NextLine>
std::string dataBlockName(NextLine&& nextLine) {
    const std::optional<string_view> count = nextLine();
    int64_t n = 0;
    if (!count || !parseInteger(*count, n) || n < 1) return "";
    const std::optional<string_view> name = nextLine();
    return name ? std::string(unquotedTag(*name)) : "";
}

// Reads the header through nextLine(what), which returns the next line with
// the blanks at its ends cut off or fails saying that what was expected, and
// fail(message), which names the line read last.
template <typename NextLine, typename Fail>
NodeDataHeader readNodeDataHeader(NextLine&& nextLine, Fail&& fail) {
    const auto countOf = [&](string_view what) {
        const string_view l = nextLine(what);
        int64_t v = 0;
        if (!parseInteger(l, v) || v < 0) fail(quoted(l) + " is not " + std::string(what));
        return v;
    };
    NodeDataHeader h;
    const int64_t strings = countOf("the number of string tags");
    for (int64_t k = 0; k < strings; ++k) {
        const string_view l = nextLine("a string tag");
        if (k == 0) h.name = unquotedTag(l);
    }
    const int64_t reals = countOf("the number of real tags");
    for (int64_t k = 0; k < reals; ++k) {
        const string_view l = nextLine("a real tag");
        double ignored = 0;
        if (parseNumber(l, ignored) != ParseStatus::ok) fail(quoted(l) + " is not a number (a real tag)");
    }
    const int64_t ints = countOf("the number of integer tags");
    if (ints < 3)
        fail("a $NodeData block has at least 3 integer tags (time step, components, nodes), this one " +
             std::to_string(ints));
    const char* const meaning[] = {"the time-step index", "the number of components", "the number of nodes"};
    int64_t tags[3] = {};
    for (int64_t k = 0; k < ints; ++k) {
        const string_view l = nextLine(k < 3 ? meaning[k] : "an integer tag");
        int64_t v = 0;
        if (!parseInteger(l, v)) fail(quoted(l) + " is not an integer (" + (k < 3 ? meaning[k] : "an integer tag") + ")");
        if (k == 1 && (v < 1 || v > 1024)) fail(std::to_string(v) + " is not a number of components from 1 to 1024");
        if (k == 2 && (v < 0 || v > kMaxMatrixElements)) fail(std::to_string(v) + " is not a count of nodes");
        if (k < 3) tags[k] = v;
    }
    h.step = tags[0];
    h.components = tags[1];
    h.count = tags[2];
    return h;
}

// The fields a NodeDataRequest asks for, gathered block by block, and the
// names and steps of every $NodeData block, for the message when a field
// or step is not there. A block's records are kept as they are read, so what
// is held grows with the bytes of the file, never with what a header
// declares; the fields take their full numPoints rows only at the end.
class NodeDataCollector {
public:
    explicit NodeDataCollector(const NodeDataRequest& request) : request_(request) {
        for (const auto& name : request.names) add(name);
    }

    bool wanted() const noexcept { return !request_.names.empty() || request_.onlyField; }

    // Whether the records of the block of this header are kept; fail(message)
    // names the block.
    template <typename Fail>
    bool start(const NodeDataHeader& h, int64_t numPoints, Fail&& fail) {
        if (std::find(seen_.begin(), seen_.end(), h.name) == seen_.end()) seen_.push_back(h.name);
        if (request_.onlyField && fields_.empty()) add(h.name);
        size_t i = 0;
        while (i < fields_.size() && fields_[i].field.name != h.name) ++i;
        if (i == fields_.size()) return false;
        Gathered& g = fields_[i];
        if (std::find(g.steps.begin(), g.steps.end(), h.step) == g.steps.end()) g.steps.push_back(h.step);
        NodeField& f = g.field;
        const bool have = f.components > 0;
        if (request_.step ? h.step != *request_.step : have && h.step < f.step) return false;
        if (!have || h.step > f.step) {
            checkMatrixSizeOf(numPoints, h.components, fail);
            f.step = h.step;
            f.components = h.components;
            g.vertices.clear();
            g.values.clear();
        } else if (h.components != f.components) {
            fail("$NodeData " + quoted(h.name) + " of time step " + std::to_string(h.step) + " has " +
                 std::to_string(h.components) + " components here and " + std::to_string(f.components) +
                 " in an earlier block");
        }
        if (blockOf_.size() != static_cast<size_t>(numPoints)) blockOf_.assign(static_cast<size_t>(numPoints), 0);
        ++block_;
        current_ = i;
        return true;
    }

    // Where the components of vertex (0-based) go, in the block start()
    // took; null when the block gave that vertex values already.
    double* slot(int32_t vertex) {
        int32_t& last = blockOf_[static_cast<size_t>(vertex)];
        if (last == block_) return nullptr;
        last = block_;
        Gathered& g = fields_[current_];
        g.vertices.push_back(vertex);
        g.values.resize(g.values.size() + static_cast<size_t>(g.field.components));
        return g.values.data() + g.values.size() - static_cast<size_t>(g.field.components);
    }

    // Notes the name of an $ElementData or $ElementNodeData block, for the
    // message when that is where a field asked for is.
    void elementField(std::string name) {
        if (std::find(elementSeen_.begin(), elementSeen_.end(), name) == elementSeen_.end())
            elementSeen_.push_back(std::move(name));
    }

    // Hands the fields to mesh, numPoints rows each; InputError naming the
    // file for a field or step that is not there, or one that gives no values.
    void finish(Mesh& mesh, const std::string& file) {
        mesh.fieldNames = seen_;
        mesh.elementFieldNames = elementSeen_;
        if (request_.onlyField && seen_.size() != 1) return;
        const auto points = static_cast<size_t>(mesh.points.rows);
        for (Gathered& g : fields_) {
            NodeField& f = g.field;
            if (g.steps.empty()) failIn(file, absent(f.name));
            if (f.components == 0) {
                std::vector<int64_t> steps = g.steps;
                std::sort(steps.begin(), steps.end());
                std::string list;
                for (const int64_t s : steps) list += (list.empty() ? "" : ", ") + std::to_string(s);
                failIn(file, "$NodeData " + quoted(f.name) + " has no time step " + std::to_string(*request_.step) +
                                 " (its time steps: " + list + ")");
            }
            if (g.vertices.empty())
                failIn(file, "$NodeData " + quoted(f.name) + " of time step " + std::to_string(f.step) +
                                 " gives no values: its blocks list no nodes");
            const auto width = static_cast<size_t>(f.components);
            f.values.assign(points * width, std::nan(""));
            std::vector<bool> given(points, false);
            for (size_t r = 0; r < g.vertices.size(); ++r) {
                const auto v = static_cast<size_t>(g.vertices[r]);
                std::copy_n(g.values.data() + r * width, width, f.values.data() + v * width);
                if (!given[v]) ++f.nodesGiven;
                given[v] = true;
            }
            g.values = {};
            mesh.fields.push_back(std::move(f));
        }
    }

private:
    // One field as its blocks give it: the vertices in the order of their
    // records, and their values, components after components.
    struct Gathered {
        NodeField field;
        std::vector<int64_t> steps;     // the time steps seen
        std::vector<int32_t> vertices;  // 0-based, a record each, of the step kept
        std::vector<double> values;     // components per record
    };

    void add(const std::string& name) {
        fields_.emplace_back();
        fields_.back().field.name = name;
    }

    // What is said of a field name that no $NodeData block has.
    std::string absent(const std::string& name) const {
        std::string names;
        for (const auto& n : seen_) names += (names.empty() ? "" : ", ") + quoted(n);
        const std::string has = seen_.empty() ? "the file has no $NodeData" : "the file has " + names;
        if (std::find(elementSeen_.begin(), elementSeen_.end(), name) != elementSeen_.end())
            return quoted(name) + " is an element field ($ElementData): its values are per element, not at the " +
                   "nodes, where interpolation needs them (" + has + ")";
        return "no $NodeData named " + quoted(name) + " (" + has + ")";
    }

    template <typename Fail>
    static void checkMatrixSizeOf(int64_t rows, int64_t cols, Fail&& fail) {
        if (cols > 0 && rows > kMaxMatrixElements / cols)
            fail(std::to_string(rows) + " nodes of " + std::to_string(cols) +
                 " components are more than one matrix can hold");
    }

    const NodeDataRequest& request_;
    std::vector<Gathered> fields_;            // in the request's order
    std::vector<std::string> seen_;           // every $NodeData block's name, once each
    std::vector<std::string> elementSeen_;    // every $ElementData block's name, once each
    std::vector<int32_t> blockOf_;            // per vertex: the last block (1, 2, ...) that gave it values
    int32_t block_ = 0;                       // the block being read
    size_t current_ = 0;                      // its field
};

// A binary MSH file, from just after its format line: the sections' names
// and 2.2's counts are text lines, the records are raw numbers in the byte
// order the file declares with the integer 1 after its format line. Faults
// are named by their byte offset, with the ASCII reader's words.
class BinaryGmsh {
public:
    BinaryGmsh(const SourceText& text, size_t offset, int version, size_t sizeBytes, const NodeDataRequest& request)
        : text_(text), bytes_(text.bytes), pos_(offset), version_(version), sizeBytes_(sizeBytes), data_(request) {}

    Mesh read() {
        const size_t at = pos_;
        if (bytes_.size() - pos_ < 4) fail(at, "the file ends before the binary byte-order check (the integer 1)");
        const string_view one(bytes_.data() + pos_, 4);
        if (one == string_view("\1\0\0\0", 4))
            big_ = false;
        else if (one == string_view("\0\0\0\1", 4))
            big_ = true;
        else
            fail(at, "the binary byte-order check is not the integer 1 in either byte order");
        pos_ += 4;
        expectEnd("$EndMeshFormat");
        bool nodesRead = false, elementsRead = false;
        for (;;) {
            skipBlanks();
            if (pos_ == bytes_.size()) break;
            const size_t sectionAt = pos_;
            const string_view name = line();
            if (!name.starts_with('$')) fail(sectionAt, "expected a section such as $Nodes, found " + quoted(name));
            if (name == "$Nodes") {
                if (nodesRead) fail(sectionAt, "a second $Nodes section");
                version_ == 2 ? readNodes2() : readNodes4();
                nodesRead = true;
                expectEnd("$EndNodes");
            } else if (name == "$Elements") {
                if (!nodesRead) fail(sectionAt, "$Elements before $Nodes");
                if (elementsRead) fail(sectionAt, "a second $Elements section");
                version_ == 2 ? readElements2() : readElements4();
                elementsRead = true;
                expectEnd("$EndElements");
            } else if (name == "$NodeData" && data_.wanted()) {
                if (!nodesRead) fail(sectionAt, "$NodeData before $Nodes");
                readNodeData(name);
            } else if (isElementData(name) && data_.wanted()) {
                skipElementData(name);
            } else {
                skipSection(name);
            }
        }
        if (!nodesRead) failIn(text_.name, "no $Nodes section");
        if (!elementsRead) failIn(text_.name, "no $Elements section");
        Mesh mesh = mesh_.finish(text_.name);
        data_.finish(mesh, text_.name);
        return mesh;
    }

private:
    [[noreturn]] void fail(size_t at, string_view what) const {
        failIn(text_.name, "byte " + std::to_string(at) + ": " + std::string(what));
    }

    size_t left() const noexcept { return bytes_.size() - pos_; }

    // The next n-byte unsigned number, in the file's byte order; the caller
    // has made sure that the bytes are there.
    uint64_t raw(size_t n) {
        unsigned char b[8] = {};
        std::memcpy(b, bytes_.data() + pos_, n);
        pos_ += n;
        uint64_t v = 0;
        for (size_t k = 0; k < n; ++k) v |= uint64_t{b[big_ ? n - 1 - k : k]} << (8 * k);
        return v;
    }
    int64_t int32() { return static_cast<int32_t>(static_cast<uint32_t>(raw(4))); }
    uint64_t size() { return raw(sizeBytes_); }
    double number() {
        const uint64_t bits = raw(8);
        double v = 0;
        std::memcpy(&v, &bits, 8);
        return v;
    }

    // Fails as the ASCII reader does when fewer than n bytes are left for
    // the record after done of declared "what".
    void need(uint64_t n, int64_t done, int64_t declared, string_view what) const {
        if (n > left())
            fail(bytes_.size(), "the file ends after " + std::to_string(done) + " of " + std::to_string(declared) +
                                    " " + std::string(what));
    }

    // A count read at byte at: 0 <= value <= max.
    int64_t count(uint64_t v, size_t at) const {
        if (v > static_cast<uint64_t>(kMaxMatrixElements))
            fail(at, std::to_string(v) + " is more than a matrix can hold (at most " +
                         std::to_string(kMaxMatrixElements) + ")");
        return static_cast<int64_t>(v);
    }

    // The text line at pos_, blanks at its ends cut off; moves past it.
    string_view line() {
        const size_t end = bytes_.find('\n', pos_);
        string_view l(bytes_.data() + pos_, (end == std::string::npos ? bytes_.size() : end) - pos_);
        pos_ = end == std::string::npos ? bytes_.size() : end + 1;
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        return l;
    }

    void skipBlanks() {
        while (pos_ < bytes_.size() && (bytes_[pos_] == '\n' || bytes_[pos_] == '\r' || bytes_[pos_] == ' '))
            ++pos_;
    }

    void expectEnd(string_view end) {
        skipBlanks();
        const size_t at = pos_;
        if (at == bytes_.size()) fail(at, "missing " + std::string(end) + " (the file ends)");
        const string_view l = line();
        if (l != end) fail(at, "missing " + std::string(end) + " (found " + quoted(l) + ")");
    }

    // Where the next line that is end starts, from pos_ on, or npos.
    size_t endLine(const std::string& end) const {
        for (size_t at = pos_; (at = bytes_.find(end, at)) != std::string::npos; ++at) {
            const size_t after = at + end.size();
            if ((at == pos_ || bytes_[at - 1] == '\n') &&
                (after == bytes_.size() || bytes_[after] == '\n' || bytes_[after] == '\r'))
                return at;
        }
        return std::string::npos;
    }

    // Skips to the line "$End<name>", which follows a line end.
    void skipSection(string_view name) {
        const std::string end = "$End" + std::string(name.substr(1));
        const size_t at = endLine(end);
        if (at == std::string::npos) fail(bytes_.size(), "missing " + quoted(end) + " (the file ends)");
        pos_ = at + end.size();
    }

    // Notes the name of the element field whose section starts at pos_, and skips it.
    void skipElementData(string_view name) {
        const size_t start = pos_;
        data_.elementField(dataBlockName([&]() -> std::optional<string_view> {
            skipBlanks();
            if (pos_ == bytes_.size()) return std::nullopt;
            return line();
        }));
        pos_ = start;
        skipSection(name);
    }

    // MSH 2.2's count line before the records: one integer.
    int64_t countLine(string_view layout) {
        const size_t at = pos_;
        if (at == bytes_.size()) fail(at, "the file ends before " + std::string(layout));
        const string_view l = line();
        int64_t v = 0;
        if (!parseInteger(l, v)) fail(at, quoted(l) + " is not " + std::string(layout));
        if (v < 0) fail(at, quoted(l) + " is not a count");
        return count(static_cast<uint64_t>(v), at);
    }

    void addNode(int64_t tag, const double (&xyz)[3], size_t at) {
        if (!mesh_.addNode(tag, xyz, 0)) fail(at, "node tag " + std::to_string(tag) + " is listed twice");
    }

    // Reads an element's node tags, keeping the first corners as 1-based vertices.
    void addElement(int32_t corners, int32_t nodes, bool wide, std::vector<double>& out) {
        for (int32_t k = 0; k < nodes; ++k) {
            const size_t at = pos_;
            const auto tag = static_cast<int64_t>(wide ? size() : static_cast<uint64_t>(int32()));
            if (k >= corners) continue;
            const int32_t vertex = mesh_.vertexOf(tag);
            if (vertex == TagMap::kNoVertex) fail(at, "node tag " + std::to_string(tag) + " names no node");
            out.push_back(static_cast<double>(vertex) + 1.0);
        }
    }

    // A $NodeData block: the header's text lines, then per node an int32 tag
    // and the components as doubles.
    void readNodeData(string_view name) {
        size_t at = pos_;
        const NodeDataHeader h = readNodeDataHeader(
            [&](string_view what) {
                skipBlanks();
                at = pos_;
                if (at == bytes_.size()) fail(at, "the file ends before " + std::string(what));
                return line();
            },
            [&](const std::string& what) { fail(at, what); });
        if (!data_.start(h, mesh_.numNodes(), [&](const std::string& what) { fail(at, what); }))
            return skipSection(name);
        const uint64_t record = 4 + 8 * static_cast<uint64_t>(h.components);
        if (static_cast<uint64_t>(h.count) > left() / record) {
            // The whole records there are before the end line, or else before the file's end.
            const size_t end = endLine("$EndNodeData");
            const auto given = std::to_string(((end == std::string::npos ? bytes_.size() : end) - pos_) / record);
            const std::string of = given + " of " + std::to_string(h.count) + " node values";
            if (end == std::string::npos) fail(bytes_.size(), "the file ends after " + of);
            fail(end, "'$EndNodeData' after " + of);
        }
        for (int64_t i = 0; i < h.count; ++i) {
            const size_t recordAt = pos_;
            const int64_t tag = int32();
            const int32_t vertex = mesh_.vertexOf(tag);
            if (vertex == TagMap::kNoVertex) fail(recordAt, "node tag " + std::to_string(tag) + " names no node");
            double* out = data_.slot(vertex);
            if (!out) fail(recordAt, "node tag " + std::to_string(tag) + " is listed twice in one $NodeData block");
            for (int64_t k = 0; k < h.components; ++k) out[k] = number();
        }
        expectEnd("$EndNodeData");
    }

    void readNodes2() {
        const int64_t declared = countLine("the node count");
        constexpr size_t kRecord = 4 + 3 * 8;
        mesh_.reserveNodes(cappedReserve(declared, left(), kRecord));
        for (int64_t i = 0; i < declared; ++i) {
            need(kRecord, i, declared, "nodes");
            const size_t at = pos_;
            const int64_t tag = int32();
            const double xyz[3] = {number(), number(), number()};
            addNode(tag, xyz, at);
        }
    }

    struct BlockHeader {
        size_t at;         // where it starts
        int64_t blocks;    // numEntityBlocks
        int64_t declared;  // numNodes or numElements
    };

    // MSH 4.1's four numbers before the blocks of nodes or elements, laid
    // out as layout says; the tag range is not needed.
    BlockHeader blockHeader(string_view layout) {
        if (left() < 4 * sizeBytes_) fail(bytes_.size(), "the file ends before " + std::string(layout));
        const size_t at = pos_;
        const int64_t blocks = count(size(), at);
        const int64_t declared = count(size(), at);
        pos_ += 2 * sizeBytes_;
        return {at, blocks, declared};
    }

    void readNodes4() {
        const auto [headerAt, blocks, declared] = blockHeader("numEntityBlocks numNodes minNodeTag maxNodeTag");
        mesh_.reserveNodes(cappedReserve(declared, left(), sizeBytes_ + 3 * 8));
        int64_t done = 0;
        std::vector<int64_t> tags;
        for (int64_t b = 0; b < blocks; ++b) {
            need(12 + sizeBytes_, b, blocks, "node blocks");
            const size_t at = pos_;
            const int64_t entityDim = int32();
            int32();
            const int64_t parametric = int32();
            const int64_t inBlock = count(size(), at);
            if (entityDim < 0 || entityDim > 3)
                fail(at, "entity dimension " + std::to_string(entityDim) + " is not 0 to 3");
            if (parametric != 0 && parametric != 1) fail(at, std::to_string(parametric) + " is not 0 or 1");
            if (inBlock > declared - done)
                fail(at, "the blocks hold more nodes than the " + std::to_string(declared) + " declared");
            const size_t values = 3 + static_cast<size_t>(parametric != 0 ? entityDim : 0);
            if (static_cast<uint64_t>(inBlock) > left() / sizeBytes_) need(left() + 1, done, declared, "node tags");
            tags.resize(static_cast<size_t>(inBlock));
            for (auto& t : tags) t = static_cast<int64_t>(size());
            if (static_cast<uint64_t>(inBlock) > left() / (8 * values))
                need(left() + 1, done, declared, "node coordinates");
            for (int64_t i = 0; i < inBlock; ++i) {
                const size_t nodeAt = pos_;
                const double xyz[3] = {number(), number(), number()};
                pos_ += 8 * (values - 3);
                addNode(tags[static_cast<size_t>(i)], xyz, nodeAt);
            }
            done += inBlock;
        }
        if (done != declared)
            fail(headerAt, "the node blocks hold " + std::to_string(done) + " nodes, the header declares " +
                               std::to_string(declared));
    }

    // The type's entry; binary records of a type the reader does not know
    // cannot be read past.
    const ElementType& knownType(int64_t type, size_t at) const {
        const ElementType* t = elementType(type);
        if (!t) fail(at, "element type " + std::to_string(type) + " is not known, so its records cannot be read past");
        return *t;
    }

    void readElements2() {
        const int64_t declared = countLine("the element count");
        int64_t done = 0;
        while (done < declared) {
            need(12, done, declared, "elements");
            const size_t at = pos_;
            const int64_t type = int32();
            const int64_t follow = int32();
            const int64_t ntags = int32();
            const ElementType& t = knownType(type, at);
            if (follow < 1 || follow > declared - done)
                fail(at, std::to_string(follow) + " elements follow, but " + std::to_string(declared - done) +
                             " of the " + std::to_string(declared) + " declared are left");
            if (ntags < 0) fail(at, std::to_string(ntags) + " is not a count of tags");
            const uint64_t record = 4 * (1 + static_cast<uint64_t>(ntags) + static_cast<uint64_t>(t.nodes));
            if (static_cast<uint64_t>(follow) > left() / record) need(left() + 1, done, declared, "elements");
            if (t.corners > 0) mesh_.reserveSimplices(t.corners, static_cast<size_t>(follow * t.corners));
            std::vector<double>& out = mesh_.simplices(t.corners);
            for (int64_t i = 0; i < follow; ++i) {
                pos_ += 4 * (1 + static_cast<size_t>(ntags));
                if (t.corners > 0) addElement(t.corners, t.nodes, false, out);
                else pos_ += 4 * static_cast<size_t>(t.nodes);
            }
            mesh_.count(type, follow);
            done += follow;
        }
    }

    void readElements4() {
        const auto [headerAt, blocks, declared] = blockHeader("numEntityBlocks numElements minElementTag maxElementTag");
        int64_t done = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            need(12 + sizeBytes_, b, blocks, "element blocks");
            const size_t at = pos_;
            int32();
            int32();
            const int64_t type = int32();
            const int64_t inBlock = count(size(), at);
            const ElementType& t = knownType(type, at);
            if (inBlock > declared - done)
                fail(at, "the blocks hold more elements than the " + std::to_string(declared) + " declared");
            const uint64_t record = sizeBytes_ * (1 + static_cast<uint64_t>(t.nodes));
            if (static_cast<uint64_t>(inBlock) > left() / record) need(left() + 1, done, declared, "elements");
            if (t.corners > 0) mesh_.reserveSimplices(t.corners, static_cast<size_t>(inBlock * t.corners));
            std::vector<double>& out = mesh_.simplices(t.corners);
            for (int64_t i = 0; i < inBlock; ++i) {
                pos_ += sizeBytes_;
                if (t.corners > 0) addElement(t.corners, t.nodes, true, out);
                else pos_ += sizeBytes_ * static_cast<size_t>(t.nodes);
            }
            mesh_.count(type, inBlock);
            done += inBlock;
        }
        if (done != declared)
            fail(headerAt, "the element blocks hold " + std::to_string(done) + " elements, the header declares " +
                               std::to_string(declared));
    }

    const SourceText& text_;
    const std::string& bytes_;
    size_t pos_;            // the next byte to read
    int version_;           // 2 for MSH 2.x, 4 for MSH 4.1
    size_t sizeBytes_;      // bytes of a count or tag in MSH 4.1 (the format line's data-size)
    bool big_ = false;      // numbers are stored most significant byte first
    MeshBuilder mesh_;
    NodeDataCollector data_;
};

class GmshReader {
public:
    GmshReader(const SourceText& text, const NodeDataRequest& request)
        : text_(text), in_(text, false), request_(request), data_(request) {}

    Mesh read() {
        if (!in_.next() || in_.trimmed() != "$MeshFormat")
            in_.fail(in_.size() == 0 ? std::string("expected $MeshFormat, found an empty file")
                                     : "expected $MeshFormat, found " + quoted(in_.trimmed()));
        if (readFormat())
            return BinaryGmsh(text_, text_.bytes.size() - in_.bytesLeft(), version_, sizeBytes_, request_).read();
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
            } else if (name == "$NodeData" && data_.wanted()) {
                if (!nodesRead_) in_.fail("$NodeData before $Nodes");
                readNodeData();
            } else if (isElementData(name) && data_.wanted()) {
                skipElementData(name);
            } else {
                skipSection(name);
            }
        }
        if (!nodesRead_) failIn(in_.file(), "no $Nodes section");
        if (!elementsRead_) failIn(in_.file(), "no $Elements section");
        Mesh mesh = mesh_.finish(in_.file());
        data_.finish(mesh, in_.file());
        return mesh;
    }

private:
    // Reads the format line; true for a binary file, whose $EndMeshFormat
    // follows binary data.
    bool readFormat() {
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
        if (fileType != 0 && fileType != 1)
            in_.failField(1, "file-type " + quoted(in_.field(1)) + " is not 0 (ASCII) or 1 (binary)");
        if (fileType == 1) {
            in_.expectFields(3, "version file-type data-size");
            const int64_t dataSize = in_.integer(2);
            if (dataSize != 8 && !(version_ == 4 && dataSize == 4))
                in_.failField(2, "data-size " + quoted(in_.field(2)) + " is not " +
                                     (version_ == 4 ? "4 or 8" : "8"));
            sizeBytes_ = static_cast<size_t>(dataSize);
            return true;
        }
        expectEnd("$EndMeshFormat");
        return false;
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
        in_.failEnd("missing " + quoted(end) + " (the file ends)");
    }

    // Notes the name of the element field whose section starts here, and skips it.
    void skipElementData(string_view name) {
        Records ahead = in_;
        data_.elementField(dataBlockName([&]() -> std::optional<string_view> {
            if (!ahead.next() || ahead.isSection()) return std::nullopt;
            return ahead.trimmed();
        }));
        skipSection(name);
    }

    // A $NodeData block: the header, then a line per node, its tag and components.
    void readNodeData() {
        const NodeDataHeader h = readNodeDataHeader(
            [&](string_view what) {
                if (!in_.next()) in_.failEnd("the file ends before " + std::string(what));
                if (in_.isSection()) in_.fail(quoted(in_.trimmed()) + " where " + std::string(what) + " was expected");
                return in_.trimmed();
            },
            [&](const std::string& what) { in_.fail(what); });
        if (!data_.start(h, mesh_.numNodes(), [&](const std::string& what) { in_.fail(what); }))
            return skipSection("$NodeData");
        const size_t fields = 1 + static_cast<size_t>(h.components);
        const std::string layout = "a node tag and " + std::to_string(h.components) +
                                   (h.components == 1 ? " value" : " values");
        for (int64_t i = 0; i < h.count; ++i) {
            in_.nextRecord(i, h.count, "node values");
            in_.expectFields(fields, layout);
            const int64_t tag = in_.integer(0);
            const int32_t vertex = mesh_.vertexOf(tag);
            if (vertex == TagMap::kNoVertex) in_.failField(0, "node tag " + std::to_string(tag) + " names no node");
            double* out = data_.slot(vertex);
            if (!out) in_.failField(0, "node tag " + std::to_string(tag) + " is listed twice in one $NodeData block");
            for (size_t k = 1; k < fields; ++k) out[k - 1] = in_.number(k);
        }
        expectEnd("$EndNodeData");
    }

    // Prepares for declared nodes: reservations capped by the bytes left.
    void startNodes(int64_t declared) {
        mesh_.reserveNodes(cappedReserve(declared, in_.bytesLeft(), kMinRecordBytes));
    }

    // The node of the tag, with the coordinates in fields first to first+2.
    void addNode(int64_t tag, size_t first) {
        const double xyz[3] = {in_.number(first), in_.number(first + 1), in_.number(first + 2)};
        if (!mesh_.addNode(tag, xyz, in_.line()))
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
            addNode(in_.integer(0), 1);
        }
    }

    void readNodes4() {
        countLine(4, "numEntityBlocks numNodes minNodeTag maxNodeTag");
        const int64_t headerLine = in_.line();
        const int64_t blocks = in_.count(0, kMaxMatrixElements);
        const int64_t declared = in_.count(1, kMaxMatrixElements);
        startNodes(declared);
        int64_t done = 0;
        std::vector<std::pair<int64_t, int64_t>> tags;  // tag and its line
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
            tags.clear();
            tags.reserve(cappedReserve(inBlock, in_.bytesLeft(), 2));
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "node tags");
                in_.expectFields(1, "a node tag");
                tags.emplace_back(in_.integer(0), in_.line());
            }
            const size_t fields = 3 + static_cast<size_t>(parametric != 0 ? entityDim : 0);
            const char* layout = fields == 3 ? "x y z" : fields == 4 ? "x y z u" : fields == 5 ? "x y z u v" : "x y z u v w";
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "node coordinates");
                in_.expectFields(fields, layout);
                const auto& [tag, tagLine] = tags[static_cast<size_t>(i)];
                const double xyz[3] = {in_.number(0), in_.number(1), in_.number(2)};
                if (!mesh_.addNode(tag, xyz, in_.line()))
                    failAtField(in_.file(), tagLine, 1, "node tag " + std::to_string(tag) + " is listed twice");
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
            const int32_t vertex = mesh_.vertexOf(tag);
            if (vertex == TagMap::kNoVertex) in_.failField(k, "node tag " + std::to_string(tag) + " names no node");
            out.push_back(static_cast<double>(vertex) + 1.0);
        }
    }

    void readElements2() {
        countLine(1, "the element count");
        const int64_t declared = in_.count(0, kMaxMatrixElements);
        // MSH 2.2 does not say how many elements are of which type: room for
        // all of them as triangles, capped by the bytes left.
        std::vector<double>& triangles = mesh_.simplices(3);
        triangles.reserve(3 * cappedReserve(declared, in_.bytesLeft(), kMinRecordBytes));
        for (int64_t i = 0; i < declared; ++i) {
            in_.nextRecord(i, declared, "elements");
            in_.expectAtLeast(3, "tag type ntags tags... nodes...");
            const int64_t type = in_.integer(1);
            const int64_t ntags = in_.count(2, kMaxMatrixElements);
            if (static_cast<uint64_t>(ntags) > in_.size() - 3)
                in_.failField(in_.size(), "missing (the element has " + std::to_string(ntags) + " tags)");
            const size_t first = 3 + static_cast<size_t>(ntags);
            const ElementType* t = elementType(type);
            if (t && t->corners > 0) {
                in_.expectFields(first + static_cast<size_t>(t->nodes),
                                 "tag " + std::to_string(type) + " ntags tags... and " + std::to_string(t->nodes) +
                                     " nodes");
                addSimplex(first, static_cast<size_t>(t->corners), mesh_.simplices(t->corners));
            }
            mesh_.count(type, 1);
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
            const ElementType* t = elementType(type);
            const bool simplex = t && t->corners > 0;
            const std::string layout = simplex ? "tag and " + std::to_string(t->nodes) + " nodes" : "";
            if (simplex)
                mesh_.reserveSimplices(t->corners, static_cast<size_t>(t->corners) *
                                                       cappedReserve(inBlock, in_.bytesLeft(), kMinRecordBytes));
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "elements");
                if (!simplex) continue;
                in_.expectFields(1 + static_cast<size_t>(t->nodes), layout);
                in_.integer(0);
                addSimplex(1, static_cast<size_t>(t->corners), mesh_.simplices(t->corners));
            }
            mesh_.count(type, inBlock);
            done += inBlock;
        }
        if (done != declared)
            failAt(in_.file(), headerLine, "the element blocks hold " + std::to_string(done) +
                                               " elements, the header declares " + std::to_string(declared));
    }

    const SourceText& text_;
    Records in_;
    int version_ = 0;         // 2 for MSH 2.x, 4 for MSH 4.1
    size_t sizeBytes_ = 8;    // binary only: the data-size of the format line
    bool nodesRead_ = false;
    bool elementsRead_ = false;
    MeshBuilder mesh_;
    const NodeDataRequest& request_;
    NodeDataCollector data_;
};

}  // namespace

std::string elementTypeName(int64_t type) {
    const ElementType* t = elementType(type);
    if (!t) return "elements of type " + std::to_string(type);
    if (type == 15) return "points";
    return std::to_string(t->nodes) + "-node " + t->noun;
}

namespace {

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

Mesh readGmsh(const SourceText& msh, const NodeDataRequest& request) { return GmshReader(msh, request).read(); }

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
        mesh.points.lines.push_back(nodes.line());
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
        mesh.simplices.lines.push_back(elements.line());
    }
    expectNoMore(elements, numElements, "elements");
    mesh.simplexKind = "elements";
    return mesh;
}

Mesh readMesh(const std::string& path, const NodeDataRequest& request) {
    const auto endsWith = [&](string_view ext) { return string_view(path).ends_with(ext); };
    if (endsWith(".node") || endsWith(".ele")) {
        if (!request.names.empty()) failIn(path, "$NodeData is read from Gmsh .msh files, and this is a .node/.ele mesh");
        const std::string stem = path.substr(0, path.rfind('.'));
        return readNodeEle(readSource(stem + ".node"), readSource(stem + ".ele"));
    }
    return readGmsh(readSource(path), request);
}

}  // namespace halbrin::io
